#pragma once
// When a device lends queues, when it may have a further context, and when its program build is
// asked for again after a refusal: the one rule behind both back ends' device caches and the
// device choice of the renders. Each device moves on its own, under one lock.
//
// Program build, per device:
//   unproven  no context of the device has built the device program yet; the device lends queues.
//             A build refused there for want of resources (a passing refusal: CL_OUT_OF_RESOURCES,
//             CL_OUT_OF_HOST_MEMORY, CL_MEM_OBJECT_ALLOCATION_FAILURE, CUDA's out of memory) -> resting.
//             (A build failing as the program's own fault leaves the device out: the device choice's.)
//   resting   the refused build's wait runs: the device lends no queue (device_resting). The wait
//             starts at first_rest and doubles with each refusal in a row (those of renders already
//             on the device meanwhile count as one), up to longest_wait. The rests of the first
//             waited_rests refusals in a row (under a second together) are short: a frame that holds
//             no queue waits them out and then builds. Later rests, or a frame holding a queue, are
//             told why at once. Once the rest has passed -> unproven, and the next frame builds
//             again. The context stays: renders holding its queues build on.
//   proven    a context of the device has built the program (the build waits are reset). For good.
//
// Growth, once every queue of the device's contexts in service is lent:
//   open      a further context may be made, by one thread at a time -> making; others asking
//             meanwhile wait until it is made or refused, then look again. With nothing of the
//             device lent, none could come back to serve: the driver is asked at once, whatever wait
//             holds the growth.
//   making    one further context is being made, then stays in the making until a build on it has
//             passed or failed. It lends one queue meanwhile, and no other context is made: frames
//             wait for a queue to come back (device_busy). Its build passed -> open, and the growth
//             wait is reset. Refused, or any render on it failed before its build ended (a refused
//             queue, texture, kernel or build) -> held, and the context is retired.
//   held      no further context until a wait that starts at first_wait and doubles with each
//             failure in a row (up to longest_wait) has passed -> open; frames wait for a queue.
//
// A context whose build failed is retired by its cache (it lends no queue again and goes once its
// queues are back), unless the build was refused for want of resources on a context in service.

#include "celluvia/gpu/DeviceCache.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace celluvia {

class DeviceGrowth {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds first_wait{250};
    static constexpr std::chrono::milliseconds first_rest{125};
    static constexpr unsigned waited_rests = 3;
    static constexpr std::chrono::milliseconds longest_wait{16000};

    // Throws device_resting while a refused build's wait runs for the device.
    void check_rest(uint64_t device);
    // Every queue of the device's contexts in service is lent, `lent` of them: true when this thread
    // is to make a further context now (it then reports made() or refused()); false, after waiting
    // for another thread that was making one, when the caller is to look for a free queue again;
    // throws device_busy when a queue coming back is to serve instead.
    bool begin(uint64_t device, size_t lent);
    // The further context (a handle of the cache's) was made: it is in the making.
    void made(uint64_t device, const void* context);
    void refused(uint64_t device, const std::string& why);
    // A render's preparation on the context built the program.
    void built(uint64_t device, const void* context);
    // The program build failed on the context, which is retired; `passing` for want of resources.
    // Also any failure of a render on the context in the making before its build ended.
    void build_failed(uint64_t device, const void* context, bool passing, const std::string& why);

    // The wait after `failures` failures in a row, doubling from `first`.
    static std::chrono::milliseconds wait_after(unsigned failures, std::chrono::milliseconds first = first_wait);
    // The wait that the device's growth failures in a row started (0 when growth has passed since).
    std::chrono::milliseconds growth_wait(uint64_t device);

private:
    struct Wait {
        explicit Wait(std::chrono::milliseconds first_one = first_wait) : first(first_one) {}
        std::chrono::milliseconds first;
        unsigned failures = 0;
        Clock::time_point until{};
        std::string why;
        // Failures while the wait runs (renders that met the same refusal) do not lengthen it.
        void fail(const std::string& reason);
        void reset() { failures = 0; }
        bool running(Clock::time_point now) const { return failures > 0 && now < until; }
    };
    struct Device {
        bool proven = false;
        Wait rest{first_rest}; // of a refused build, while unproven
        bool making = false;  // a further context being made or in the making
        const void* in_making = nullptr;
        Wait hold;            // of the growth
    };
    std::mutex lock_;
    std::condition_variable made_; // a context being made was made or refused
    std::unordered_map<uint64_t, Device> devices_;
};

} // namespace celluvia
