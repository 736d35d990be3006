#pragma once
// A CUDA stream resolved into its context, device and the device limits the back end needs.

#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstddef>

namespace celluvia::cuda {

class Context {
public:
    explicit Context(const void* command_queue);

    const void* get_command_queue() const { return command_queue_; }
    CUcontext get_command_context() const { return device_ref_.context; }

    // Make the stream's context current on the calling thread, and undo it.
    void push();
    void pop();

    bool supports_half_textures() const { return device_ref_.half_texture_supported; }
    size_t get_max_threads_per_block() const { return device_ref_.max_threads_per_block; }
    CUdevice get_device_id() const { return device_ref_.device_id; }

    cudaError_t get_device_properties(cudaDeviceProp& props) const;
    // Free first, total second, as the runtime gives them; the current context picks the device.
    cudaError_t get_memory_info(size_t& total, size_t& free) const;

    struct DeviceRef {
        CUcontext context = nullptr;
        CUdevice device_id = 0;
        bool half_texture_supported = false;
        size_t max_threads_per_block = 0;
        int max_threads_dim[3] = {0, 0, 0};
    };

private:
    const void* command_queue_;
    DeviceRef device_ref_;
};

// Pushes a context for the lifetime of a scope. pop() ends it and reports a failing pop; a scope
// left by an exception pops silently, so the thread's current context is restored either way.
class ContextScope {
public:
    explicit ContextScope(Context& context) : context_(context) { context_.push(); }
    ~ContextScope();
    void pop();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    Context& context_;
    bool active_ = true;
};

// The number of streams the process has resolved (for tests).
size_t resolved_stream_count();

} // namespace celluvia::cuda
