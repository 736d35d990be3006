/*
 * Tracks, for each device, the making of further contexts, one at a time. A second caller waits
 * until the first reports its context or gives up. Two backoff timers hold state: hold refuses new
 * contexts while queues are lent, and rest makes check_rest throw for a device that has never
 * built. Calls for one context run begin, then made or refused, then built or build_failed with
 * the same context pointer.
 */
#include "celluvia/gpu/device_growth.hpp"
#include "celluvia/gpu/frame_stop.hpp"

#include <algorithm>

namespace celluvia {

namespace {

std::string in_ms(std::chrono::milliseconds wait) { return std::to_string(wait.count()) + " ms"; }

} // namespace

// With a first wait of 10 ms, one failure gives 10 ms, two give 20 and three give 40. From the
// seventeenth failure on the shift stays at 16, and every result is capped at longest_wait.
std::chrono::milliseconds DeviceGrowth::wait_after(unsigned failures, std::chrono::milliseconds first)
{
    if (failures == 0)
        return std::chrono::milliseconds{0};
    // Doubling from the first wait, bounded well before the shift could overflow.
    const unsigned doublings = std::min(failures - 1, 16u);
    return std::min(std::chrono::milliseconds(first.count() << doublings), longest_wait);
}

std::chrono::milliseconds DeviceGrowth::growth_wait(uint64_t device)
{
    std::lock_guard hold(lock_);
    const Device& d = devices_[device];
    return wait_after(d.hold.failures, d.hold.first);
}

void DeviceGrowth::Wait::fail(const std::string& reason)
{
    const auto now = Clock::now();
    // A failure while the wait is still running does not count, so a burst of failures within one
    // wait raises it only once.
    if (running(now))
        return;
    ++failures;
    until = now + wait_after(failures, first);
    why = reason;
}

void DeviceGrowth::check_rest(uint64_t device)
{
    std::lock_guard hold(lock_);
    const Device& d = devices_[device];
    const auto now = Clock::now();
    // A device that has built once never rests.
    if (d.proven || !d.rest.running(now))
        return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(d.rest.until - now);
    // The last argument is true while the rest's failures are at most waited_rests.
    throw device_resting(d.rest.why + ", built again in " + in_ms(left), d.rest.until,
                         d.rest.failures <= waited_rests);
}

bool DeviceGrowth::begin(uint64_t device, size_t lent)
{
    std::unique_lock hold(lock_);
    Device& d = devices_[device];
    // A context is being made but not yet reported: wait until it is reported or refused, then
    // return false so that this caller makes none.
    if (d.making && d.in_making == nullptr) {
        frame_stop::wait_until(made_, hold, Clock::time_point::max(),
                               [&d] { return !d.making || d.in_making != nullptr; });
        return false;
    }
    // A context is made but not yet built, so the caller is refused rather than made to wait.
    if (d.making)
        throw device_busy("all its queues are lent and a further context is in the making");
    // The hold applies only when queues are lent; with none lent, a context is made even during
    // the hold.
    if (lent > 0 && d.hold.running(Clock::now()))
        throw device_busy(d.hold.why);
    d.making = true;
    d.in_making = nullptr;
    return true;
}

void DeviceGrowth::made(uint64_t device, const void* context)
{
    {
        std::lock_guard hold(lock_);
        devices_[device].in_making = context;
    }
    made_.notify_all();
}

void DeviceGrowth::refused(uint64_t device, const std::string& why)
{
    {
        std::lock_guard hold(lock_);
        Device& d = devices_[device];
        d.making = false;
        d.in_making = nullptr;
        d.hold.fail(why);
    }
    made_.notify_all();
}

void DeviceGrowth::built(uint64_t device, const void* context)
{
    std::lock_guard hold(lock_);
    Device& d = devices_[device];
    d.proven = true;
    d.rest.reset();
    // Rest is cleared on any build, but making and the hold only when the context built is the one
    // in the making.
    if (d.making && d.in_making == context) {
        d.making = false;
        d.in_making = nullptr;
        d.hold.reset();
    }
}

void DeviceGrowth::build_failed(uint64_t device, const void* context, bool passing, const std::string& why)
{
    std::lock_guard hold(lock_);
    Device& d = devices_[device];
    const bool was_making = d.making && d.in_making == context;
    if (was_making) {
        d.making = false;
        d.in_making = nullptr;
    }
    // Rest starts only for a device that has never built, and only when passing is set.
    if (!d.proven && passing)
        d.rest.fail(why);
    // A context in the making that failed holds the growth, whether or not the device has built.
    if (d.proven || was_making)
        d.hold.fail(why);
}

} // namespace celluvia
