#pragma once
// Frames in flight on one device and their turns at its memory. A frame short of memory gives back
// what it took and waits until no other frame holds memory there, then renders again alone; new
// frames wait while it does, so that it gets the device's memory. A frame that waits holds none,
// so no two frames wait for each other's memory, and a frame fails for want of memory only when it
// was short with no other frame in flight there.

#include <chrono>
#include <cstdint>
#include <string>

namespace celluvia::frame_memory {

class Frame {
public:
    // Enters the frame on the device of the queue. While frames short of memory wait there or one
    // renders alone, it waits first (at most `limit`, then it goes on), unless its thread has
    // another frame in flight: that one could not end meanwhile. The queue must stay valid while
    // the frame lives.
    Frame(const void* command_queue, std::chrono::milliseconds limit);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    enum class Turn {
        again,      // render the frame again: memory may have come back, or it now renders alone
        alone,      // it was short rendering with no other frame in flight there: it does not fit
        nested,     // its thread has another frame in flight, which cannot end while it waits
        waited_out, // the other frames held the memory through the whole wait
    };
    // The frame was short of memory and has given back what it took: waits for the queue's work
    // (so that what it released is back), then, unless it was short alone or may not wait, for a turn
    // to render alone. A frame waits at most the limit in all, from its first wait.
    Turn short_of_memory();

    // What a frame that cannot render again says after the device's own refusal.
    static std::string told(Turn turn, std::chrono::milliseconds limit);

    // The frames of one device (its record is the source file's).
    struct Device;

private:
    Device* device_ = nullptr;
    const void* queue_ = nullptr;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point deadline_{};
    bool waited_ = false;
    bool flying_ = false; // counted among the frames that may hold memory there
    bool alone_ = false;  // renders alone
    uint64_t ends_seen_ = 0;
    uint64_t entries_seen_ = 0;
};

// Waits for the work that this thread's frame has sent to its queue so far, so that what it has
// released is back; nothing when the thread has no frame in flight. Never throws.
void finish_this_threads_frame() noexcept;

} // namespace celluvia::frame_memory
