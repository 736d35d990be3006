#pragma once
// Block and grid extents of one launch, from the work size and the device's thread limit.

#include <cstddef>
#include <cstdint>

namespace celluvia::cuda {

struct LaunchGeometry {
    uint32_t block[3];
    uint64_t grid[3];
};

// Every extent of the size must be at least 1 and the limit at least 1.
LaunchGeometry launch_geometry(size_t width, size_t height, size_t depth, size_t max_threads_per_block);

} // namespace celluvia::cuda
