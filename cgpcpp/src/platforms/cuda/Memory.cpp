/*
 * Wraps a block of device memory tied to a stream's context. One constructor allocates length
 * bytes and, given host data, queues its upload on the stream. The other adopts an existing device
 * pointer and measures its length from the allocation the driver reports. Every driver call runs
 * with the holder's context made current by a ContextScope, which is popped on each way out.
 */
#include "celluvia/cuda/Memory.hpp"

#include "celluvia/cuda/check.hpp"
#include "celluvia/gpu/Backend.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/cuda/driver.hpp"

#include <cuda_runtime_api.h>

#include <stdexcept>
#include <string>

CELLUVIA_CUDA_CHECK_FILE("cgpcpp/src/platforms/cuda/Memory")

namespace celluvia::cuda {

MemoryHolder::MemoryHolder(const void* command_queue, const void* host_data, size_t length)
    : Context(command_queue), length_(length)
{
    ContextScope scope(*this);
    // A zero length is refused before cudaMalloc is called.
    if (length_ == 0) {
        scope.pop();
        throw std::runtime_error("Device memory could not be allocated with size: " + std::to_string(length_));
    }
    owns_memory = true;
    try {
        check_cuda_call(cudaMalloc((void**)&memobj_, length_), "cudaMalloc((void**)&memobj_, length_)", 26);
    } catch (const std::runtime_error& e) {
        // Told with what was asked and what the device has: larger than it, or short of memory now.
        size_t total = 0;
        size_t free = 0;
        (void)get_memory_info(total, free);
        // 10 GB asked of a device with 8 GB in total is too_large. A total of 0 from a failed
        // query skips that test, and then only cudaErrorMemoryAllocation counts as a shortage.
        const texture::refusal why = total != 0 && length_ > total            ? texture::refusal::too_large
                                     : call_result(e) == cudaErrorMemoryAllocation ? texture::refusal::shortage
                                                                                 : texture::refusal::other;
        scope.pop();
        // Shifting by 20 bits gives whole MB: 8589934592 bytes prints as 8192.
        throw texture::allocation_refused(e.what() + allocation_refusal_detail(why, "a buffer", length_, 0, 0) +
                                              " (the device has " + std::to_string(total >> 20) + " MB of memory, " +
                                              std::to_string(free >> 20) + " MB free)",
                                          why);
    }
    // Without host data, the buffer keeps whatever cudaMalloc left in it. The upload is queued on
    // the holder's stream, after earlier work there.
    if (host_data) {
        const void* p = host_data;
        try {
            check_cuda_call(cudaMemcpyAsync((void*)memobj_, p, length, cudaMemcpyHostToDevice,
                                            static_cast<cudaStream_t>(const_cast<void*>(get_command_queue()))),
                            "cudaMemcpyAsync((void*)memobj_, p, length, cudaMemcpyHostToDevice, get_command_queue())", 30);
        } catch (...) {
            // The holder is not made, so nothing else would free it.
            (void)cudaFree(reinterpret_cast<void*>(memobj_));
            memobj_ = 0;
            throw;
        }
    }
    scope.pop();
}

MemoryHolder::MemoryHolder(const void* command_queue, void* device_buffer)
    : Context(command_queue), memobj_(reinterpret_cast<CUdeviceptr>(device_buffer))
{
    ContextScope scope(*this);
    CUdeviceptr pbase = 0;
    // A pointer outside any device allocation makes the range query fail, and check_cuda_call
    // throws.
    check_cuda_call(driver::mem_get_address_range(&pbase, &length_, memobj_), "cuMemGetAddressRange (&pbase, &length_, memobj_ )", 49);
    // The query gives the whole allocation; the buffer is what lies from the pointer on.
    length_ = wrapped_length(pbase, length_, memobj_);
    scope.pop();
}

MemoryHolder::~MemoryHolder()
{
    // Making the context current can itself throw, which is caught here along with the rest.
    if (owns_memory && memobj_) {
        try {
            ContextScope scope(*this);
            (void)cudaFree(reinterpret_cast<void*>(memobj_));
            scope.pop();
        } catch (...) {
            // A destructor reports nothing.
        }
    }
}

// Copies exactly get_length() bytes, leaving the rest of a larger buffer untouched. Failures come
// back as an Error, not as an exception.
Error MemoryHolder::get_contents(void* buffer, size_t length) const
{
    if (!memobj_)
        return make_error(503, "Memory object is null");
    if (length < get_length())
        return make_error(503, "Buffer length not enough to copy memory object");
    try {
        // ContextScope takes a non-const Context, because popping writes the context handle back.
        auto& self = const_cast<MemoryHolder&>(*this);
        ContextScope scope(self);
        check_cuda_call(cudaMemcpyAsync(buffer, (const void*)memobj_, get_length(), cudaMemcpyDeviceToHost,
                                        static_cast<cudaStream_t>(const_cast<void*>(get_command_queue()))),
                        "cudaMemcpyAsync(buffer, (const void *)memobj_, get_length(), cudaMemcpyDeviceToHost, get_command_queue())", 98);
        scope.pop();
    } catch (const std::runtime_error& e) {
        return make_error(400, e.what());
    }
    return ok();
}

} // namespace celluvia::cuda

namespace celluvia::impl {

std::shared_ptr<celluvia::MemoryHolder> make_memory_holder(const void* command_queue, const void* host_data, size_t length)
{
    return std::make_shared<cuda::MemoryHolder>(command_queue, host_data, length);
}

std::shared_ptr<celluvia::MemoryHolder> wrap_memory_holder(const void* command_queue, void* device_buffer)
{
    return std::make_shared<cuda::MemoryHolder>(command_queue, device_buffer);
}

} // namespace celluvia::impl
