#pragma once
// Runs the current test again in a process of its own, with a library preloaded (a stand-in for a
// system call or a driver entry, which can only be put in place before the process starts) or none.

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

// The caller's environment with the variables of `env` set (an empty value unsets one).
inline std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& env)
{
    std::vector<std::string> entries;
    const auto replaced = [&env](const std::string& name) {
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

// The caller's environment with `library` added to LD_PRELOAD and the variables of `env` set (an
// empty value unsets one), for a child process started with the library preloaded.
inline std::vector<std::string> preloaded_environment(const std::string& library,
                                                      std::vector<std::pair<std::string, std::string>> env)
{
    const auto added = [](const char* name, const std::string& value, const char* separator) {
        const char* old = std::getenv(name);
        return (old != nullptr && *old != '\0' ? old + std::string(separator) : "") + value;
    };
    env.emplace_back("LD_PRELOAD", added("LD_PRELOAD", library, " "));
    // The sanitizers' runtime would refuse to come after a preloaded library.
    env.emplace_back("ASAN_OPTIONS", added("ASAN_OPTIONS", "verify_asan_link_order=0", ":"));
    return environment_with(env);
}

// Runs the current test again in a process of its own with the environment given; its output joins
// this test's. Returns its exit status.
inline int rerun_in(const std::vector<std::string>& environment)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string program = "/proc/self/exe";
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> entries = environment;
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

// The same with `library` preloaded, its environment as preloaded_environment gives it.
inline int rerun_preloaded(const std::string& library, const std::vector<std::pair<std::string, std::string>>& env)
{
    return rerun_in(preloaded_environment(library, env));
}

// The same with nothing preloaded and the variables of `env` set.
inline int rerun(const std::vector<std::pair<std::string, std::string>>& env) { return rerun_in(environment_with(env)); }

} // namespace celluvia::test
