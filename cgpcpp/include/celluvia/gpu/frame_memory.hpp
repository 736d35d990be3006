#pragma once
// Frames in flight on one device and their turns at its memory. A frame short of memory gives back
// what it took and waits until no other frame holds memory there, then renders again alone; new
// frames wait while it does, so that it gets the device's memory. A frame that waits holds none,
// so no two frames wait for each other's memory, and a frame fails for want of memory only when it
// was short with no other frame in flight there. The frames of the account's other processes take
// part through a lock file per device; other accounts' frames cannot be seen, so a frame short
// alone asks again a few times before it fails.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace celluvia::frame_memory {

class Frame {
public:
    // Enters the frame on the device of the queue. While frames short of memory wait there or one
    // renders alone, it waits first (at most `limit`, then it goes on), unless its thread has
    // another frame in flight: that one could not end meanwhile. The queue must stay valid while
    // the frame lives.
    // A frame whose queue was lent to it gives it back while it waits, so that no frame waits in the
    // line holding a queue, and takes one again after: `give_back` lets it go, `take` gives the one
    // it renders on next (and may throw, as taking a queue does).
    struct LentQueue {
        std::function<void()> give_back;
        std::function<const void*()> take;
    };
    Frame(const void* command_queue, std::chrono::milliseconds limit, LentQueue lent = {});
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    enum class Turn {
        again,      // render the frame again: memory may have come back, or it now renders alone
        alone,      // it was short rendering with no other frame of this process in flight there
        alone_in_account, // the same, with no frame of the account's other processes there either
        nested,     // its thread has another frame in flight, which cannot end while it waits
        waited_out, // the other frames held the memory through the whole wait
    };
    // The frame was short of memory and has given back what it took: waits for the queue's work
    // (so that what it released is back), then, unless it was short alone or may not wait, for a turn
    // to render alone. A frame waits at most the limit in all, from its first wait. A lent queue is
    // given back for the wait: the frame renders on the queue `queue()` gives after it.
    Turn short_of_memory();
    const void* queue() const { return queue_; }

    // What a frame that cannot render again says after the device's own refusal.
    static std::string told(Turn turn, std::chrono::milliseconds limit);

    // A frame short alone asks again this many times, this long apart: about a second in all.
    static constexpr int alone_retries = 3;
    static constexpr std::chrono::milliseconds alone_retry_pause{250};

    // The frames of one device (its record is the source file's).
    struct Device;

private:
    // The end of its waits, set at its first wait.
    std::chrono::steady_clock::time_point wait_deadline();
    // Waits `wait` without the lent queue, when there is one, and takes one again.
    void without_queue(const std::function<void()>& wait);

    Device* device_ = nullptr;
    const void* queue_ = nullptr;
    std::chrono::milliseconds limit_;
    LentQueue lent_;
    std::chrono::steady_clock::time_point deadline_{};
    bool waited_ = false;
    bool flying_ = false; // counted among the frames that may hold memory there
    bool alone_ = false;  // renders alone
    uint64_t ends_seen_ = 0;
    uint64_t entries_seen_ = 0;
    int retries_alone_ = 0;
};

// At unload, once what the plug-in keeps on devices has gone: the account's other processes no
// longer wait for it.
void let_go_of_devices() noexcept;

// Waits for the work that this thread's frame has sent to its queue so far, so that what it has
// released is back; nothing when the thread has no frame in flight. Never throws.
void finish_this_threads_frame() noexcept;

} // namespace celluvia::frame_memory
