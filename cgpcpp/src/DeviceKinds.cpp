#include "celluvia/gpu/DeviceCache.hpp"

#include <cerrno>
#include <cstdlib>

namespace celluvia {

int effective_device_kind_mask(int kind_mask)
{
    // CELLUVIA_DEVICE_KINDS (a number, e.g. 6 for GPU and CPU) lets a CPU OpenCL device serve.
    const char* text = std::getenv("CELLUVIA_DEVICE_KINDS");
    if (!text || !*text) return kind_mask;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || value < 0 || value > 0xFFFF) return kind_mask;
    return static_cast<int>(value);
}

} // namespace celluvia
