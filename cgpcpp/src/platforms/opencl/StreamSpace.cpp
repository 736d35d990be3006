#include "opencl/CommandEncoder.hpp"

#include <stdexcept>

namespace celluvia::opencl {

void pack_stream_space(const CLVA_StreamSpace&, uint8_t (&)[stream_space_device_size])
{
    throw std::runtime_error("The stream-space record is not available in this build");
}

} // namespace celluvia::opencl
