/*
 * Checks the edge-detection GPU code against CPU reference functions in three ways: the derivative
 * kernel alone, the whole EdgesDetector over several option sets and destination sizes, and a
 * synthetic step where the expected response needs no reference. Every test first requires an
 * OpenCL queue, uploads host texels, runs process and reads the result back through the fixture,
 * which drains the queue before reading.
 */
#include "celluvia/gpu/edges.hpp"

#include "edges_reference.hpp"
#include "gpu_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace celluvia {
namespace {

using test::Image;

TEST(Edges, DerivativeMatchesTheReference)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(11, 9, 17, 0.0f, 1.2f);
    auto src = test::upload(source);
    auto dst = test::empty_texture(11, 9);
    Kernel derivative(test::queue(), "kernel_derivative_edges", src, dst, false, "");
    // The hook puts 1.5 and 0.7 in argument slots 2 and 3, the same two values the reference takes
    // last, so swapped slots would show up as mismatches.
    derivative.encode_hook = [](CommandEncoder& encoder) {
        encoder.set(1.5f, 2);
        encoder.set(0.7f, 3);
        return CommandEncoder::Size{};
    };
    derivative.process();
    const Image result = test::download(dst);
    const auto expected = test::derivative_edges_reference(source.texels, 11, 9, 1.5f, 0.7f);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected[i], 1e-4f) << i;
}

// The whole detector: pre-blur, derivative, post-blur and the copy into a destination of another
// size, for options that blur at full size, at half size (radius 25 and more) or not after.
TEST(Edges, DetectorMatchesTheWholeSequence)
{
    CELLUVIA_REQUIRE_QUEUE();
    // The random base stays in [0, 0.3). The brighter right part from column 22 and the 1.5 square
    // at columns 8..12, rows 9..13 give strong vertical and closed edges; alpha stays random.
    Image source = test::random_image(40, 28, 5, 0.0f, 0.3f);
    for (size_t y = 0; y < 28; ++y)
        for (size_t x = 22; x < 40; ++x) std::fill(source.at(x, y), source.at(x, y) + 3, 0.9f);
    for (size_t y = 9; y < 14; ++y)
        for (size_t x = 8; x < 13; ++x) std::fill(source.at(x, y), source.at(x, y) + 3, 1.5f);
    struct Case {
        EdgesDetector::Options options;
        size_t width, height;
    };
    // The last case writes to a 23 x 17 destination, smaller than the 40 x 28 source, so the final
    // copy must resample.
    const Case cases[] = {
        {{1.0f, 2.0f, 3.0f, 4.0f}, 40, 28},
        {{0.75f, 5.0f, 4.0f, 2.0f}, 40, 28},
        {{0.0f, 0.0f, 1.5f, 6.0f}, 40, 28},
        {{1.0f, 26.0f, 2.0f, 8.0f}, 40, 28},
        {{0.9f, 1.5f, 2.0f, 3.0f}, 23, 17},
    };
    // One upload serves every case, and the reference always starts from the host texels, so each
    // case is compared on the same input.
    auto src = test::upload(source);
    for (const Case& c : cases) {
        auto dst = test::empty_texture(c.width, c.height);
        EdgesDetector(test::queue(), c.options, src, dst, false, "").process();
        const auto result = test::contents(dst);
        const auto expected = test::edges_reference(source.texels, 40, 28, c.options, c.width, c.height);
        ASSERT_EQ(result.size(), expected.size());
        // The maximum is taken over the expected values, so a reference that finds no edges fails
        // the check at the end rather than passing with trivial zeros.
        float strongest = 0.0f;
        for (size_t i = 0; i < result.size(); ++i) {
            ASSERT_NEAR(result[i], expected[i], 1e-3f) << "pre-blur " << c.options.pre_blur << " post-blur "
                                                       << c.options.post_blur << " at " << i;
            strongest = std::max(strongest, expected[i]);
        }
        EXPECT_GT(strongest, 0.1f) << "edges found at all, pre-blur " << c.options.pre_blur;
    }
}

TEST(Edges, DetectorFindsAVerticalStepAndNothingElse)
{
    CELLUVIA_REQUIRE_QUEUE();
    // Black left half and white from column 24, with identical rows, so any vertical derivative in
    // channel 1 must be zero.
    Image step = test::make_image(48, 32, 0.0f, 0.0f, 0.0f, 1.0f);
    for (size_t y = 0; y < 32; ++y)
        for (size_t x = 24; x < 48; ++x) std::fill(step.at(x, y), step.at(x, y) + 3, 1.0f);
    auto src = test::upload(step);
    auto dst = test::empty_texture(48, 32);
    EdgesDetector detector(test::queue(), EdgesDetector::Options{1.0f, 0.0f, 1.0f, 4.0f}, src, dst, false, "");
    detector.process();
    const Image result = test::download(dst);
    float strongest = 0.0f;
    for (size_t y = 0; y < 32; ++y)
        for (size_t x = 0; x < 48; ++x) {
            const float* e = result.at(x, y);
            ASSERT_NEAR(e[1], 0.0f, 1e-3f) << "rows are equal: no vertical derivative";
            // Columns 16..32 lie within 8 texels of the step at 24; outside them the horizontal
            // response in channel 0 must vanish.
            if (x < 16 || x > 32) {
                ASSERT_NEAR(e[0], 0.0f, 1e-3f) << x << "," << y;
            }
            strongest = std::max(strongest, e[0]);
        }
    EXPECT_GT(strongest, 0.5f);

    // A constant grey image has no edges under any blur or derivative. The reused destination is
    // checked in every channel, so values left from the step run would also fail.
    auto flat = test::upload(test::make_image(48, 32, 0.4f, 0.4f, 0.4f, 1.0f));
    EdgesDetector(test::queue(), EdgesDetector::Options{0.0f, 3.0f, 2.0f, 10.0f}, flat, dst, false, "").process();
    for (float v : test::contents(dst)) ASSERT_NEAR(v, 0.0f, 1e-3f);
}

} // namespace
} // namespace celluvia
