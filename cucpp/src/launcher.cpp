#include "celluvia/platform/launcher.hpp"

#include "celluvia/platform/file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace celluvia::platform {

namespace {

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define CELLUVIA_HAVE_ADDCLOSEFROM 1
#endif

constexpr int kept_number = 3;

// The child gets standard input, output and error, the kept descriptor as its 3 when there is one,
// and no other descriptor of the host.
int close_other_descriptors(posix_spawn_file_actions_t* actions, int kept)
{
    if (kept >= 0) {
        if (int rc = ::posix_spawn_file_actions_adddup2(actions, kept, kept_number); rc != 0)
            return rc;
    }
    const int first_closed = kept >= 0 ? kept_number + 1 : kept_number;
#ifdef CELLUVIA_HAVE_ADDCLOSEFROM
    return ::posix_spawn_file_actions_addclosefrom_np(actions, first_closed);
#else
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return errno;
    const int own = ::dirfd(dir);
    int rc = 0;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || end == entry->d_name || fd < first_closed || fd == own)
            continue;
        if ((rc = ::posix_spawn_file_actions_addclose(actions, static_cast<int>(fd))) != 0)
            break;
    }
    ::closedir(dir);
    return rc;
#endif
}

// Spawns path with argv; the child starts with default signal handling and no blocked signal,
// whatever the host has set on its thread. Returns the child's id or a negative errno.
pid_t spawn(const std::string& path, const std::vector<std::string>& arguments, int kept)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0)
        return -rc;
    if (int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return -rc;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // dup2 onto itself would leave the close-on-exec flag set: the child gets a copy instead.
    int copy = -1;
    if (kept == kept_number) {
        copy = ::fcntl(kept, F_DUPFD_CLOEXEC, kept_number + 1);
        if (copy < 0) {
            const int failure = errno;
            ::posix_spawnattr_destroy(&attributes);
            ::posix_spawn_file_actions_destroy(&actions);
            return -failure;
        }
        kept = copy;
    }
    int rc = close_other_descriptors(&actions, kept);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // glibc starts the child with vfork semantics: an exec failure comes back here as rc.
    if (rc == 0)
        rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (copy >= 0)
        ::close(copy);
    return rc == 0 ? pid : -rc;
}

void wait_for(pid_t pid)
{
    int status = 0;
    // ECHILD (the host reaps children itself) also means the child is gone.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

namespace posix {

Error Launcher::set_path(const std::string& path)
{
    // The code stays 502; the text of the access check says which file is missing.
    if (Error error = check_file_access(path, 4))
        return make_error(502, error.message());
    path_ = path;
    return ok();
}

void Launcher::set_arguments(const std::vector<std::string>& arguments)
{
    arguments_ = arguments;
    command_tail_.clear();
    for (const auto& argument : arguments)
        command_tail_ += " \"" + argument + "\"";
}

void Launcher::set_callback(std::function<void(int, int)> callback) { callback_ = std::move(callback); }

Error Launcher::run()
{
    const pid_t pid = spawn(path_, arguments_, kept_);
    if (pid < 0) {
        if (callback_)
            callback_(-1, -1);
        return make_error(500, error_text("CreateProcess failed for %s", (path_ + command_tail_).c_str()));
    }
    wait_for(pid);
    if (callback_)
        callback_(static_cast<int>(pid), 0);
    return ok();
}

} // namespace posix

Launcher::Launcher() : impl_(std::make_unique<impl::Launcher>()) {}
Launcher::~Launcher() = default;

} // namespace celluvia::platform
