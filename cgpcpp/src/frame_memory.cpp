// The line of one process's frames on a device (the rule is at the head of frame_memory.hpp); the
// account's other processes take part through their turns (account_turns.hpp).
#include "celluvia/gpu/frame_memory.hpp"
#include "account_turns.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/frame_stop.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace celluvia::frame_memory {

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

std::string waited_for(std::chrono::milliseconds limit)
{
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                     : std::to_string(limit.count()) + " ms";
}

} // namespace

void let_go_for_waiting_others()
{
    std::lock_guard frames(lock);
    for (auto& [key, d] : devices())
        if (d.account->keeping())
            let_go_for_others(d);
}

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
    stop_watch();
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
