// GoogleTest 1.12 keeps a captured stream (CaptureStdout, CaptureStderr and the parent's side of every
// death test) in a file it makes in /tmp, whatever TEST_TMPDIR says. The test programs are linked with
// --wrap for mkstemp, fopen and remove, and these wrappers move exactly those files into GoogleTest's
// own temporary folder (TEST_TMPDIR, else TMPDIR), so that a run leaves nothing in /tmp.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
int __real_mkstemp(char* name);
FILE* __real_fopen(const char* path, const char* mode);
int __real_remove(const char* path);
}

namespace {

constexpr char kFolder[] = "/tmp/";
constexpr char kCapture[] = "/tmp/gtest_captured_stream.";

bool is_capture(const char* path)
{
    return path && std::strncmp(path, kCapture, sizeof kCapture - 1) == 0;
}

// The same file name in GoogleTest's temporary folder.
std::string moved(const char* path)
{
    return testing::TempDir() + (path + sizeof kFolder - 1);
}

} // namespace

extern "C" int __wrap_mkstemp(char* name)
{
    if (!is_capture(name))
        return __real_mkstemp(name);
    std::string there = moved(name);
    const int fd = __real_mkstemp(there.data());
    // The unique part chosen there names the file here too, so that reading and removing it find it.
    const size_t unique = 6;
    if (fd >= 0 && std::strlen(name) >= unique && there.size() >= unique)
        std::memcpy(name + std::strlen(name) - unique, there.data() + there.size() - unique, unique);
    return fd;
}

extern "C" FILE* __wrap_fopen(const char* path, const char* mode)
{
    return is_capture(path) ? __real_fopen(moved(path).c_str(), mode) : __real_fopen(path, mode);
}

extern "C" int __wrap_remove(const char* path)
{
    return is_capture(path) ? __real_remove(moved(path).c_str()) : __real_remove(path);
}
