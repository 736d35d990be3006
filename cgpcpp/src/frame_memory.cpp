#include "celluvia/gpu/frame_memory.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/frame_stop.hpp"
#include "celluvia/hash.hpp"
#include "celluvia/platform/file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace celluvia::frame_memory {

namespace {

// The frames of other processes of this account on a device, through a lock file the account alone
// can reach (one per device, its name from what every process calls the device). Byte 0: frames in
// flight hold it shared, a frame rendering alone holds it alone; byte 1: a process whose frame waits
// to render alone holds it, and frames of other processes that come meanwhile wait, as they do within
// one process; byte 2: a process holds it shared from its first frame on a device until it lets go
// of what it keeps there, so that a frame waiting to render alone also waits for what a process
// keeps between its frames. Other accounts' frames cannot be seen: a frame short alone asks again a
// few times.
using steady_time = std::chrono::steady_clock::time_point;

// Starts the watch over what this process keeps, once.
void watch_kept();

class AccountTurns {
public:
    ~AccountTurns() = delete; // lives as long as the device's record

    // Opens the device's lock file once; without one, only this process's frames are known.
    void open(const void* command_queue);
    bool seen() const { return fd_ >= 0; }

    // Whether a frame of another process waits for its turn to render alone, or renders alone.
    bool turn_waited() const { return held_elsewhere(F_WRLCK, 1); }
    bool alone_elsewhere() const { return held_elsewhere(F_RDLCK, 0); }
    // Whether another process keeps something on the device.
    bool kept_elsewhere() const { return held_elsewhere(F_WRLCK, 2); }
    // This process has let go of all it kept on the device.
    void kept_nothing();
    bool keeping();
    // This process has one more frame in flight, or one fewer: the first takes byte 0 shared; false
    // while another process's frame renders alone, unless `anyway` (then it goes on without).
    bool share(bool anyway);
    void unshare();
    // With no frame of this process in flight, takes byte 0 alone once other processes' frames have
    // ended and let go of what they keep there; false when they have not by `deadline`. The frame
    // then counts as in flight. While it waits, `make_room` runs once when another process's frame
    // waits too, or renders alone.
    bool take_alone(steady_time deadline, const std::function<void()>& make_room);

private:
    bool set(short type, off_t byte) const;
    bool held_elsewhere(short type, off_t byte) const;
    void keep();

    std::once_flag opened_;
    int fd_ = -1;
    std::mutex lock_; // the count and byte 0
    int sharing_ = 0;
    std::mutex keeping_lock_; // byte 2
    bool keeping_ = false;
};

} // namespace

struct Frame::Device {
    int flying = 0;              // frames in flight that may hold memory
    std::deque<uint64_t> turns;  // frames waiting to render alone, first come first
    uint64_t next_turn = 0;
    bool alone = false;          // a frame renders alone
    uint64_t ends = 0;           // frames that ended or gave their memory back
    uint64_t entries = 0;        // frames that came in
    AccountTurns* account = new AccountTurns(); // lives as long as the record
    uintptr_t key = 0;                          // the device, as impl::DeviceKey gives it
};

namespace {

using steady = std::chrono::steady_clock;

// Tries `attempt` until it holds or `deadline` passes, a little longer between tries: what other
// processes do cannot be waited for otherwise. Between tries it asks whether the frame is still wanted.
template <class Attempt>
bool poll_until(steady::time_point deadline, Attempt attempt)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (attempt())
            return true;
        const auto now = steady::now();
        if (now >= deadline)
            return false;
        frame_stop::check();
        std::this_thread::sleep_for(std::min<steady::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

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
            watch_kept();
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

std::mutex lock;
std::condition_variable changed;

// One record per device for the life of the process; never destroyed, as frames may end at exit.
std::map<uintptr_t, Frame::Device>& devices()
{
    static auto* all = new std::map<uintptr_t, Frame::Device>();
    return *all;
}

// The queues of this thread's frames in flight, the innermost last (renders may nest on a thread).
thread_local std::vector<const void*> queues_here;

uintptr_t device_of(const void* command_queue)
{
    try {
        return impl::device_key(command_queue).device;
    } catch (...) {
        return reinterpret_cast<uintptr_t>(command_queue);
    }
}

void finish(const void* command_queue) noexcept
{
    if (command_queue == nullptr)
        return;
    try {
        impl::make_fence_after(command_queue)->wait();
    } catch (...) {
        // A queue the runtime refuses a marker has nothing of ours to wait for.
    }
}

// What this process keeps on the device goes, and other processes' frames no longer wait for it;
// its next frame there makes what it needs anew.
void let_go(const Frame::Device& d)
{
    DeviceStore::instance().let_go(d.key);
    d.account->kept_nothing();
}

// With no frame of this process in flight on the device, what it keeps there goes when another
// process's frame waits to render alone or renders alone: that frame needs the device's memory. The
// caller holds the lock, so that no frame comes in meanwhile.
void let_go_for_others(const Frame::Device& d)
{
    if (d.flying == 0 && !d.alone && (d.account->turn_waited() || d.account->alone_elsewhere()))
        let_go(d);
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
            {
                std::lock_guard frames(lock);
                for (auto& [key, d] : devices())
                    if (d.account->keeping())
                        let_go_for_others(d);
            }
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

void watch_kept() { watch().start(); }

std::string waited_for(std::chrono::milliseconds limit)
{
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                     : std::to_string(limit.count()) + " ms";
}

} // namespace

Frame::Frame(const void* command_queue, std::chrono::milliseconds limit, LentQueue lent)
    : queue_(command_queue), limit_(limit), lent_(std::move(lent))
{
    const bool nested = !queues_here.empty();
    for (;;) {
        {
            std::lock_guard hold(lock);
            const uintptr_t key = device_of(queue_);
            device_ = &devices()[key];
            device_->key = key;
        }
        Device& d = *device_;
        d.account->open(queue_);
        // Past the limit it goes on: it may fit beside them. A nested frame never waits: the frame
        // its thread renders cannot end meanwhile.
        const bool may_wait = !nested && !(waited_ && steady::now() >= deadline_);
        const auto clear_here = [&d] { return !d.alone && d.turns.empty(); };
        const auto clear_elsewhere = [&d] { return !d.account->turn_waited() && !d.account->alone_elsewhere(); };
        const auto wait = [&] {
            wait_deadline();
            {
                std::lock_guard hold(lock);
                let_go_for_others(d);
            }
            without_queue([&] {
                std::unique_lock line(lock);
                frame_stop::wait_until(changed, line, deadline_, clear_here);
                line.unlock();
                poll_until(deadline_, clear_elsewhere);
            });
        };
        bool clear = false;
        {
            std::lock_guard hold(lock);
            clear = clear_here();
        }
        if (may_wait && (!clear || !clear_elsewhere())) {
            wait();
            continue;
        }
        // Another process's frame may have begun to render alone meanwhile.
        if (!d.account->share(!may_wait)) {
            wait();
            continue;
        }
        std::unique_lock hold(lock);
        if (may_wait && !clear_here()) {
            hold.unlock();
            d.account->unshare();
            wait();
            continue;
        }
        ++d.flying;
        ++d.entries;
        flying_ = true;
        ends_seen_ = d.ends;
        entries_seen_ = d.entries;
        break;
    }
    queues_here.push_back(queue_);
}

void Frame::without_queue(const std::function<void()>& wait)
{
    if (!lent_.give_back) {
        wait();
        return;
    }
    const auto here = std::find(queues_here.rbegin(), queues_here.rend(), queue_);
    lent_.give_back();
    // Held by no one else meanwhile; a frame stopped in the wait ends holding none.
    queue_ = nullptr;
    if (here != queues_here.rend())
        *here = nullptr;
    wait();
    queue_ = lent_.take();
    if (here != queues_here.rend())
        *here = queue_;
}

Frame::~Frame()
{
    Device& d = *device_;
    {
        std::lock_guard hold(lock);
        if (flying_)
            --d.flying;
        if (alone_)
            d.alone = false;
        ++d.ends;
        let_go_for_others(d);
    }
    if (flying_)
        d.account->unshare();
    changed.notify_all();
    const auto found = std::find(queues_here.rbegin(), queues_here.rend(), queue_);
    if (found != queues_here.rend())
        queues_here.erase(std::next(found).base());
}

std::chrono::steady_clock::time_point Frame::wait_deadline()
{
    if (!waited_) {
        deadline_ = steady::now() + limit_;
        waited_ = true;
    }
    return deadline_;
}

Frame::Turn Frame::short_of_memory()
{
    // What it released is back once the work sent before is done.
    finish(queue_);
    const bool nested = queues_here.size() > 1;
    Device& d = *device_;
    std::unique_lock hold(lock);
    const bool others = d.flying > 1 || d.ends != ends_seen_ || d.entries != entries_seen_;
    if (alone_ && !others) {
        // Frames of other accounts may hold the memory, unseen: a few more tries, then it does not fit.
        if (retries_alone_ >= alone_retries)
            return d.account->seen() ? Turn::alone_in_account : Turn::alone;
        ++retries_alone_;
        hold.unlock();
        without_queue([] {
            const auto until = steady::now() + alone_retry_pause;
            poll_until(until, [until] { return steady::now() >= until; });
        });
        return Turn::again;
    }
    if (nested)
        return Turn::nested;
    --d.flying;
    flying_ = false;
    ++d.ends;
    if (alone_) {
        d.alone = false;
        alone_ = false;
    }
    let_go_for_others(d);
    const uint64_t turn = d.next_turn++;
    d.turns.push_back(turn);
    changed.notify_all();
    // Other processes' frames may render alone once it holds nothing.
    hold.unlock();
    d.account->unshare();
    const auto deadline = wait_deadline();
    bool served = false, stopped = false;
    // On a queue of another device the turn taken here is of no use; it is still taken, so that the
    // frame ends as one rendering alone.
    without_queue([&] {
        std::unique_lock line(lock);
        try {
            served = frame_stop::wait_until(
                changed, line, deadline, [&d, turn] { return d.flying == 0 && !d.alone && d.turns.front() == turn; });
        } catch (const frame_stop::stopped&) {
            stopped = true;
        }
        d.turns.erase(std::find(d.turns.begin(), d.turns.end(), turn));
        if (served) {
            // Frames of this process wait while it waits for the other processes' frames to end.
            d.alone = true;
            line.unlock();
            // What this process keeps there goes while it waits: the other frame may render first.
            // Frames of this process wait meanwhile, so nothing uses it.
            try {
                served = d.account->take_alone(deadline, [&d] { let_go(d); });
            } catch (const frame_stop::stopped&) {
                served = false;
                stopped = true;
            }
            line.lock();
            d.alone = served;
        }
        // In flight again from here, so that its end counts it out whatever follows.
        ++d.flying;
        flying_ = true;
        alone_ = served;
        if (!served) {
            // The next in line may be served now.
            changed.notify_all();
            line.unlock();
            d.account->share(true);
        }
        // A frame no longer wanted takes no queue again: it ends holding none.
        if (stopped)
            throw frame_stop::stopped{};
    });
    if (!served)
        return Turn::waited_out;
    hold.lock();
    ends_seen_ = d.ends;
    entries_seen_ = d.entries;
    return Turn::again;
}

std::string Frame::told(Turn turn, std::chrono::milliseconds limit)
{
    switch (turn) {
    case Turn::alone: return "; no other frame of this process was rendering on the device";
    case Turn::alone_in_account: return "; no other frame of this account was rendering on the device";
    case Turn::nested: return "; a frame does not wait for memory while its thread renders another one";
    case Turn::waited_out:
        return "; the other frames on the device kept the memory through a wait of " + waited_for(limit);
    default: return {};
    }
}

void let_go_of_devices() noexcept
{
    watch().stop();
    try {
        std::lock_guard hold(lock);
        for (auto& [key, d] : devices())
            d.account->kept_nothing();
    } catch (...) {
    }
}

void finish_this_threads_frame() noexcept
{
    if (!queues_here.empty())
        finish(queues_here.back());
}

} // namespace celluvia::frame_memory
