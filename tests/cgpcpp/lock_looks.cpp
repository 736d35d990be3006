// Preloaded into a test's process in place of the C library's fcntl: after each look at a byte of a
// lock file (F_OFD_GETLK) that finds it free, and before the caller learns it, it calls the test
// program's celluvia_test_byte_found_free, when the program has one, with the file and the byte. So
// a test can let another process's frame take the byte between a frame's look and its own take.

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>

extern "C" __attribute__((visibility("default"))) int fcntl(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    static const auto real = reinterpret_cast<int (*)(int, int, ...)>(dlsym(RTLD_NEXT, "fcntl"));
    const int result = real(fd, cmd, arg);
    if (cmd == F_OFD_GETLK && result == 0) {
        const auto* range = static_cast<const struct flock*>(arg);
        static const auto found_free =
            reinterpret_cast<void (*)(int, off_t)>(dlsym(RTLD_DEFAULT, "celluvia_test_byte_found_free"));
        if (range->l_type == F_UNLCK && found_free != nullptr)
            found_free(fd, range->l_start);
    }
    return result;
}
