/*
 * Exercises FastBlur in two ways: the CPU side of make_taps, and GPU renders checked against the
 * CPU reference in fast_blur_reference.hpp. Each GPU test starts with CELLUVIA_REQUIRE_QUEUE and
 * works on test::queue(). Textures go up with test::upload and come back with test::download or
 * test::contents. The two-pass references run a horizontal pass, round it to half floats, then run
 * a vertical pass, matching the half-float line texture between the kernel passes. One test binds
 * kernel_convolve2_line by hand to check a single pass in any direction.
 */
#include "processor/fast_blur.hpp"

#include "fast_blur_reference.hpp"
#include "gpu_fixture.hpp"

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/CommandEncoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace celluvia {
namespace {

using test::Image;

TEST(FastBlurTaps, FollowTheRadius)
{
    struct Case {
        float radius;
        float scale;
        size_t count;
    };
    // The cases bracket where downscaling starts: a reduced radius of 16.97 still stays at scale 1
    // with 17 taps, while 17.68 already halves to 8.84. Every downscaled case lands on 9 taps.
    const Case cases[] = {
        {0.0f, 1.0f, 1},    {1.0f, 1.0f, 1},    {24.0f, 1.0f, 17}, // r = 16.97: no downscaling
        {25.0f, 2.0f, 9},   // r = 17.68 -> 8.84
        {100.0f, 8.0f, 9},  // r = 70.71 / 8 = 8.84
    };
    for (const auto& c : cases) {
        const auto taps = FastBlur::make_taps(c.radius);
        EXPECT_EQ(taps.scale, c.scale) << c.radius;
        EXPECT_EQ(taps.weights.size(), c.count) << c.radius;
        // Offsets pair one-to-one with weights, so both lists must have the same length.
        ASSERT_EQ(taps.offsets.size(), c.count);
        // Every weight is applied twice: a pass sums to 1.
        EXPECT_NEAR(2.0f * std::accumulate(taps.weights.begin(), taps.weights.end(), 0.0f), 1.0f, 1e-6f) << c.radius;
    }

    // Radius zero gives one tap of weight 0.5 at offset 0; applied on both sides, the pair reads
    // the texel itself with total weight 1.
    auto taps = FastBlur::make_taps(0.0f);
    EXPECT_EQ(taps.weights[0], 0.5f);
    EXPECT_EQ(taps.offsets[0], 0.0f);
    // Radii 1 and √2 still take a single tap of weight 0.5, but its offset moves off the centre,
    // so each fetch mixes in some of the neighbour.
    taps = FastBlur::make_taps(1.0f);
    EXPECT_NEAR(taps.weights[0], 0.5f, 1e-6f);
    EXPECT_NEAR(taps.offsets[0], 0.1741f, 1e-4f);
    taps = FastBlur::make_taps(1.4142135f);
    EXPECT_NEAR(taps.weights[0], 0.5f, 1e-6f);
    EXPECT_NEAR(taps.offsets[0], 0.3937f, 1e-4f);

    // With the extra arguments the list is 17 taps long at radius 3, and the last weight is zero,
    // so that trailing entry adds nothing to the sum.
    taps = FastBlur::make_taps(3.0f, 17, true);
    EXPECT_EQ(taps.weights.size(), 17u);
    EXPECT_EQ(taps.weights.back(), 0.0f);
}

TEST(FastBlur, SetRadiusReplacesScaleAndTaps)
{
    CELLUVIA_REQUIRE_QUEUE();
    // Source and destination may be null here; the later test supplies them through process(src,
    // dst) instead.
    FastBlur blur(test::queue(), nullptr, nullptr, 100.0f, false, "");
    EXPECT_EQ(blur.get_options().scale, 8.0f);
    EXPECT_EQ(blur.get_options().count, 9);
    // set_radius rebuilds the options, so scale and count drop to those of make_taps(1.0f).
    blur.set_radius(1.0f);
    EXPECT_EQ(blur.get_options().scale, 1.0f);
    EXPECT_EQ(blur.get_options().count, 1);
    EXPECT_EQ(blur.get_radius()[3], 1.0f);
    ASSERT_TRUE(blur.get_options().weights);
    // The weights buffer is re-created to hold exactly count floats, here one.
    EXPECT_EQ(blur.get_options().weights->get_length(), sizeof(float));
}

TEST(FastBlur, RadiusZeroCopiesExactly)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(17, 9, 5, -2.0f, 3.0f);
    auto src = test::upload(source);
    auto dst = test::empty_texture(17, 9);
    // A temporary FastBlur renders with the textures given to its constructor.
    FastBlur(test::queue(), src, dst, 0.0f, false, "").process();
    EXPECT_EQ(test::contents(dst), source.texels);
}

TEST(FastBlur, ConstantImageStaysConstant)
{
    CELLUVIA_REQUIRE_QUEUE();
    // Full size, one halving with the pass copy, and 1/8 size with bicubic both ways; 45 x 37 is
    // not divisible by the scales, so the intermediate textures take the truncated sizes.
    for (float radius : {5.0f, 30.0f, 100.0f}) {
        auto src = test::upload(test::make_image(45, 37, 0.25f, 0.5f, 2.0f, 1.0f));
        auto dst = test::empty_texture(45, 37);
        // Built at radius zero without textures, then reconfigured, so the set_radius path is what
        // gets rendered.
        FastBlur blur(test::queue(), nullptr, nullptr, 0.0f, false, "");
        blur.set_radius(radius);
        blur.process(src, dst);
        const Image result = test::download(dst);
        const float expected[4] = {0.25f, 0.5f, 2.0f, 1.0f};
        // Texels are interleaved RGBA, so i % 4 picks the expected channel.
        for (size_t i = 0; i < result.texels.size(); ++i)
            ASSERT_NEAR(result.texels[i], expected[i % 4], 2e-3f) << "radius " << radius << " at " << i;
    }
}

// Tap pairs fall symmetrically about each texel's centre: one bright texel blurs into a spot
// centred on it, at full size and through the reduced copies of the large radii alike.
TEST(FastBlur, OneBrightTexelBlursSymmetricallyAboutItself)
{
    CELLUVIA_REQUIRE_QUEUE();
    // The bright texel sits at the exact centre, so mirrored indices stay in range: x runs 0..40
    // and 2 * 20 - x runs 40..0; y runs 0..32 and 32 - y runs 32..0.
    const size_t w = 41, h = 33, cx = 20, cy = 16;
    Image source = test::make_image(w, h, 0.0f, 0.0f, 0.0f, 1.0f);
    // Only the colour channels are lit; alpha stays 1 everywhere.
    for (size_t c = 0; c < 3; ++c) source.texels[(cy * w + cx) * 4 + c] = 100.0f;
    for (float radius : {1.0f, 6.0f, 30.0f, 100.0f}) {
        auto dst = test::empty_texture(w, h);
        FastBlur(test::queue(), test::upload(source), dst, radius, false, "").process();
        const Image result = test::download(dst);
        // Only the red channel is compared.
        auto at = [&](size_t x, size_t y) { return result.texels[(y * w + x) * 4]; };
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                ASSERT_NEAR(at(x, y), at(2 * cx - x, y), 1e-4f) << "radius " << radius << " at " << x << "," << y;
                ASSERT_NEAR(at(x, y), at(x, 2 * cy - y), 1e-4f) << "radius " << radius << " at " << x << "," << y;
                // A strict peak is required only for radii that stay at scale 1 (24 and below, per
                // the tap cases); the downscaled radii are checked for symmetry alone.
                if (radius < 24.0f && (x != cx || y != cy)) {
                    ASSERT_LT(at(x, y), at(cx, cy)) << "radius " << radius << " at " << x << "," << y;
                }
            }
    }
}

// Runs one reference pass along (dx, dy) and keeps the source's size.
Image pass_reference(const Image& source, const FastBlur::Taps& taps, float dx, float dy)
{
    return Image{source.width, source.height,
                 test::fast_blur_pass(source.texels, source.width, source.height, taps.weights, taps.offsets, dx, dy)};
}

TEST(FastBlur, MatchesTheReferenceAtFullSize)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(19, 13, 9);
    auto src = test::upload(source);
    auto dst = test::empty_texture(19, 13);
    FastBlur(test::queue(), src, dst, 6.0f, false, "").process();
    const auto taps = FastBlur::make_taps(6.0f);
    // The horizontal pass comes first, then rounding to half, then the vertical pass; doing the
    // steps in another order would not match the GPU result within 1e-4.
    Image line = pass_reference(source, taps, 1.0f, 0.0f);
    for (auto& v : line.texels) v = test::to_half_and_back(v); // the line texture is half-float
    const Image expected = pass_reference(line, taps, 0.0f, 1.0f);
    const Image result = test::download(dst);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-4f) << i;
}

TEST(FastBlur, BlursInPlace)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(12, 12, 2);
    auto texture = test::upload(source);
    // Source and destination are the same texture. The result must still equal the two-pass
    // reference of the untouched source.
    FastBlur(test::queue(), texture, texture, 3.0f, false, "").process();
    const auto taps = FastBlur::make_taps(3.0f);
    Image line = pass_reference(source, taps, 1.0f, 0.0f);
    for (auto& v : line.texels) v = test::to_half_and_back(v);
    const Image expected = pass_reference(line, taps, 0.0f, 1.0f);
    const Image result = test::download(texture);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-4f) << i;
}

// One pass straight through the kernel: along a row or a column with the direction scaling the
// offsets, and along a slant, which takes the general bilinear footprints.
TEST(FastBlur, PassMatchesTheReferenceInEveryDirection)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(19, 13, 4, -1.0f, 2.0f);
    const auto taps = FastBlur::make_taps(6.0f);
    // Taps are uploaded as plain buffers, as the kernel reads them from argument slots 2 and 3.
    auto weights = MemoryHolder::Make(test::queue(), taps.weights.data(), taps.weights.size() * sizeof(float));
    auto offsets = MemoryHolder::Make(test::queue(), taps.offsets.data(), taps.offsets.size() * sizeof(float));
    // Unit axes, axes scaled by -2 and 1.5, and a unit slant; the direction multiplies the
    // offsets.
    const float2 directions[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {-2.0f, 0.0f}, {0.0f, 1.5f}, {0.6f, 0.8f}};
    for (const float2& d : directions) {
        auto src = test::upload(source);
        auto dst = test::empty_texture(19, 13);
        Function pass(test::queue(), "kernel_convolve2_line", true, std::string());
        // Argument slots: 0 source, 1 destination, 2 weights, 3 offsets, 4 tap count, 5 direction.
        // The returned size asks for one thread per texel of the 19 x 13 image.
        pass.execute([&](CommandEncoder& encoder) {
            encoder.set(src, 0);
            encoder.set(dst, 1);
            encoder.set(weights, 2);
            encoder.set(offsets, 3);
            encoder.set(static_cast<int32_t>(taps.weights.size()), 4);
            encoder.set(d, 5);
            return CommandEncoder::Size{19, 13, 1};
        });
        // No half-float intermediate lies in this path, hence the tighter 1e-5 tolerance.
        const Image expected = pass_reference(source, taps, d[0], d[1]);
        const Image result = test::download(dst);
        for (size_t i = 0; i < result.texels.size(); ++i)
            ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-5f) << d[0] << "," << d[1] << " at " << i;
    }
}

// A radius too small to reach a neighbour puts every fetch on a texel centre: the blur copies, and
// an infinite texel stays where it is instead of turning its neighbours into no number.
TEST(FastBlur, FetchesOnTexelCentresReadNoNeighbour)
{
    CELLUVIA_REQUIRE_QUEUE();
    const auto taps = FastBlur::make_taps(1e-3f);
    // At this radius the single offset must be exactly 0, or the fetches would touch neighbours.
    ASSERT_EQ(taps.offsets, std::vector<float>{0.0f});
    Image source = test::random_image(9, 7, 3);
    for (auto& v : source.texels) v = test::to_half_and_back(v); // exact through the half line texture
    // One positive and one negative infinity, in different channels and texels.
    source.at(4, 3)[0] = std::numeric_limits<float>::infinity();
    source.at(2, 5)[1] = -std::numeric_limits<float>::infinity();
    auto dst = test::empty_texture(9, 7);
    FastBlur(test::queue(), test::upload(source), dst, 1e-3f, false, "").process();
    // Exact equality covers the infinities too, so neither spread into a neighbour.
    EXPECT_EQ(test::contents(dst), source.texels);
}

} // namespace
} // namespace celluvia
