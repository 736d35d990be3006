#include "celluvia/gpu/device_store.hpp"

#include "celluvia/cuda/Context.hpp"
#include "celluvia/cuda/check.hpp"
#include "celluvia/cuda/driver.hpp"

#include <memory>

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

    // Nothing of a CUDA object refers to the streams that used it.
    void take_back(const void*, const std::vector<const void*>&) override {}

private:
    cudaStream_t stream_ = nullptr;
    std::unique_ptr<Context> own_;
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

std::unique_ptr<DeviceBinding> bind_device(const void* command_queue)
{
    return std::make_unique<cuda::Binding>(command_queue);
}

} // namespace impl
} // namespace celluvia
