#include "celluvia/gpu/device_store.hpp"
#include "opencl/Context.hpp"
#include "opencl/LiveObjects.hpp"
#include "opencl/clHelper.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/DeviceKinds.hpp"
#include "celluvia/gpu/frame_stop.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace celluvia {

namespace opencl {

namespace {

struct LiveObjects {
    std::mutex lock;
    std::unordered_map<cl_context, size_t> counts;
};

LiveObjects& live_objects()
{
    // Never destroyed: holders may be released at exit after static destruction began.
    static auto* live = new LiveObjects();
    return *live;
}

cl_uint context_references(cl_context context)
{
    cl_uint references = 0;
    if (clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(references), &references, nullptr) != CL_SUCCESS)
        return 0;
    return references;
}

// Whether the runtime counts the objects made in a context among the context's references: read
// once per device on a context of our own, which no other thread can disturb.
bool counts_child_references(cl_device_id device)
{
    static std::mutex lock;
    static std::unordered_map<cl_device_id, bool> known;
    std::lock_guard hold(lock);
    if (const auto found = known.find(device); found != known.end()) return found->second;
    cl_int result = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
    if (result != CL_SUCCESS || !context) return false;
    const cl_uint before = context_references(context);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &result);
    const cl_uint after = context_references(context);
    if (queue) clReleaseCommandQueue(queue);
    clReleaseContext(context);
    const bool counts = result == CL_SUCCESS && before != 0 && after == before + 1;
    known.emplace(device, counts);
    return counts;
}

// A retained context, a queue of our own on it, and what of the context's references is ours.
class Binding final : public impl::DeviceBinding {
public:
    explicit Binding(const void* command_queue)
    {
        const Context resolved(command_queue);
        context_ = resolved.get_command_context();
        device_ = resolved.get_device();
        // Refusals here pass (a driver short of resources): they cost the render, never the device.
        if (const cl_int retained = clRetainContext(context_); retained != CL_SUCCESS)
            throw std::runtime_error("Unable to get OpenCL context (error " + std::to_string(retained) + ")" +
                                     clHelper::named(device_));
        cl_int result = CL_SUCCESS;
        queue_ = clCreateCommandQueue(context_, device_, 0, &result);
        if (result != CL_SUCCESS || !queue_) {
            clReleaseContext(context_);
            throw std::runtime_error("Unable to create new OpenCL command queue for device: error " +
                                     std::to_string(result) + clHelper::named(device_));
        }
        // Without counted child references nobody's release can be seen: the entry then only goes
        // by the store's bound.
        child_references_ = counts_child_references(device_);
    }

    ~Binding() override
    {
        clFinish(queue_);
        clReleaseCommandQueue(queue_);
        clReleaseContext(context_);
    }

    const void* command_queue() const override { return queue_; }

    bool held_elsewhere() const override
    {
        if (!child_references_) return true;
        const cl_uint references = context_references(context_);
        if (references == 0) return true;
        // Our retain, our queue, and every image, buffer and program we made there.
        const size_t ours = 2 + counted_objects(context_);
        return references > ours;
    }

    void finish() override { clFinish(queue_); }

    bool take_back(const void* render_queue, const std::vector<const void*>& memory) override
    {
        // Queues of one context are not ordered with each other: our queue waits for a marker after
        // the render's work, which must have been sent to the device.
        const auto render = static_cast<cl_command_queue>(const_cast<void*>(render_queue));
        cl_event rendered = nullptr;
        // Refused (this marker, or the migrate below): the render's queue itself is waited for, so
        // that the fences on it need not keep it. One that cannot even be waited for keeps them
        // until they are seen to have passed.
        if (clEnqueueMarkerWithWaitList(render, 0, nullptr, &rendered) != CL_SUCCESS)
            return clFinish(render) == CL_SUCCESS;
        clFlush(render);
        std::vector<cl_mem> objects;
        for (const void* m : memory) objects.push_back(static_cast<cl_mem>(const_cast<void*>(m)));
        const cl_int result =
            objects.empty()
                ? clEnqueueMarkerWithWaitList(queue_, 1, &rendered, nullptr)
                : clEnqueueMigrateMemObjects(queue_, static_cast<cl_uint>(objects.size()), objects.data(), 0, 1,
                                             &rendered, nullptr);
        clReleaseEvent(rendered);
        if (result == CL_SUCCESS && clFinish(queue_) == CL_SUCCESS) return true;
        return clFinish(render) == CL_SUCCESS;
    }

private:
    cl_context context_ = nullptr;
    cl_device_id device_ = nullptr;
    cl_command_queue queue_ = nullptr;
    bool child_references_ = false;
};

// A marker on the queue. It keeps the queue until it has passed or is settled.
class Fence final : public impl::Fence {
public:
    explicit Fence(const void* command_queue) : impl::Fence(command_queue)
    {
        const auto queue = static_cast<cl_command_queue>(const_cast<void*>(command_queue));
        const cl_int result = clEnqueueMarkerWithWaitList(queue, 0, nullptr, &event_);
        if (result != CL_SUCCESS || !event_)
            throw std::runtime_error("Unable to enqueue OpenCL marker: " + std::to_string(result) +
                                     clHelper::named(Context(command_queue).get_device()));
    }

    ~Fence() override { settle(); }

private:
    bool done() override
    {
        std::lock_guard hold(lock_);
        if (!event_) return true;
        cl_int status = CL_QUEUED;
        if (clGetEventInfo(event_, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr) != CL_SUCCESS)
            return false;
        // A failed command (a negative status) has ended too.
        if (status > CL_COMPLETE) return false;
        clReleaseEvent(event_);
        event_ = nullptr;
        return true;
    }

    void release() override
    {
        std::lock_guard hold(lock_);
        if (event_) clReleaseEvent(event_);
        event_ = nullptr;
    }

    // Flushes the queue, so a marker never sent to the device is waited for too; then the memory
    // released on the context, which the driver gives back a moment after the work using it ended.
    void block() override
    {
        {
            std::lock_guard hold(lock_);
            if (event_) clWaitForEvents(1, &event_);
        }
        cl_context context = nullptr;
        const auto command_queue = static_cast<cl_command_queue>(const_cast<void*>(queue()));
        if (clGetCommandQueueInfo(command_queue, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr) == CL_SUCCESS)
            wait_for_released_memory(context);
    }

    std::mutex lock_;
    cl_event event_ = nullptr;
};

// Memory the plug-in released that the driver has not destroyed yet, by context: the driver keeps
// it while work queued before still uses it, and gives it back a moment after that work has ended.
struct ReleasedMemory {
    std::mutex lock;
    std::condition_variable back;
    std::unordered_map<cl_context, size_t> held;
};

ReleasedMemory& released_memory()
{
    static auto* released = new ReleasedMemory();
    return *released;
}

void CL_CALLBACK memory_back(cl_mem, void* context)
{
    ReleasedMemory& released = released_memory();
    {
        std::lock_guard hold(released.lock);
        const auto found = released.held.find(static_cast<cl_context>(context));
        if (found != released.held.end() && --found->second == 0)
            released.held.erase(found);
    }
    released.back.notify_all();
}

} // namespace

void count_object(cl_context context, int change)
{
    if (!context) return;
    LiveObjects& live = live_objects();
    std::lock_guard hold(live.lock);
    size_t& count = live.counts[context];
    if (change < 0 && count == 0) return;
    count = change < 0 ? count - 1 : count + 1;
    if (count == 0) live.counts.erase(context);
}

size_t counted_objects(cl_context context)
{
    LiveObjects& live = live_objects();
    std::lock_guard hold(live.lock);
    const auto found = live.counts.find(context);
    return found == live.counts.end() ? 0 : found->second;
}

void release_memory(cl_context context, cl_mem memory)
{
    // Counted once the callback is set: it runs only after the release below.
    if (context && clSetMemObjectDestructorCallback(memory, memory_back, context) == CL_SUCCESS) {
        ReleasedMemory& released = released_memory();
        std::lock_guard hold(released.lock);
        ++released.held[context];
    }
    clReleaseMemObject(memory);
}

void wait_for_released_memory(cl_context context)
{
    // Past the limit what is still held is in use.
    constexpr auto limit = std::chrono::milliseconds(250);
    ReleasedMemory& released = released_memory();
    std::unique_lock hold(released.lock);
    try {
        frame_stop::wait_until(released.back, hold, std::chrono::steady_clock::now() + limit,
                               [&] { return !released.held.contains(context); });
    } catch (const frame_stop::stopped&) {
        // The frame stops at its next check; the memory is of no use to it.
    }
}

} // namespace opencl

namespace impl {

DeviceKey device_key(const void* command_queue)
{
    const opencl::Context resolved(command_queue);
    return DeviceKey{reinterpret_cast<uintptr_t>(resolved.get_command_context()),
                     reinterpret_cast<uintptr_t>(resolved.get_device())};
}

std::string machine_device_name(const void* command_queue)
{
    // Handles differ from process to process: the platform, the device's place in it and its name do not.
    const cl_device_id device = opencl::Context(command_queue).get_device();
    const auto text = [](auto object, cl_uint what, auto query) {
        return opencl_info_text(object, what, query).value_or(std::string());
    };
    cl_platform_id platform = nullptr;
    if (clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof platform, &platform, nullptr) != CL_SUCCESS)
        throw std::runtime_error("the device's platform cannot be read");
    cl_uint count = 0;
    std::vector<cl_device_id> devices;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) == CL_SUCCESS && count > 0) {
        devices.resize(count);
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr) != CL_SUCCESS)
            devices.clear();
    }
    const auto place = std::find(devices.begin(), devices.end(), device) - devices.begin();
    return text(platform, CL_PLATFORM_NAME, clGetPlatformInfo) + "/" + std::to_string(place) + "/" +
           text(device, CL_DEVICE_NAME, clGetDeviceInfo);
}

std::unique_ptr<DeviceBinding> bind_device(const void* command_queue)
{
    return std::make_unique<opencl::Binding>(command_queue);
}

std::shared_ptr<Fence> fence_after(const void* command_queue) { return std::make_shared<opencl::Fence>(command_queue); }

} // namespace impl
} // namespace celluvia
