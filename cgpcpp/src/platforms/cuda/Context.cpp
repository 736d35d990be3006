#include "celluvia/cuda/Context.hpp"

#include "celluvia/cuda/check.hpp"
#include "celluvia/cuda/driver.hpp"

#include <cstring>
#include <map>
#include <mutex>

CELLUVIA_CUDA_CHECK_FILE("cgpcpp/src/platforms/cuda/Context")

namespace celluvia::cuda {
namespace {

// A stream's context and device, and whether the device's limits were read.
struct StreamEntry {
    Context::DeviceRef ref;
    bool properties = false;
};

struct StreamTable {
    std::mutex mutex;
    std::map<const void*, StreamEntry> streams;
};

// Reads the device's limits into `ref`; false when the query fails, leaving one thread per block and
// no half textures.
bool read_properties(Context::DeviceRef& ref)
{
    cudaDeviceProp props;
    std::memset(&props, 0, sizeof(props));
    const cudaError_t queried = cudaGetDeviceProperties(&props, ref.device_id);
    ref.half_texture_supported = props.major > 4;
    // A failed query leaves zeros; a launch needs at least one thread per block.
    ref.max_threads_per_block = props.maxThreadsPerBlock > 0 ? static_cast<size_t>(props.maxThreadsPerBlock) : 1;
    for (int i = 0; i < 3; ++i)
        ref.max_threads_dim[i] = props.maxThreadsDim[i];
    return queried == cudaSuccess;
}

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
        device_ref_ = found->second.ref;
        // Limits a refused query left unread are asked for again by the stream's next context.
        if (!found->second.properties && read_properties(device_ref_))
            found->second = {device_ref_, true};
        return;
    }

    check_cuda_call(driver::stream_get_ctx(static_cast<CUstream>(const_cast<void*>(get_command_queue())), &device_ref_.context),
                    "cuStreamGetCtx(get_command_queue(), &device_ref_.context)", 25);
    {
        ContextScope scope(*this);
        check_cuda_call(driver::ctx_get_device(&device_ref_.device_id), "cuCtxGetDevice(&device_ref_.device_id)", 27);
        scope.pop();
    }

    const bool known = read_properties(device_ref_);
    table.streams.emplace(command_queue_, StreamEntry{device_ref_, known});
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
