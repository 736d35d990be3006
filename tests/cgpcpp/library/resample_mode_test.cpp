#include "celluvia/gpu/LibraryKernels.hpp"

#include "gpu_fixture.hpp"

#include <gtest/gtest.h>

namespace celluvia {
namespace {

TEST(ResampleMode, OnlyTheThreeModesHaveAName)
{
    EXPECT_EQ(ResampleKernel::kernel_name_for(CLVA_Bilinear), "kernel_bilinear");
    EXPECT_EQ(ResampleKernel::kernel_name_for(CLVA_Bicubic), "kernel_bicubic");
    EXPECT_EQ(ResampleKernel::kernel_name_for(CLVA_BoxAverage), "kernel_box_average");
    // Past the end of the name table in either direction: a clear error, no read outside it.
    for (int mode : {-1, 3, 1000}) EXPECT_THROW(ResampleKernel::kernel_name_for(mode), std::runtime_error) << mode;

    CELLUVIA_REQUIRE_QUEUE();
    auto texture = test::empty_texture(4, 4);
    EXPECT_THROW(ResampleKernel(test::queue(), texture, texture, 3, false, ""), std::runtime_error);
}

} // namespace
} // namespace celluvia
