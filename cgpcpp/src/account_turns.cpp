// The turns of the account's other processes at a device's memory: the lock file, its three bytes
// and the watch that lets go for their frames (the rule is at the head of account_turns.hpp).
#include "account_turns.hpp"

#include "celluvia/gpu/device_store.hpp"
#include "celluvia/hash.hpp"
#include "celluvia/platform/file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <string>

namespace celluvia::frame_memory {

namespace {

// The account's own folder for the lock files: below the runtime folder, else the cache folder. A
// folder that is not the account's alone, or a link, is not used.
std::string lock_folder()
{
    const auto own = [](const std::string& folder) {
        struct stat info {};
        return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
               && (info.st_mode & 077) == 0;
    };
    std::string base = getenv_utf8("XDG_RUNTIME_DIR");
    if (base.empty() || base.front() != '/' || !own(base)) {
        base = getenv_utf8("XDG_CACHE_HOME");
        if (base.empty() || base.front() != '/') {
            const std::string home = getenv_utf8("HOME");
            if (home.empty() || home.front() != '/')
                return {};
            base = home + "/.cache";
        }
    }
    const std::string folder = base + "/celluvia";
    if (create_private_directories(folder) || !own(folder))
        return {};
    return folder;
}

// A process with no frame in flight on a device cannot see another process's frame wait there: while
// the plug-in is loaded, a thread looks a few times a second and lets go for it. It ends at unload,
// or when the library goes.
class Watch {
public:
    ~Watch() { stop(); }

    void start()
    {
        std::lock_guard hold(lock_);
        if (thread_.joinable())
            return;
        stopping_ = false;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            // Without it, a frame of another process waits for this one's next frame, as before.
        }
    }

    void stop() noexcept
    {
        std::thread ending;
        {
            std::lock_guard hold(lock_);
            stopping_ = true;
            ending.swap(thread_);
        }
        asked_.notify_all();
        if (ending.joinable())
            ending.join();
    }

private:
    void run()
    {
        // Named, so that it can be told from the driver's threads.
        pthread_setname_np(pthread_self(), "celluvia-memory");
        std::unique_lock hold(lock_);
        while (!asked_.wait_for(hold, pause, [this] { return stopping_; })) {
            hold.unlock();
            let_go_for_waiting_others();
            hold.lock();
        }
    }

    static constexpr std::chrono::milliseconds pause{100};
    std::mutex lock_;
    std::condition_variable asked_;
    bool stopping_ = false;
    std::thread thread_;
};

Watch& watch()
{
    static Watch one;
    return one;
}

} // namespace

void AccountTurns::open(const void* command_queue)
{
    std::call_once(opened_, [&] {
        try {
            static const std::string folder = lock_folder();
            if (folder.empty())
                return;
            const std::string path = folder + "/device-memory-" + fnv1a_64_text(impl::machine_device_name(command_queue)) + ".lock";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0)
                return;
            struct stat info {};
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
                ::close(fd);
                return;
            }
            fd_ = fd;
        } catch (...) {
            // A device without a name all processes share is known in this process only.
        }
    });
}

bool AccountTurns::set(short type, off_t byte) const
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
}

bool AccountTurns::held_elsewhere(short type, off_t byte) const
{
    if (fd_ < 0)
        return false;
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return ::fcntl(fd_, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

void AccountTurns::keep()
{
    std::lock_guard hold(keeping_lock_);
    if (!keeping_ && fd_ >= 0) {
        keeping_ = set(F_RDLCK, 2);
        if (keeping_)
            watch().start();
    }
}

void AccountTurns::kept_nothing()
{
    std::lock_guard hold(keeping_lock_);
    if (keeping_)
        set(F_UNLCK, 2);
    keeping_ = false;
}

bool AccountTurns::keeping()
{
    std::lock_guard hold(keeping_lock_);
    return keeping_;
}

bool AccountTurns::share(bool anyway)
{
    std::lock_guard hold(lock_);
    if (sharing_ == 0 && fd_ >= 0 && !set(F_RDLCK, 0) && !anyway)
        return false;
    ++sharing_;
    keep();
    return true;
}

void AccountTurns::unshare()
{
    std::lock_guard hold(lock_);
    if (--sharing_ == 0 && fd_ >= 0)
        set(F_UNLCK, 0);
}

bool AccountTurns::take_alone(steady::time_point deadline, const std::function<void()>& make_room)
{
    std::lock_guard hold(lock_);
    if (fd_ >= 0) {
        set(F_RDLCK, 1);
        bool made_room = false, held = false;
        const auto give_up = [&] {
            set(F_UNLCK, 1);
            if (held && sharing_ == 0)
                set(F_UNLCK, 0);
        };
        bool taken = false;
        try {
            taken = poll_until(deadline, [&] {
                // Byte 0 alone keeps new frames of others out while a process between frames lets go.
                held = held || set(F_WRLCK, 0);
                if (held && !kept_elsewhere())
                    return true;
                if (!made_room && (turn_waited() || alone_elsewhere())) {
                    make_room();
                    made_room = true;
                }
                return false;
            });
        } catch (const frame_stop::stopped&) {
            give_up();
            throw;
        }
        if (!taken) {
            give_up();
            return false;
        }
        set(F_UNLCK, 1);
    }
    ++sharing_;
    keep();
    return true;
}

void stop_watch() noexcept { watch().stop(); }

} // namespace celluvia::frame_memory
