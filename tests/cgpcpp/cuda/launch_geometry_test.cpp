/*
 * Checks that launch_geometry picks, for each axis, a block size within a thread limit and a grid
 * count of blocks. A table pins exact results for chosen sizes and limits, then a sweep of sizes
 * at a limit of 1024 checks that each grid covers its axis with no block to spare.
 */
#include "celluvia/cuda/launch_geometry.hpp"

#include <gtest/gtest.h>

namespace {

// Inputs are the three sizes and the per-block thread limit; expected block and grid are listed
// per axis in the order x, y, z.
struct GeometryCase {
    size_t width, height, depth, limit;
    uint32_t block[3];
    uint64_t grid[3];
};

TEST(CudaLaunchGeometry, BlocksAndGridsFollowTheSizeAndTheThreadLimit)
{
    // Each grid count is the ceiling of size over block: 1080 / 16 = 67.5 gives 68, 65 / 8 gives
    // 9, and 33 / 4 gives 9.
    const GeometryCase cases[] = {
        // Rows take the whole thread limit, 2D squares, 3D cubes; blocks never exceed the size.
        {1920, 1, 1, 1024, {1024, 1, 1}, {2, 1, 1}},
        {1920, 1080, 1, 1024, {16, 16, 1}, {120, 68, 1}},
        {65, 65, 65, 1024, {8, 8, 8}, {9, 9, 9}},
        {8, 8, 1, 1024, {8, 8, 1}, {1, 1, 1}},
        {1, 1, 1, 1024, {1, 1, 1}, {1, 1, 1}},
        {100, 1, 1, 1024, {100, 1, 1}, {1, 1, 1}},
        {1920, 1080, 1, 512, {16, 16, 1}, {120, 68, 1}},
        {1920, 1080, 1, 256, {8, 8, 1}, {240, 135, 1}},
        {33, 33, 33, 512, {4, 4, 4}, {9, 9, 9}},
        {4096, 1, 1, 1, {1, 1, 1}, {4096, 1, 1}},
        {3, 5, 1, 1, {1, 1, 1}, {3, 5, 1}},
    };
    for (const GeometryCase& c : cases) {
        // Tags each failure with the case's sizes and limit, since the loop runs every row in a
        // single test.
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth << " limit " << c.limit);
        const auto g = celluvia::cuda::launch_geometry(c.width, c.height, c.depth, c.limit);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g.block[i], c.block[i]) << "block axis " << i;
            EXPECT_EQ(g.grid[i], c.grid[i]) << "grid axis " << i;
        }
    }
}

TEST(CudaLaunchGeometry, GridCoversEveryWorkItem)
{
    for (size_t w : {1u, 7u, 64u, 1000u, 1921u})
        for (size_t h : {1u, 3u, 1080u})
            for (size_t d : {1u, 2u, 17u}) {
                const auto g = celluvia::cuda::launch_geometry(w, h, d, 1024);
                const size_t size[3] = {w, h, d};
                for (int i = 0; i < 3; ++i) {
                    // A zero block would make both checks below meaningless, so the case stops
                    // there instead.
                    ASSERT_GE(g.block[i], 1u);
                    EXPECT_GE(g.grid[i] * g.block[i], size[i]);
                    // Together with the line above, this pins the grid to the ceiling of size over
                    // block. For example, a 1921-wide row in blocks of 1024 needs 2, because 1 *
                    // 1024 < 1921.
                    EXPECT_LT((g.grid[i] - 1) * g.block[i], size[i]);
                }
            }
}

} // namespace
