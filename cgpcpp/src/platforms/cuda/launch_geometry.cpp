/*
 * Picks a block shape from the device's thread limit, trims it to the work size and covers the
 * work with whole blocks per axis.
 */
#include "celluvia/cuda/launch_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace celluvia::cuda {

LaunchGeometry launch_geometry(size_t width, size_t height, size_t depth, size_t max_threads_per_block)
{
    const size_t max = max_threads_per_block;
    // Square blocks in 2D, cubes in 3D, rows in 1D.
    const float exponent = height == 1 ? 1.0f : depth == 1 ? 0.5f : 0.33333334f;
    const float p = std::pow(static_cast<float>(max), exponent);
    // n becomes the smallest power of two above (p-1)/2: limit 1024 in 2D gives p 32, v 15, n 16;
    // in 3D p is about 10.08, v 4, n 8.
    int32_t v = static_cast<int32_t>((p - 1.0f) * 0.5f);
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    uint32_t n = static_cast<uint32_t>(v) + 1;

    LaunchGeometry g{};
    if (depth == 1) {
        g.block[2] = 1;
        if (n * n > max)
            n = static_cast<uint32_t>(max >> 5);
    } else {
        g.block[2] = n;
    }
    g.block[0] = n;
    g.block[1] = n;
    if (height == 1) {
        g.block[0] = static_cast<uint32_t>(max);
        g.block[1] = 1;
    }

    const size_t size[3] = {width, height, depth};
    for (int i = 0; i < 3; ++i) {
        g.block[i] = static_cast<uint32_t>(std::min<uint64_t>(g.block[i], size[i]));
        // Rounds up: width 100 with block 16 needs 7 blocks.
        g.grid[i] = (static_cast<uint64_t>(size[i]) + g.block[i] - 1) / g.block[i];
    }
    return g;
}

} // namespace celluvia::cuda
