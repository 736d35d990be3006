#pragma once
// A linear block of device memory, allocated by the holder or wrapped.

#include "celluvia/cuda/Context.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"

#include <cuda.h>

namespace celluvia::cuda {

// Bytes of an allocation of `size` bytes at `base` that lie from `pointer` on.
inline size_t wrapped_length(CUdeviceptr base, size_t size, CUdeviceptr pointer)
{
    const size_t offset = static_cast<size_t>(pointer - base);
    return offset < size ? size - offset : 0;
}

struct MemoryHolder final : celluvia::MemoryHolder, Context {
    MemoryHolder(const void* command_queue, const void* host_data, size_t length);
    MemoryHolder(const void* command_queue, void* device_buffer);
    ~MemoryHolder() override;

    size_t get_length() const override { return length_; }
    const void* get_memory() const override { return reinterpret_cast<const void*>(memobj_); }
    void* get_memory() override { return reinterpret_cast<void*>(memobj_); }
    const void* get_pointer_to_memory() const override { return memobj_ ? &memobj_ : nullptr; }
    void* get_pointer_to_memory() override { return memobj_ ? &memobj_ : nullptr; }
    Error get_contents(void* buffer, size_t length) const override;
    using celluvia::MemoryHolder::get_contents;

    CUdeviceptr memobj_ = 0;
    size_t length_ = 0;
    bool owns_memory = false;
};

} // namespace celluvia::cuda
