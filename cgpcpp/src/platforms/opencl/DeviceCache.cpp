#include "opencl/Context.hpp"
#include "opencl/clHelper.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/device_growth.hpp"
#include "celluvia/log.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace celluvia {
namespace opencl {

struct gpu_command_queue_item {
    bool in_use = false;
    cl_command_queue command_queue = nullptr;
    ~gpu_command_queue_item()
    {
        if (command_queue) clReleaseCommandQueue(command_queue);
    }
};

namespace {

// A driver short of resources now, not a device that cannot serve: the device is opened later.
struct item_refused : device_error {
    using device_error::device_error;
};

[[noreturn]] void throw_refused(cl_int code, const std::string& text, const std::string& summary)
{
    if (clHelper::want_of_resources(code)) throw item_refused(text, summary);
    throw device_error(text, summary);
}

} // namespace

struct gpu_device_item {
    explicit gpu_device_item(const std::shared_ptr<clHelper::Device>& dev) : device(dev)
    {
        cl_int result = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &device->clDeviceID, nullptr, nullptr, &result);
        if (result != CL_SUCCESS || !context) {
            context = nullptr;
            throw_refused(result, "Unable to create new OpenCL context for device: " + device->name +
                                   clHelper::named(device->clDeviceID),
                               "its context cannot be made (error " + std::to_string(result) + ")");
        }
        try {
            for (int i = 0; i < 16; ++i) {
                cl_command_queue queue = clCreateCommandQueue(context, device->clDeviceID, 0, &result);
                // A driver short of resources now: the queues made serve, the pool grows when they are lent.
                if ((result != CL_SUCCESS || !queue) && !command_queue_cache.empty()) break;
                if (result != CL_SUCCESS || !queue)
                    throw_refused(result, "Unable to create new OpenCL command queue for device: " + device->name +
                                           clHelper::named(device->clDeviceID),
                                       "its command queues cannot be made (error " + std::to_string(result) + ")");
                auto entry = std::make_shared<gpu_command_queue_item>();
                entry->command_queue = queue;
                command_queue_cache.push_back(std::move(entry));
            }
        } catch (...) {
            command_queue_cache.clear();
            clReleaseContext(context);
            throw;
        }
    }

    ~gpu_device_item()
    {
        // Queues belong to the context: they go first.
        command_queue_cache.clear();
        if (context) clReleaseContext(context);
    }

    // The first free queue, marked in use; null when every queue is lent or the item is retired. An
    // item in the making lends one queue at a time, until a build on it has passed.
    cl_command_queue take()
    {
        std::lock_guard lock(mutex);
        if (retired) return nullptr;
        if (proving)
            for (const auto& entry : command_queue_cache)
                if (entry->in_use) return nullptr;
        for (auto& entry : command_queue_cache) {
            if (!entry->in_use) {
                entry->in_use = true;
                return entry->command_queue;
            }
        }
        return nullptr;
    }

    // Whether the item held the queue; `retire` lends none of its queues again, and `newly` tells
    // whether this call retired it.
    bool give_back(const void* queue, bool retire = false, bool* newly = nullptr)
    {
        std::lock_guard lock(mutex);
        bool held = false;
        for (auto& entry : command_queue_cache) {
            if (entry->command_queue == queue) {
                entry->in_use = false;
                held = true;
            }
        }
        if (newly) *newly = held && retire && !retired;
        if (held && retire) retired = true;
        return held;
    }

    size_t lent()
    {
        std::lock_guard lock(mutex);
        size_t count = 0;
        for (const auto& entry : command_queue_cache) count += entry->in_use ? 1 : 0;
        return count;
    }

    bool is_retired()
    {
        std::lock_guard lock(mutex);
        return retired;
    }

    bool holds(const void* queue)
    {
        std::lock_guard lock(mutex);
        for (const auto& entry : command_queue_cache)
            if (entry->command_queue == queue) return true;
        return false;
    }

    bool is_proving()
    {
        std::lock_guard lock(mutex);
        return proving;
    }

    // Retires the item if it is in the making, its queue still lent; whether this call did.
    bool retire_if_proving()
    {
        std::lock_guard lock(mutex);
        if (!proving || retired) return false;
        retired = true;
        return true;
    }

    // Whether it was in the making.
    bool proved()
    {
        std::lock_guard lock(mutex);
        return std::exchange(proving, false);
    }

    std::shared_ptr<clHelper::Device> device;
    cl_context context = nullptr;
    std::vector<std::shared_ptr<gpu_command_queue_item>> command_queue_cache;
    std::mutex mutex;
    bool retired = false;
    bool proving = false; // in the making: see celluvia/gpu/device_growth.hpp
};

namespace {

int device_kind(const clHelper::Device* device)
{
    if (!device || !device->clDeviceID) return device_kind_other;
    cl_device_type type = 0;
    if (clGetDeviceInfo(device->clDeviceID, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS)
        return device_kind_other;
    return device_kind_of_opencl_type(type);
}

} // namespace
} // namespace opencl

namespace impl {

struct gpu_device_cache {
    // Renders on other threads walk the list while one of them may append: every use of the list
    // takes items_mutex, and never while an item's own mutex is held.
    std::vector<std::shared_ptr<opencl::gpu_device_item>> snapshot() const
    {
        std::lock_guard lock(items_mutex);
        return items;
    }

    void append(const std::shared_ptr<opencl::gpu_device_item>& item)
    {
        std::lock_guard lock(items_mutex);
        items.push_back(item);
    }

    // Drops a retired item once none of its queues is lent: its context goes.
    void drop_if_idle(const std::shared_ptr<opencl::gpu_device_item>& item)
    {
        if (!item->is_retired() || item->lent() != 0) return;
        std::lock_guard lock(items_mutex);
        std::erase(items, item);
    }

    std::vector<std::shared_ptr<opencl::gpu_device_item>> items;
    std::vector<std::shared_ptr<clHelper::Device>> devices;
    DeviceGrowth growth;
    // Devices left out when the cache was made, with why.
    std::vector<std::pair<std::shared_ptr<clHelper::Device>, std::string>> unopened;
    mutable std::mutex items_mutex;
};

} // namespace impl

gpu_device_cache::gpu_device_cache() : impl_(std::make_shared<impl::gpu_device_cache>())
{
    // A device that cannot be opened (a stale driver's) costs itself only: it is neither listed nor
    // lent, and the others serve.
    for (const auto& device : clHelper::GetAllDevices()) {
        try {
            impl_->items.push_back(std::make_shared<opencl::gpu_device_item>(device));
            impl_->devices.push_back(device);
        } catch (const opencl::item_refused& e) {
            // A passing shortage: the device stays, and its first render asks for its item again.
            log_error(true, "OpenCL device not opened yet: %s", e.what());
            impl_->devices.push_back(device);
        } catch (const device_error& e) {
            log_error(true, "OpenCL device left out: %s", e.what());
            impl_->unopened.emplace_back(device, e.summary());
        }
    }
}

gpu_device_cache::~gpu_device_cache()
{
    if (impl_) impl_->devices.clear();
}

std::vector<const void*> gpu_device_cache::get_device_list(int kind_mask)
{
    std::vector<const void*> result;
    for (const auto& device : impl_->devices)
        if (opencl::device_kind(device.get()) & kind_mask) result.push_back(device.get());
    return result;
}

std::vector<std::string> gpu_device_cache::unopened_devices(int kind_mask) const
{
    std::vector<std::string> result;
    for (const auto& [device, why] : impl_->unopened)
        if (opencl::device_kind(device.get()) & kind_mask)
            result.push_back(clHelper::describe(device->clDeviceID) + ": " + why);
    return result;
}

std::string describe_device(const void* device)
{
    return device ? clHelper::describe(static_cast<const clHelper::Device*>(device)->clDeviceID)
                  : device_naming(std::nullopt, std::nullopt);
}

size_t count_devices()
{
    cl_uint platforms = 0;
    if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0) return 0;
    std::vector<cl_platform_id> ids(platforms);
    if (clGetPlatformIDs(platforms, ids.data(), nullptr) != CL_SUCCESS) return 0;
    size_t count = 0;
    for (cl_platform_id id : ids) {
        cl_uint devices = 0;
        if (clGetDeviceIDs(id, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) == CL_SUCCESS) count += devices;
    }
    return count;
}

std::vector<const void*> gpu_device_cache::get_device_list() { return get_device_list(device_kind_gpu | device_kind_cpu); }

const void* gpu_device_cache::get_device(uint64_t device_id)
{
    for (const auto& item : impl_->snapshot())
        if (reinterpret_cast<uint64_t>(item->device->clDeviceID) == device_id) return item->device.get();
    return nullptr;
}

const void* gpu_device_cache::get_default_device()
{
    auto items = impl_->snapshot();
    return items.empty() ? nullptr : items.back()->device.get();
}

const void* gpu_device_cache::get_command_queue(uint64_t device_id)
{
    const auto of_device = [device_id](const clHelper::Device& device) {
        return device.clDeviceID && reinterpret_cast<uint64_t>(device.clDeviceID) == device_id;
    };
    const auto device =
        std::find_if(impl_->devices.begin(), impl_->devices.end(), [&](const auto& d) { return d && of_device(*d); });
    if (device == impl_->devices.end()) return nullptr;
    impl_->growth.check_rest(device_id);
    for (;;) {
        size_t lent = 0;
        for (const auto& item : impl_->snapshot()) {
            if (!of_device(*item->device)) continue;
            if (cl_command_queue queue = item->take()) return queue;
            if (!item->is_retired()) lent += item->lent();
        }
        if (impl_->growth.begin(device_id, lent)) break;
    }
    // Made outside the list lock: creating a context and 16 queues takes a while. Every queue of
    // the device is lent, so a driver refusing more now costs no device: one coming back serves.
    std::shared_ptr<opencl::gpu_device_item> item;
    try {
        item = std::make_shared<opencl::gpu_device_item>(*device);
    } catch (const device_error& e) {
        impl_->growth.refused(device_id, e.summary());
        throw device_busy(e.summary());
    } catch (...) {
        // Others asking meanwhile wait for this one's end.
        impl_->growth.refused(device_id, "its context cannot be made");
        throw;
    }
    item->proving = true;
    impl_->growth.made(device_id, item.get());
    cl_command_queue queue = item->take();
    impl_->append(item);
    return queue;
}

const void* gpu_device_cache::get_default_command_queue()
{
    auto items = impl_->snapshot();
    if (items.empty()) return nullptr;
    return get_command_queue(reinterpret_cast<uint64_t>(items.back()->device->clDeviceID));
}

void gpu_device_cache::return_command_queue(const void* command_queue)
{
    for (const auto& item : impl_->snapshot()) {
        if (!item->give_back(command_queue)) continue;
        impl_->drop_if_idle(item);
        return;
    }
}

void gpu_device_cache::retire_command_queue(const void* command_queue, const std::string& why, bool passing)
{
    for (const auto& item : impl_->snapshot()) {
        bool newly = false;
        // Refused for want of resources on a context in service: it stays, and renders on it build on.
        const bool in_service = passing && !item->is_proving();
        if (!item->give_back(command_queue, !in_service, &newly)) continue;
        if (in_service) {
            impl_->growth.build_failed(reinterpret_cast<uint64_t>(item->device->clDeviceID), item.get(), true, why);
            return;
        }
        // Renders that met the same failure on the context count it once.
        if (newly)
            impl_->growth.build_failed(reinterpret_cast<uint64_t>(item->device->clDeviceID), item.get(), passing, why);
        impl_->drop_if_idle(item);
        return;
    }
}

bool gpu_device_cache::command_queue_built(const void* command_queue)
{
    for (const auto& item : impl_->snapshot()) {
        if (!item->holds(command_queue)) continue;
        const bool was_proving = item->proved();
        impl_->growth.built(reinterpret_cast<uint64_t>(item->device->clDeviceID), item.get());
        return was_proving;
    }
    return false;
}

bool gpu_device_cache::command_queue_unproved(const void* command_queue, const std::string& why)
{
    for (const auto& item : impl_->snapshot()) {
        if (!item->holds(command_queue)) continue;
        if (!item->retire_if_proving()) return false;
        impl_->growth.build_failed(reinterpret_cast<uint64_t>(item->device->clDeviceID), item.get(), false, why);
        return true;
    }
    return false;
}

} // namespace celluvia
