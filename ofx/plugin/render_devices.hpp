#pragma once
// Which device a render takes when the host gives no queue, shared by every render of the process:
// the render devices in turn, the queues lent, the devices left out for good and why, and the wait
// for a queue to come back when every queue of a device is lent.

#include "celluvia/gpu/DeviceCache.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace celluvia::ofx {

#if defined(CELLUVIA_GPU_CUDA)
inline constexpr const char* gpu_mode_name = "CUDA";
#else
inline constexpr const char* gpu_mode_name = "OpenCL";
#endif

// A failure text without the device's name at its end, for texts that name the device themselves.
std::string without_naming(const std::string& text, const std::string& naming);

// What the device choice needs of the device cache; tests give their own.
class QueueSource {
public:
    virtual ~QueueSource() = default;
    virtual size_t count() = 0;
    // A free queue of the device (null: none); device_busy when every queue is lent and no more can be
    // had now, device_error when the device cannot serve at all.
    virtual const void* take(size_t device) = 0;
    virtual void give_back(const void* queue) = 0;
    // Gives the queue back for good: what every render there needs failed on its context (a passing
    // failure rests the device's builds, celluvia/gpu/device_growth.hpp).
    virtual void retire(const void* queue, const device_error& why) = 0;
    // A render's preparation on the queue built the device program; true when its context's other
    // queues may be lent now (it was in the making).
    virtual bool built(const void*) { return false; }
    // A render's preparation on the queue failed before it ended: a context in the making leaves the
    // making as one whose build failed (true), one in service is left as it is (false).
    virtual bool unproved(const void*, const std::string&) { return false; }
    // The device as texts name it.
    virtual std::string describe(size_t device) = 0;
};

class RenderDevices {
public:
    // Told once, when a device leaves the renders: its naming and the failure.
    using LeftOut = std::function<void(const std::string& naming, const device_error& why)>;

    // `unopened`: devices of the allowed kinds the cache could not open, as texts name them with why;
    // `hint`: what a text that finds no device adds; `wait_limit`: the longest a frame waits.
    RenderDevices(QueueSource& source, std::vector<std::string> unopened, std::function<std::string()> hint,
                  std::chrono::milliseconds wait_limit);

    // One frame's asks: its turn over the devices, the queue it holds, and why devices did not serve it.
    class Frame {
    public:
        Frame(RenderDevices& devices, std::vector<size_t> turn, LeftOut left_out);
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

        // A queue of the first device of the turn that gives one. When every queue of the devices
        // left is lent, waits for one to come back, and waits out the short rest of a device whose
        // build was refused, but never while this thread holds a queue of any render device (a
        // render inside another's message callback: the holder of the queue waited for may be
        // waiting for this one's), never for a device's longer rest, and never longer than the
        // limit. Throws std::runtime_error naming each device and why when none can serve the frame.
        const void* take();
        // The frame's preparation on its queue ended: `built` when its device showed it can build
        // the device program.
        void prepared(bool built);
        // Its preparation failed otherwise, for `why` (the frame fails): the queue's context, if in
        // the making, leaves the making; `built` as above.
        void prepare_failed(bool built, const std::string& why);
        // Its preparation failed for want of what every render on the queue's context needs: the
        // queue goes back, for good when `retire`; the device leaves the renders when nothing shows
        // it could build (no frame has prepared on it, none is preparing on another context), unless
        // the failure is a passing one (the driver short of resources).
        void failed(const device_error& e, bool retire = true);
        void give_back();

        const void* queue() const { return queue_; }
        size_t device() const { return device_; }

    private:
        friend class RenderDevices;
        void end_preparation(bool built, const std::string* failure);
        void busy(size_t device, uint64_t returns, const std::string& why);
        // Counts the frame's queue back in, with its preparation if it was still preparing; the
        // caller holds the devices' lock.
        void count_back_locked();
        [[noreturn]] void throw_no_device_can_render(bool waited);
        void leave_out(size_t device, const device_error& e);

        RenderDevices& devices_;
        std::vector<size_t> turn_;
        LeftOut left_out_;
        const void* queue_ = nullptr;
        size_t device_ = 0;
        bool preparing_ = false;
        std::optional<std::chrono::steady_clock::time_point> deadline_;
        std::map<size_t, uint64_t> busy_since_;  // devices whose queues were all lent, at that count of returns
        std::map<size_t, std::string> reasons_;  // why a device that is not left out did not serve
        std::set<size_t> tried_again_;           // busy devices tried again with none of their queues lent
        std::set<size_t> in_use_;                // devices whose queues were all lent when asked
    };

    size_t count() const { return count_; }
    std::optional<std::string> why_left_out(size_t device);
    std::chrono::milliseconds wait_limit() const { return wait_limit_; }

private:
    // A device's record: queues lent, frames preparing on it, whether a frame has prepared there.
    struct Device {
        int lent = 0;
        int preparing = 0;
        bool built = false;
        std::optional<std::string> why; // left out, why
    };
    // The queues and preparations of the device that this thread holds.
    struct Held {
        int lent = 0;
        int preparing = 0;
    };
    Held& held_here(size_t device);
    // Whether this thread holds a queue of any render device of the process.
    static bool holds_any_here();

    QueueSource& source_;
    const size_t count_;
    const std::vector<std::string> unopened_;
    const std::function<std::string()> hint_;
    const std::chrono::milliseconds wait_limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Device> records_;
    uint64_t returns_ = 0; // queues given back so far, and contexts proved (their queues lent in full)
};

} // namespace celluvia::ofx
