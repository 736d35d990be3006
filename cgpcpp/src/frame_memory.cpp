#include "celluvia/gpu/frame_memory.hpp"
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
    try {
        impl::fence_after(command_queue)->wait();
    } catch (...) {
        // A queue the runtime refuses a marker has nothing of ours to wait for.
    }
}

std::string waited_for(std::chrono::milliseconds limit)
{
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                     : std::to_string(limit.count()) + " ms";
}

} // namespace

Frame::Frame(const void* command_queue, std::chrono::milliseconds limit) : queue_(command_queue), limit_(limit)
{
    const uintptr_t key = device_of(command_queue);
    const bool nested = !queues_here.empty();
    {
        std::unique_lock hold(lock);
        device_ = &devices()[key];
        Device& d = *device_;
        const auto clear = [&d] { return !d.alone && d.turns.empty(); };
        if (!nested && !clear()) {
            deadline_ = std::chrono::steady_clock::now() + limit_;
            waited_ = true;
            // Past the limit it goes on: it may fit beside them.
            frame_stop::wait_until(changed, hold, deadline_, clear);
        }
        ++d.flying;
        ++d.entries;
        flying_ = true;
        ends_seen_ = d.ends;
        entries_seen_ = d.entries;
    }
    queues_here.push_back(command_queue);
}

Frame::~Frame()
{
    {
        std::lock_guard hold(lock);
        Device& d = *device_;
        if (flying_)
            --d.flying;
        if (alone_)
            d.alone = false;
        ++d.ends;
    }
    changed.notify_all();
    const auto found = std::find(queues_here.rbegin(), queues_here.rend(), queue_);
    if (found != queues_here.rend())
        queues_here.erase(std::next(found).base());
}

Frame::Turn Frame::short_of_memory()
{
    // What it released is back once the work sent before is done.
    finish(queue_);
    const bool nested = queues_here.size() > 1;
    std::unique_lock hold(lock);
    Device& d = *device_;
    const bool others = d.flying > 1 || d.ends != ends_seen_ || d.entries != entries_seen_;
    if (alone_ && !others)
        return Turn::alone;
    if (nested)
        return Turn::nested;
    --d.flying;
    flying_ = false;
    ++d.ends;
    if (alone_) {
        d.alone = false;
        alone_ = false;
    }
    const uint64_t turn = d.next_turn++;
    d.turns.push_back(turn);
    changed.notify_all();
    if (!waited_) {
        deadline_ = std::chrono::steady_clock::now() + limit_;
        waited_ = true;
    }
    bool served = false;
    bool stopped = false;
    try {
        served = frame_stop::wait_until(changed, hold, deadline_,
                                        [&d, turn] { return d.flying == 0 && !d.alone && d.turns.front() == turn; });
    } catch (const frame_stop::stopped&) {
        stopped = true;
    }
    d.turns.erase(std::find(d.turns.begin(), d.turns.end(), turn));
    ++d.flying;
    flying_ = true;
    if (!served) {
        // The next in line may be served now.
        changed.notify_all();
        if (stopped)
            throw frame_stop::stopped{};
        return Turn::waited_out;
    }
    d.alone = true;
    alone_ = true;
    ends_seen_ = d.ends;
    entries_seen_ = d.entries;
    return Turn::again;
}

std::string Frame::told(Turn turn, std::chrono::milliseconds limit)
{
    switch (turn) {
    case Turn::alone: return "; no other frame was rendering on the device";
    case Turn::nested: return "; a frame does not wait for memory while its thread renders another one";
    case Turn::waited_out:
        return "; the other frames on the device kept the memory through a wait of " + waited_for(limit);
    default: return {};
    }
}

void finish_this_threads_frame() noexcept
{
    if (!queues_here.empty())
        finish(queues_here.back());
}

} // namespace celluvia::frame_memory
