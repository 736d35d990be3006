// A child program for the tests whose cases depend on the environment at load time or on
// a fresh process: it runs one platform service and prints what it saw.

#include "celluvia/log.hpp"
#include "celluvia/platform/user_holder.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <latch>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace celluvia;

namespace {

// How many descriptors of this process are open on the log file.
int open_log_descriptors()
{
    int count = 0;
    std::error_code ec;
    const auto target = std::filesystem::weakly_canonical(log_file_path(), ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path(), link_ec) == target)
            ++count;
    }
    return count;
}

int print_user(const std::string& name)
{
    try {
        auto user = std::make_shared<platform::UserHolder>(name, 12);
        std::printf("name=%s\nid=%s\nuser=%s\ndir=%s\nflags=%d\n", user->get_container_name().c_str(),
                    user->get_user_id().c_str(), user->get_user_name().c_str(), user->get_container_dir().c_str(),
                    user->get_flags());
        return 0;
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 3;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return 2;
    const std::string& command = args[0];
    if (command == "log-path") {
        std::printf("%s\n", log_file_path().c_str());
    } else if (command == "log-info" && args.size() == 2) {
        log_info("%s", args[1].c_str());
    } else if (command == "log-as" && args.size() == 4) {
        // A render of another account: root enters the folder first and then becomes that account,
        // which need not be able to reach the folder through the build tree.
        const auto id = static_cast<uid_t>(std::stoul(args[1]));
        if (::chdir(args[2].c_str()) != 0)
            return 4;
        if (id != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0))
            return 5;
        ::alarm(60); // a log file that blocks the render ends the probe instead of the test run
        log_info("%s", args[3].c_str());
        std::printf("%s\n", log_says_why().c_str());
    } else if (command == "log-disabled") {
        log_error(false, "never written");
    } else if (command == "log-retry" && args.size() == 2) {
        log_info("first");
        ::mkdir(args[1].c_str(), 0755);
        log_info("second");
    } else if (command == "log-threads" && args.size() == 3) {
        const int threads = std::atoi(args[1].c_str());
        const int lines = std::atoi(args[2].c_str());
        std::vector<std::thread> pool;
        std::latch start(threads); // every thread makes its first call at the same moment
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t, lines, &start] {
                start.arrive_and_wait();
                for (int i = 0; i < lines; ++i)
                    log_error(true, "thread %d line %d", t, i);
            });
        for (auto& thread : pool)
            thread.join();
        std::printf("%d\n", open_log_descriptors());
    } else if (command == "local-folder") {
        std::printf("local=%s\n", platform::posix::local_data_folder().c_str());
    } else if (command == "user" && args.size() == 2) {
        return print_user(args[1]);
    } else {
        return 2;
    }
    return 0;
}
