#include "celluvia/cuda/Context.hpp"

#include "celluvia/cuda/check.hpp"
#include "celluvia/cuda/driver.hpp"

#include <cstring>
#include <map>
#include <mutex>

CELLUVIA_CUDA_CHECK_FILE("cgpcpp/src/platforms/cuda/Context")

namespace celluvia::cuda {
namespace {

struct StreamTable {
    std::mutex mutex;
    std::map<const void*, Context::DeviceRef> streams;
};

StreamTable& stream_table()
{
    static StreamTable table;
    return table;
}

} // namespace

Context::Context(const void* command_queue) : command_queue_(command_queue)
{
    StreamTable& table = stream_table();
    std::lock_guard lock(table.mutex);
    if (auto found = table.streams.find(command_queue_); found != table.streams.end()) {
        device_ref_ = found->second;
        return;
    }

    check_cuda_call(driver::stream_get_ctx(static_cast<CUstream>(const_cast<void*>(get_command_queue())), &device_ref_.context),
                    "cuStreamGetCtx(get_command_queue(), &device_ref_.context)", 25);
    {
        ContextScope scope(*this);
        check_cuda_call(driver::ctx_get_device(&device_ref_.device_id), "cuCtxGetDevice(&device_ref_.device_id)", 27);
        scope.pop();
    }

    cudaDeviceProp props;
    std::memset(&props, 0, sizeof(props));
    const cudaError_t queried = cudaGetDeviceProperties(&props, device_ref_.device_id);
    device_ref_.half_texture_supported = props.major > 4;
    // A failed query leaves zeros; a launch needs at least one thread per block.
    device_ref_.max_threads_per_block = props.maxThreadsPerBlock > 0 ? static_cast<size_t>(props.maxThreadsPerBlock) : 1;
    for (int i = 0; i < 3; ++i)
        device_ref_.max_threads_dim[i] = props.maxThreadsDim[i];

    // What a refused query left is this context's alone: the next one of the stream asks again.
    if (queried == cudaSuccess)
        table.streams.emplace(command_queue_, device_ref_);
}

void Context::push()
{
    check_cuda_call(driver::ctx_push_current(get_command_context()), "cuCtxPushCurrent(get_command_context())", 58);
}

void Context::pop()
{
    check_cuda_call(driver::ctx_pop_current(&(device_ref_.context)), "cuCtxPopCurrent(&(device_ref_.context))", 62);
}

cudaError_t Context::get_device_properties(cudaDeviceProp& props) const
{
    return cudaGetDeviceProperties(&props, device_ref_.device_id);
}

cudaError_t Context::get_memory_info(size_t& total, size_t& free) const
{
    return cudaMemGetInfo(&free, &total);
}

ContextScope::~ContextScope()
{
    if (active_) {
        CUcontext popped = nullptr;
        (void)driver::ctx_pop_current(&popped);
    }
}

void ContextScope::pop()
{
    active_ = false;
    context_.pop();
}

size_t resolved_stream_count()
{
    StreamTable& table = stream_table();
    std::lock_guard lock(table.mutex);
    return table.streams.size();
}

} // namespace celluvia::cuda
