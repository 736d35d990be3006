#pragma once
// The frames of other processes of this account on a device, through a lock file the account alone
// can reach (one per device, its name from what every process calls the device). Byte 0: frames in
// flight hold it shared, a frame rendering alone holds it alone; byte 1: a process whose frame waits
// to render alone holds it, and frames of other processes that come meanwhile wait, as they do within
// one process; byte 2: a process holds it shared from its first frame on a device until it lets go
// of what it keeps there, so that a frame waiting to render alone also waits for what a process
// keeps between its frames. A process with no frame in flight cannot see another process's frame
// wait: while it keeps something on a device, a thread looks a few times a second and lets go for it.
// Other accounts' frames cannot be seen: a frame short alone asks again a few times (the line's).

#include "celluvia/gpu/frame_stop.hpp"

#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace celluvia::frame_memory {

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
    bool take_alone(steady::time_point deadline, const std::function<void()>& make_room);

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

// What the watch does at each look: on each device where this process keeps something with no frame
// in flight, it lets go for another process's frame that waits to render alone or renders alone.
// The line's, which knows the frames in flight.
void let_go_for_waiting_others();

// Ends the watch (at unload, or when the library goes); a later keep starts it again.
void stop_watch() noexcept;

} // namespace celluvia::frame_memory
