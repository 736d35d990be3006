#pragma once
// The machine's devices, each with a pool of 16 command queues that renders borrow and give back.

#include "celluvia/gpu/DeviceKinds.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace celluvia {

namespace impl {
struct gpu_device_cache;
}

// A device that cannot serve a render at all: no queue can be made on it, or the device program
// does not build or load there. Other failures (a frame too large for the device's memory) are not
// the device's.
class device_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // summary: what texts after the first say of the device (a build log is given once).
    // `passing`: refused for want of resources (a build the driver had no memory for), which costs
    // the frame but not the device.
    device_error(const std::string& text, std::string summary, bool passing = false)
        : std::runtime_error(text), summary_(std::move(summary)), passing_(passing)
    {
    }
    // Why the device cannot serve, without its name; the whole text when no summary was given.
    std::string summary() const { return summary_.empty() ? what() : summary_; }
    bool passing() const { return passing_; }

private:
    std::string summary_;
    bool passing_ = false;
};

// Every queue of the device is lent and no further one can be had now (a driver short of
// resources under load): no fault of the device, a queue that comes back serves.
class device_busy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device's program build was refused for want of resources and its wait before the next build
// runs, until `until`: a short one (`short_rest`) is waited out by a frame that holds no queue, and
// otherwise frames are told failed at once (celluvia/gpu/device_growth.hpp).
class device_resting : public device_busy {
public:
    using device_busy::device_busy;
    device_resting(const std::string& text, std::chrono::steady_clock::time_point until, bool short_rest)
        : device_busy(text), until_(until), short_rest_(short_rest)
    {
    }
    std::chrono::steady_clock::time_point until() const { return until_; }
    bool short_rest() const { return short_rest_; }

private:
    std::chrono::steady_clock::time_point until_{};
    bool short_rest_ = false;
};

class gpu_device_cache {
public:
    // Enumerates the devices and makes one item (context and 16 queues) for each; a device whose
    // item cannot be made is logged and left out. A back-end failure throws std::runtime_error.
    gpu_device_cache();

    virtual std::vector<const void*> get_device_list(int kind_mask);
    virtual std::vector<const void*> get_device_list();
    virtual const void* get_device(uint64_t device_id);
    virtual const void* get_default_device();
    // A free queue of the device, from a further item when every one is lent and the device's growth
    // allows (celluvia/gpu/device_growth.hpp); device_busy when a queue coming back is to serve,
    // device_resting while a refused build's wait runs.
    virtual const void* get_command_queue(uint64_t device_id);
    virtual const void* get_default_command_queue();
    virtual void return_command_queue(const void* command_queue);
    virtual ~gpu_device_cache();

    // Gives the queue back and lends no queue of its item again: what every render there needs
    // failed on its context (its program did not build; `passing` for want of resources). The item
    // goes once its queues are back; `why` is what device_busy or device_resting then say.
    void retire_command_queue(const void* command_queue, const std::string& why, bool passing = false);
    // A render's preparation on the queue built the device program: its item serves in full. True
    // when the item was in the making, its other queues lent from now on.
    bool command_queue_built(const void* command_queue);
    // A render's preparation on the queue failed before it ended (a refused queue, texture, kernel
    // or build): an item in the making leaves the making as one whose build failed, lends no queue
    // again and goes once its queues are back. False, and nothing changes, for an item in service.
    bool command_queue_unproved(const void* command_queue, const std::string& why);

    // The devices of the kinds of kind_mask left out when the cache was made, each as texts name it,
    // ": " and why.
    std::vector<std::string> unopened_devices(int kind_mask) const;

private:
    std::shared_ptr<impl::gpu_device_cache> impl_;
};

// The id of a device reference of the list; all bits set for a null reference.
uint64_t get_device_id(const void* device);

// A device reference of the list as messages name it (its name, and its platform where the back end
// has platforms).
std::string describe_device(const void* device);

// OpenCL back end only (the CUDA driver sets itself up safely across threads): the count of the
// devices of every platform, 0 when the driver has none or the query fails. Nothing is kept. Some
// drivers (PoCL) set their devices up on the process's first query and meanwhile answer other
// threads with no device or half-made ones, so the plug-in makes that query once on the host's
// loading thread, before any render can race another.
size_t count_devices();

} // namespace celluvia
