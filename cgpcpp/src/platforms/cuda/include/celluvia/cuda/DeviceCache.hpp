#pragma once
// The CUDA devices of the machine, each item with its own context and a pool of 16 streams.

#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/device_growth.hpp"

#include <cuda.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace celluvia {
namespace cuda {

struct device_helper {
    int32_t device_id = 0;
    cudaDeviceProp props;
};

struct gpu_command_queue_item {
    bool in_use = false;
    CUstream command_queue = nullptr;
};

struct gpu_device_item {
    std::shared_ptr<device_helper> device;
    CUcontext context = nullptr;
    std::vector<std::shared_ptr<gpu_command_queue_item>> command_queue_cache;
    std::mutex mutex;
    // Lends no stream again (what renders need failed on its context); under the mutex. Its streams
    // and context go once all are back (close_device_item).
    bool retired = false;
    // In the making: lends one stream at a time until a build on it has passed (device_growth.hpp).
    bool proving = false;

    ~gpu_device_item();
};

// Makes an item for a device ordinal: a context and 16 streams; the calling thread's current
// context is left as it was.
std::shared_ptr<gpu_device_item> make_device_item(int32_t device_id);

// Lends the item's first free stream (null when all are lent or the item is retired) and takes one
// back (false when the item does not hold it; `retire` retires the item, `newly` tells whether this
// call did); each under the item's mutex.
const void* take_free_stream(gpu_device_item& item);
bool release_stream(gpu_device_item& item, const void* stream, bool retire = false, bool* newly = nullptr);
// The streams of the item lent, none when it is retired.
size_t lent_streams(gpu_device_item& item);
// Whether the item holds the stream; whether it is retired with none of its streams lent.
bool holds_stream(gpu_device_item& item, const void* stream);
bool retired_and_idle(gpu_device_item& item);
// Destroys the item's streams and then its context; the item itself may stay (a device handle).
void close_device_item(gpu_device_item& item);

// The lines that get_device_list prints for one device.
std::string device_description(const cudaDeviceProp& props, int32_t device_id);

inline constexpr size_t streams_per_item = 16;

// Why no CUDA device can be used here ("No CUDA device: " and the runtime's reason), or an empty
// text when at least one device is present. For messages to the user.
std::string device_status();

} // namespace cuda

namespace impl {

struct gpu_device_cache {
    std::vector<std::shared_ptr<cuda::gpu_device_item>> items;
    int32_t default_index = 0;
    // Guards the growth of items against renders walking it on other threads.
    std::shared_mutex items_mutex;
    // The items made with the cache: device handles point at them, so they outlive their retirement.
    std::vector<std::shared_ptr<cuda::gpu_device_item>> listed;
    DeviceGrowth growth;
};

} // namespace impl
} // namespace celluvia
