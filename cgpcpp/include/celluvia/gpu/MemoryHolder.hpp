#pragma once
// One linear device buffer.

#include "celluvia/error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace celluvia {

class MemoryHolder : public std::enable_shared_from_this<MemoryHolder> {
public:
    // A new buffer owned by the holder, filled from host_data when it is not null.
    static std::shared_ptr<MemoryHolder> Make(const void* command_queue, const void* host_data, size_t length);
    // Wraps a buffer made elsewhere; the holder never frees it.
    static std::shared_ptr<MemoryHolder> Make(const void* command_queue, void* device_buffer);

    virtual size_t get_length() const = 0;
    virtual const void* get_memory() const = 0;
    virtual void* get_memory() = 0;
    virtual const void* get_pointer_to_memory() const = 0;
    virtual void* get_pointer_to_memory() = 0;
    virtual Error get_contents(void* buffer, size_t length) const = 0;
    virtual Error get_contents(std::vector<uint8_t>& buffer) const;
    virtual ~MemoryHolder() = default;
};

} // namespace celluvia
