#include "celluvia/gpu/device_store.hpp"

#include "celluvia/cuda/Context.hpp"
#include "celluvia/cuda/check.hpp"
#include "celluvia/cuda/driver.hpp"

#include <memory>
#include <string>
#include <mutex>

CELLUVIA_CUDA_CHECK_FILE("cgpcpp/src/platforms/cuda/DeviceStore")

namespace celluvia {

namespace cuda {
namespace {

// A stream of our own in the context of the stream a render came with. CUDA contexts tell no
// reference count, so the store's bound alone limits the contexts kept.
class Binding final : public impl::DeviceBinding {
public:
    explicit Binding(const void* command_queue)
    {
        Context resolved(command_queue);
        ContextScope scope(resolved);
        check_cuda_call(cudaStreamCreateWithFlags(&stream_, cudaStreamNonBlocking),
                        "cudaStreamCreateWithFlags(&stream_, cudaStreamNonBlocking)", __LINE__);
        scope.pop();
        own_ = std::make_unique<Context>(stream_);
    }

    ~Binding() override
    {
        if (stream_) (void)driver::stream_destroy(stream_);
    }

    const void* command_queue() const override { return stream_; }
    bool held_elsewhere() const override { return true; }

    void finish() override
    {
        ContextScope scope(*own_);
        check_cuda_call(cudaStreamSynchronize(stream_), "cudaStreamSynchronize(stream_)", __LINE__);
        scope.pop();
    }

    // Nothing of a CUDA object refers to the streams that used it; the render is not waited for.
    bool take_back(const void*, const std::vector<const void*>&) override { return false; }

private:
    cudaStream_t stream_ = nullptr;
    std::unique_ptr<Context> own_;
};

// An event recorded on the stream. Another stream's user of what the stream's work wrote waits
// until it has completed; the stream itself needs no wait, its work runs in order.
class Fence final : public impl::Fence {
public:
    explicit Fence(const void* command_queue) : impl::Fence(command_queue), context_(command_queue)
    {
        ContextScope scope(context_);
        check_cuda_call(cudaEventCreateWithFlags(&event_, cudaEventDisableTiming),
                        "cudaEventCreateWithFlags(&event_, cudaEventDisableTiming)", __LINE__);
        const cudaError_t recorded =
            cudaEventRecord(event_, static_cast<cudaStream_t>(const_cast<void*>(command_queue)));
        if (recorded != cudaSuccess) {
            (void)cudaEventDestroy(event_);
            event_ = nullptr;
        }
        check_cuda_call(recorded, "cudaEventRecord(event_, stream)", __LINE__);
        scope.pop();
    }

    ~Fence() override { settle(); }

private:
    // Both throw when the context can no longer be made current (the host destroyed it): the
    // fence has then passed, and its event went with the context.
    bool done() override
    {
        std::lock_guard hold(lock_);
        if (!event_) return true;
        ContextScope scope(context_);
        // Anything but "not ready" ends the wait: a failed stream runs nothing more.
        if (cudaEventQuery(event_) == cudaErrorNotReady) return false;
        (void)cudaEventDestroy(event_);
        event_ = nullptr;
        return true;
    }

    void release() override
    {
        std::lock_guard hold(lock_);
        if (!event_) return;
        ContextScope scope(context_);
        (void)cudaEventDestroy(event_);
        event_ = nullptr;
    }

    void block() override
    {
        std::lock_guard hold(lock_);
        if (!event_) return;
        ContextScope scope(context_);
        (void)cudaEventSynchronize(event_);
    }

    Context context_;
    std::mutex lock_;
    cudaEvent_t event_ = nullptr;
};

} // namespace
} // namespace cuda

namespace impl {

DeviceKey device_key(const void* command_queue)
{
    const cuda::Context resolved(command_queue);
    return DeviceKey{reinterpret_cast<uintptr_t>(resolved.get_command_context()),
                     static_cast<uintptr_t>(resolved.get_device_id())};
}

std::string machine_device_name(const void* command_queue)
{
    // Ordinals follow CUDA_VISIBLE_DEVICES, which processes may set apart: the bus address does not.
    const CUdevice device = cuda::Context(command_queue).get_device_id();
    char bus[32] = {0};
    if (cudaDeviceGetPCIBusId(bus, sizeof bus - 1, static_cast<int>(device)) == cudaSuccess)
        return std::string("cuda/") + bus;
    return "cuda/" + std::to_string(device);
}

std::unique_ptr<DeviceBinding> bind_device(const void* command_queue)
{
    return std::make_unique<cuda::Binding>(command_queue);
}

std::shared_ptr<Fence> fence_after(const void* command_queue) { return std::make_shared<cuda::Fence>(command_queue); }

} // namespace impl
} // namespace celluvia
