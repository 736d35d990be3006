// Linked into a probe, or preloaded into a test's process, in place of the C library's getpwuid_r, so
// that a test can give the effective user a password entry with any home folder, or none, without
// such an account on the machine and without switching user ids: CELLUVIA_TEST_ACCOUNT_HOME is the
// entry's home folder; unset, the user has no entry.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>

extern "C" __attribute__((visibility("default"))) int getpwuid_r(uid_t uid, struct passwd* entry, char* buffer,
                                                                  size_t size, struct passwd** found)
{
    *found = nullptr;
    const char* home = std::getenv("CELLUVIA_TEST_ACCOUNT_HOME");
    if (home == nullptr)
        return 0;
    const char name[] = "fake";
    const size_t home_size = std::strlen(home) + 1;
    if (size < sizeof name + home_size)
        return ERANGE;
    std::memcpy(buffer, name, sizeof name);
    std::memcpy(buffer + sizeof name, home, home_size);
    *entry = {};
    entry->pw_name = buffer;
    entry->pw_uid = uid;
    entry->pw_dir = buffer + sizeof name;
    *found = entry;
    return 0;
}
