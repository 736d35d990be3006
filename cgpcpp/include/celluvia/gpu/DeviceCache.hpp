#pragma once
// The machine's devices, each with a pool of 16 command queues that renders borrow and give back.

#include "celluvia/gpu/DeviceKinds.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace celluvia {

namespace impl {
struct gpu_device_cache;
}

class gpu_device_cache {
public:
    // Enumerates the devices and makes one item (context and 16 queues) for each;
    // a back-end failure throws std::runtime_error.
    gpu_device_cache();

    virtual std::vector<const void*> get_device_list(int kind_mask);
    virtual std::vector<const void*> get_device_list();
    virtual const void* get_device(uint64_t device_id);
    virtual const void* get_default_device();
    virtual const void* get_command_queue(uint64_t device_id);
    virtual const void* get_default_command_queue();
    virtual void return_command_queue(const void* command_queue);
    virtual ~gpu_device_cache();

private:
    std::shared_ptr<impl::gpu_device_cache> impl_;
};

// The id of a device reference of the list; all bits set for a null reference.
uint64_t get_device_id(const void* device);

// OpenCL back end only (the CUDA driver sets itself up safely across threads): the count of the
// devices of every platform, 0 when the driver has none or the query fails. Nothing is kept. Some
// drivers (PoCL) set their devices up on the process's first query and meanwhile answer other
// threads with no device or half-made ones, so the plug-in makes that query once on the host's
// loading thread, before any render can race another.
size_t count_devices();

} // namespace celluvia
