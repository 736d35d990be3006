#pragma once
// Runs the current test again in a process of its own with a library preloaded (a stand-in for a
// system call or a driver entry), which can only be put in place before the process starts.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace celluvia::test {

// The caller's environment with `library` added to LD_PRELOAD and the variables of `env` set (an
// empty value unsets one), for a child process started with the library preloaded.
inline std::vector<std::string> preloaded_environment(const std::string& library,
                                                      const std::vector<std::pair<std::string, std::string>>& env)
{
    const auto added = [](const char* name, const std::string& value, const char* separator) {
        const char* old = std::getenv(name);
        return std::string(name) + "=" + (old != nullptr && *old != '\0' ? old + std::string(separator) : "") + value;
    };
    std::vector<std::string> entries = {
        added("LD_PRELOAD", library, " "),
        // The sanitizers' runtime would refuse to come after a preloaded library.
        added("ASAN_OPTIONS", "verify_asan_link_order=0", ":"),
    };
    const auto replaced = [&env](const std::string& name) {
        if (name == "LD_PRELOAD" || name == "ASAN_OPTIONS") return true;
        for (const auto& [n, v] : env)
            if (n == name) return true;
        return false;
    };
    for (const auto& [name, value] : env)
        if (!value.empty()) entries.push_back(name + "=" + value);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!replaced(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    return entries;
}

// Runs the current test again in a process of its own, its environment as preloaded_environment
// gives it; its output joins this test's. Returns its exit status.
inline int rerun_preloaded(const std::string& library, const std::vector<std::pair<std::string, std::string>>& env)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string program = "/proc/self/exe";
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> entries = preloaded_environment(library, env);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace celluvia::test
