#include "celluvia/platform/launcher.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

using namespace celluvia;
using namespace celluvia::test;

namespace {

// A companion-program stand-in: records its process id, every argument, whether the descriptor
// named by its second argument reached it and what its descriptor 3 is, then ends.
const char* stub_script = R"(#!/bin/sh
out=$1
echo $$ > "$out/pid"
: > "$out/args"
for a in "$@"; do printf '<%s>\n' "$a" >> "$out/args"; done
if [ -e "/proc/$$/fd/$2" ]; then echo open > "$out/fd"; fi
readlink "/proc/$$/fd/3" > "$out/three" || :
# read with a builtin: the shell blocks signals for a moment whenever it forks
while IFS= read -r line; do case "$line" in SigBlk*) printf '%s\n' "$line" > "$out/blocked";; esac; done < "/proc/$$/status"
sleep 0.1
echo done > "$out/done"
exit 7
)";

// Gives each test a fresh scratch folder and an executable stub under a path with blanks, so the
// program path must reach the system whole.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(apps);
        write_file(stub, stub_script);
        ::chmod(stub.c_str(), 0755);
    }

    ScratchDir scratch;
    const std::string apps = scratch / "Contents with blanks/apps";
    const std::string stub = apps + "/Stub Courier";
};

// Counts the entries of /proc/self/fd, which include the iterator's own open descriptor, so only
// two counts taken this same way can be compared.
size_t open_descriptors()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// No child of ours is left behind, ended or not.
bool no_children_left()
{
    // waitpid(-1) fails with ECHILD only when the process has no child at all, so a child that
    // ended but was never reaped also makes this false.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

} // namespace

TEST_F(LauncherTest, ArgumentsArriveIntactAndTheCallbackGetsTheChildsId)
{
    // A descriptor the host left inheritable must not reach the child.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    // dup2 leaves descriptor 77 without close-on-exec; the stub's second argument names it, so a
    // file "fd" in the scratch folder would show that it reached the child.
    const int leaked = ::dup2(null_fd, 77);
    ::close(null_fd);
    ASSERT_EQ(leaked, 77);
    // Blanks, double quotes, an empty string, a trailing backslash and single quotes must each
    // arrive as one unchanged argument.
    const std::vector<std::string> arguments{scratch.path(), "77", "A B", "say \"hi\"", "", "ends\\", "--title", "'q'"};

    const size_t descriptors = open_descriptors();
    platform::Launcher launcher;
    // The status reads -1 both before a run and after it.
    EXPECT_EQ(launcher.get_status(), -1);
    ASSERT_FALSE(launcher.set_path(stub));
    launcher.set_arguments(arguments);
    std::vector<std::pair<int, int>> calls;
    launcher.set_callback([&](int pid, int code) { calls.emplace_back(pid, code); });
    const Error error = launcher.run();
    EXPECT_EQ(open_descriptors(), descriptors);
    ::close(leaked);

    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(error.message(), "OK"); // the child's exit code is not read
    EXPECT_TRUE(std::filesystem::exists(scratch / "done")); // run returned after the child ended
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, std::stoi(read_file(scratch / "pid")));
    // 0 although the stub exits with 7.
    EXPECT_EQ(calls[0].second, 0);
    std::string expected;
    for (const auto& a : arguments)
        expected += "<" + a + ">\n";
    EXPECT_EQ(read_file(scratch / "args"), expected);
    EXPECT_FALSE(std::filesystem::exists(scratch / "fd"));
    EXPECT_EQ(launcher.get_status(), -1);
    EXPECT_TRUE(no_children_left());
}

TEST_F(LauncherTest, MissingProgramKeepsTheOldPath)
{
    platform::Launcher launcher;
    ASSERT_FALSE(launcher.set_path(stub));
    // The message matches check_file_access for a missing file, but the code here is 502.
    const Error error = launcher.set_path(apps + "/Missing");
    EXPECT_EQ(error.code(), 502);
    EXPECT_EQ(error.message(),
              "Celluvia error: File " + apps + "/Missing could not be found or has no certain permissions");
    launcher.set_arguments({scratch.path(), "-1"});
    // The run uses the stub path, which the failed set_path left in place.
    EXPECT_FALSE(launcher.run());
    EXPECT_TRUE(std::filesystem::exists(scratch / "done"));
}

TEST_F(LauncherTest, ProgramThatCannotStartFailsWith500)
{
    write_file(apps + "/plain", "#!/bin/sh\nexit 0\n");
    ::chmod((apps + "/plain").c_str(), 0644);
    write_file(apps + "/garbage", "not a program\n");
    ::chmod((apps + "/garbage").c_str(), 0755);
    struct Case { std::string path; std::vector<std::string> arguments; std::string command_line; };
    const size_t descriptors = open_descriptors();
    // The message's command line is the path followed by each argument in double quotes; with no
    // path set it starts with a blank.
    const Case cases[] = {
        {apps + "/plain", {"--title", "A B"}, apps + "/plain \"--title\" \"A B\""}, // not executable
        {apps + "/garbage", {""}, apps + "/garbage \"\""},                          // no known format
        {apps, {}, apps},                                                           // a folder
        {"", {"x"}, " \"x\""},                                                      // path never set
    };
    for (const auto& c : cases) {
        platform::Launcher launcher;
        if (!c.path.empty()) {
            ASSERT_FALSE(launcher.set_path(c.path)) << c.path;
        }
        launcher.set_arguments({"stale", "tail"});
        launcher.set_arguments(c.arguments); // replaces the earlier tail
        std::vector<std::pair<int, int>> calls;
        launcher.set_callback([&](int pid, int code) { calls.emplace_back(pid, code); });
        const Error error = launcher.run();
        EXPECT_EQ(error.code(), 500) << c.path;
        EXPECT_EQ(error.message(), "Celluvia error: CreateProcess failed for " + c.command_line);
        // A failed start still calls the callback exactly once, with -1 for both the id and the
        // code.
        EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{-1, -1}}));
    }
    EXPECT_TRUE(no_children_left());
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(LauncherTest, RunsWithoutCallback)
{
    platform::Launcher launcher;
    ASSERT_FALSE(launcher.set_path(stub));
    launcher.set_arguments({scratch.path(), "-1"});
    // Setting nullptr must drop this callback; a run with none still waits until the stub has
    // written "done".
    launcher.set_callback([](int, int) { FAIL() << "replaced callback called"; });
    launcher.set_callback(nullptr);
    EXPECT_FALSE(launcher.run());
    EXPECT_TRUE(std::filesystem::exists(scratch / "done"));
}

TEST_F(LauncherTest, WaitOutlastsSignalsAndTheChildStartsWithNothingBlocked)
{
    // The host's own timer signal interrupts the wait many times while the child runs.
    struct sigaction action {}, previous {};
    // An empty handler installed without SA_RESTART makes every SIGALRM interrupt a blocking call
    // with EINTR; a wait that gave up then would return before the child ends, and "done" or the
    // pid would be missing.
    action.sa_handler = [](int) {};
    ::sigaction(SIGALRM, &action, &previous); // no SA_RESTART
    const itimerval every_5ms{{0, 5000}, {0, 5000}};
    ::setitimer(ITIMER_REAL, &every_5ms, nullptr);
    // SIGUSR1 stays blocked in the host during the run, yet the child's SigBlk line must be all
    // zeros, so the launcher has to clear the mask the child would inherit.
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old);

    platform::Launcher launcher;
    ASSERT_FALSE(launcher.set_path(stub));
    launcher.set_arguments({scratch.path(), "-1"});
    int child = 0;
    launcher.set_callback([&](int pid, int) { child = pid; });
    const Error error = launcher.run();

    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

    EXPECT_FALSE(error);
    EXPECT_TRUE(std::filesystem::exists(scratch / "done"));
    EXPECT_EQ(child, std::stoi(read_file(scratch / "pid")));
    EXPECT_EQ(read_file(scratch / "blocked"), "SigBlk:\t0000000000000000\n");
}

// The child's descriptor 3 is the one kept, and with nothing kept it has none, even where the host's
// own 3 would be inherited.
TEST_F(LauncherTest, TheChildsThreeIsTheKeptDescriptorAlone)
{
    const std::string host_file = scratch / "host's own";
    const std::string kept_file = scratch / "kept";
    write_file(host_file, "");
    write_file(kept_file, "");
    // Moves any descriptor 3 of the process aside, at 10 or above, to be restored after the cases.
    const int saved = ::fcntl(3, F_DUPFD_CLOEXEC, 10); // -1: the process had no 3
    const int host = ::open(host_file.c_str(), O_RDONLY); // inheritable
    ASSERT_GE(host, 0);
    // Makes the host's file the inheritable descriptor 3, so the "nothing kept" case shows the
    // child's 3 is closed rather than inherited.
    if (host != 3) {
        ASSERT_EQ(::dup2(host, 3), 3);
        ::close(host);
    }
    // Close-on-exec, so only keep_descriptor can hand it to the child.
    const int kept = ::open(kept_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct Case { const char* what; int kept; std::string three; };
    const Case cases[] = {
        {"nothing kept", -1, ""},
        {"a descriptor kept", kept, std::filesystem::canonical(kept_file).string()},
        {"the host's 3 kept", 3, std::filesystem::canonical(host_file).string()},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(scratch / "three");
        platform::Launcher launcher;
        ASSERT_FALSE(launcher.set_path(stub));
        launcher.set_arguments({scratch.path(), std::to_string(c.kept)});
        // -1 keeps nothing.
        launcher.keep_descriptor(c.kept);
        EXPECT_FALSE(launcher.run()) << c.what;
        EXPECT_EQ(read_file(scratch / "three"), c.three.empty() ? "" : c.three + "\n") << c.what;
        // The kept descriptor reaches the child as its 3 only.
        EXPECT_EQ(std::filesystem::exists(scratch / "fd"), c.kept == 3) << c.what;
        std::filesystem::remove(scratch / "fd");
    }
    ::close(kept);
    // Puts back the process's own 3, or closes the one the test made.
    if (saved >= 0) {
        ::dup2(saved, 3);
        ::close(saved);
    } else {
        ::close(3);
    }
    EXPECT_TRUE(no_children_left());
}
