#pragma once
// What the driver stand-in (tests/support/cl_faults) counted: an entry point's calls and refusals
// in this process, where it is preloaded, and the lines of the counts file it writes at exit.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace celluvia::test {

struct Calls {
    unsigned long calls = 0, refused = 0;
};

// Calls of an OpenCL entry point through the stand-in preloaded in this process, and refusals.
inline Calls calls_of(const char* name)
{
    using Count = int (*)(const char*, unsigned long*, unsigned long*);
    const auto count = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "celluvia_test_faults_count"));
    Calls c;
    if (count == nullptr || count(name, &c.calls, &c.refused) != 0)
        ADD_FAILURE() << "the fault stand-in is not preloaded";
    return c;
}

// Contexts the driver has destroyed, as the stand-in preloaded in this process counts them. Where it
// could not count one (its driver cannot tell, the callback could not be set), the case fails and
// says why: an untaken count never reads as none released.
inline unsigned long contexts_released()
{
    using Released = int (*)(unsigned long*, const char**);
    const auto released = reinterpret_cast<Released>(dlsym(RTLD_DEFAULT, "celluvia_test_contexts_released"));
    unsigned long n = 0;
    const char* why = "";
    if (released == nullptr)
        ADD_FAILURE() << "the fault stand-in is not preloaded";
    else if (released(&n, &why) != 0)
        ADD_FAILURE() << "the contexts' ends cannot be counted: " << why;
    return n;
}

// The first number of the line `name` of a counts file the stand-in wrote (an entry point's calls,
// the most device memory live at once); 0 when there is none.
inline unsigned long first_count(const std::filesystem::path& counts, const std::string& name)
{
    std::ifstream in(counts);
    for (std::string line_name; in >> line_name;) {
        unsigned long first = 0, second = 0;
        in >> first >> second;
        if (line_name == name) return first;
    }
    return 0;
}

} // namespace celluvia::test
