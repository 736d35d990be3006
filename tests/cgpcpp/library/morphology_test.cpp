/*
 * Checks the dilate, erode and saturation-average kernels against CPU references with the same
 * radius and pass counts. It also checks specific behaviour: the square a single bright texel
 * spreads to, the cap of 1 after erosion, a zero-pass run that writes nothing, and a run in place.
 */
#include "celluvia/gpu/morphology.hpp"

#include "gpu_fixture.hpp"
#include "morphology_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace celluvia {
namespace {

using test::Image;

// Radius comes before passes, the same order the kernels take in their constructors.
Image dilated(const Image& source, int radius, int passes)
{
    return Image{source.width, source.height,
                 test::dilate_reference(source.texels, source.width, source.height, radius, passes)};
}

TEST(Morphology, DilateSpreadsABrightTexelToASquareAndLiftsNegatives)
{
    CELLUVIA_REQUIRE_QUEUE();
    // Every red is -0.5 except one at 0.75 in the centre, so both the spread and the lift of
    // negative values can be seen in one channel.
    Image source = test::make_image(9, 9, -0.5f, 0.0f, 0.1f, 1.0f);
    source.at(4, 4)[0] = 0.75f;
    auto src = test::upload(source);
    auto dst = test::empty_texture(9, 9);
    DilateKernel dilate(test::queue(), src, dst, 1, 1, false, "");
    dilate.process();
    const Image result = test::download(dst);
    const Image expected = dilated(source, 1, 1);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-3f) << i;
    // The 3 x 3 square around the bright texel is bright, negative red came out as 0.
    EXPECT_EQ(result.at(3, 3)[0], 0.75f);
    EXPECT_EQ(result.at(5, 5)[0], 0.75f);
    // (6, 4) lies two texels from the centre, outside the radius-1 square, so it shows the lifted
    // background rather than the spread.
    EXPECT_EQ(result.at(6, 4)[0], 0.0f);
}

TEST(Morphology, ErodeNeverExceedsOneAndMatchesTheReferenceOverPasses)
{
    CELLUVIA_REQUIRE_QUEUE();
    // Values reach 2, so the upper bound of 1 is really tested. The tolerance is wider than for
    // dilation.
    const Image source = test::random_image(12, 10, 21, 0.0f, 2.0f);
    auto src = test::upload(source);
    auto dst = test::empty_texture(12, 10);
    ErodeKernel erode(test::queue(), src, dst, 2, 2, false, "");
    erode.process();
    const Image result = test::download(dst);
    const Image expected{12, 10, test::erode_reference(source.texels, 12, 10, 2, 2)};
    for (size_t i = 0; i < result.texels.size(); ++i) {
        ASSERT_LE(result.texels[i], 1.0f);
        ASSERT_NEAR(result.texels[i], expected.texels[i], 2e-3f) << i;
    }
}

TEST(Morphology, NoPassesWritesNothingAndInPlaceWorks)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(8, 8, 4);
    auto src = test::upload(source);
    // The destination is pre-filled with 0.5 and compared exactly, so any write at all during a
    // zero-pass run fails.
    auto dst = test::upload(test::make_image(8, 8, 0.5f, 0.5f, 0.5f, 0.5f));
    DilateKernel(test::queue(), src, dst, 3, 0, false, "").process();
    for (float v : test::contents(dst)) ASSERT_EQ(v, 0.5f);

    // Source and destination are the same texture. The reference reads only the untouched host
    // copy.
    DilateKernel(test::queue(), src, src, 1, 1, false, "").process();
    const Image expected = dilated(source, 1, 1);
    const Image result = test::download(src);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-3f) << i;
}

TEST(Morphology, SaturationAverageAveragesChromaKeepsLightnessAndAlpha)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(10, 8, 33);
    auto src = test::upload(source);
    auto dst = test::empty_texture(10, 8);
    SaturationAverage(test::queue(), src, dst, 2, 1, false, "").process();
    const auto expected = test::saturation_average_reference(source.texels, 10, 8, 2, 1);
    const Image result = test::download(dst);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected[i], 2e-3f) << i;
}

} // namespace
} // namespace celluvia
