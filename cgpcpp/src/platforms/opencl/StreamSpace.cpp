/*
 * Packs a host stream-space value into the device record layout and copies its bytes out. The
 * static_assert ties that record's size to stream_space_device_size.
 */
#include "opencl/CommandEncoder.hpp"

#include <celluvia/state/stream_space.hpp>

#include <cstring>

namespace celluvia::opencl {

static_assert(sizeof(device::CLVA_StreamSpace) == stream_space_device_size, "OpenCL stream-space record");

void pack_stream_space(const CLVA_StreamSpace& value, uint8_t (&bytes)[stream_space_device_size])
{
    const device::CLVA_StreamSpace packed = celluvia::pack_stream_space(value);
    std::memcpy(bytes, &packed, sizeof(packed));
}

} // namespace celluvia::opencl
