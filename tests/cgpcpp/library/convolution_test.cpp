#include "celluvia/gpu/convolution.hpp"

#include "convolution_reference.hpp"
#include "gpu_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace celluvia {
namespace {

using test::Image;

std::optional<std::any> blur_options(float radius, float accuracy = 0.001f)
{
    return GaussianBlurOptions{float4{radius, radius, radius, 0.0f}, accuracy};
}

TEST(GaussianWeights, TapCountsAndScalesFollowTheRadius)
{
    struct Case {
        float radius;
        size_t taps;
        float scale;
        float sigma;
    };
    const Case cases[] = {
        {8.0f, 19, 1.0f, 4.0f},    // accuracy bound 16, radius bound 19
        {1.0f, 7, 1.0f, 0.5f},     // radius bound ceil(1.5) x 4 - 1
        {17.0f, 39, 1.0f, 8.5f},   // the largest full-size kernel
        {18.0f, 23, 0.5f, 4.5f},   // halved once
        {40.0f, 23, 0.25f, 5.0f},  // 40 -> 20 -> 10
        {0.2f, 7, 1.0f, 0.1f},     // never below 3 taps, always odd
    };
    for (const auto& c : cases) {
        std::vector<float> weights{42.0f};
        const float scale = gaussian_blur_weights(0, weights, blur_options(c.radius));
        EXPECT_EQ(weights.size(), c.taps) << "radius " << c.radius;
        EXPECT_FLOAT_EQ(scale, c.scale) << "radius " << c.radius;
        std::vector<float> expected;
        make_gaussian_weights(expected, c.taps, c.sigma);
        ASSERT_EQ(weights.size(), expected.size());
        for (size_t i = 0; i < weights.size(); ++i) EXPECT_FLOAT_EQ(weights[i], expected[i]);
    }
}

TEST(GaussianWeights, NoRadiusOrNoOptionsGiveNoTaps)
{
    std::vector<float> weights{1.0f, 2.0f};
    EXPECT_FLOAT_EQ(gaussian_blur_weights(3, weights, blur_options(5.0f)), 1.0f); // alpha radius 0
    EXPECT_TRUE(weights.empty());
    weights = {1.0f};
    EXPECT_FLOAT_EQ(gaussian_blur_weights(0, weights, std::nullopt), 1.0f);
    EXPECT_TRUE(weights.empty());
    EXPECT_THROW(gaussian_blur_weights(4, weights, blur_options(5.0f)), std::out_of_range);
    EXPECT_THROW(gaussian_blur_weights(0, weights, std::optional<std::any>(3.0f)), std::bad_any_cast);
}

TEST(GaussianWeights, ThreeTapsOfSigmaOne)
{
    std::vector<float> weights;
    make_gaussian_weights(weights, 3, 1.0f);
    const float e = std::exp(-0.5f);
    const float sum = 1.0f + 2.0f * e;
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_FLOAT_EQ(weights[0], e / sum);
    EXPECT_FLOAT_EQ(weights[1], 1.0f / sum);
    EXPECT_FLOAT_EQ(weights[2], e / sum);
}

TEST(GaussianWeights, QuadraticBsplineKeepsItsOwnMiddlePiece)
{
    // sigma 2: A = ceil(ceil(3) / 2) = 2, even, so K = 3 and seven taps from -3 to 3.
    std::vector<float> weights{7.0f};
    make_quadratic_bspline_weights(2.0f, weights);
    ASSERT_EQ(weights.size(), 8u);
    EXPECT_FLOAT_EQ(weights[0], 7.0f); // appended, the earlier entry kept
    const float m = 4.0f * 2.0f / 3.0f;
    const float raw[7] = {0.0f, 0.5f, 0.5f * (-1.0f - m) * (-1.0f - m), 0.5f * m * m,
                          0.5f * (1.0f - m) * (1.0f - m), 0.5f, 0.0f};
    const float sum = std::accumulate(std::begin(raw), std::end(raw), 0.0f);
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(weights[i + 1], raw[i] / sum, 1e-6f) << i;
}

// The blur of the red, green and blue channels by one radius, alpha left as the destination held it.
Image blur_reference(const Image& source, const Image& destination, float radius, int address,
                     const ChannelTransform& transform = ChannelTransform{})
{
    return Image{source.width, source.height,
                 test::gaussian_blur_reference(source.texels, destination.texels, source.width, source.height,
                                               float4{radius, radius, radius, 0.0f}, transform, address, 0.001f)};
}

TEST(GaussianBlur, MatchesTheReferenceInEveryEdgeMode)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(13, 9, 7);
    const Image initial = test::make_image(13, 9, 0.0f, 0.0f, 0.0f, 0.25f);
    // Radius 17 on a 13 x 9 image: half the 39-tap kernel is wider than the image, so the wrap
    // mode must hold its reflected reads inside the buffer. Radius 40 is convolved at a quarter
    // of the size and enlarged in the merge.
    for (float radius : {3.0f, 17.0f, 40.0f}) {
        for (int mode : {CLVA_ADDRESS_CLAMP, CLVA_ADDRESS_BORDER, CLVA_ADDRESS_WRAP}) {
            auto src = test::upload(source);
            auto dst = test::upload(initial);
            GaussianBlur blur(test::queue(), src, dst, radius, ChannelTransform{}, mode, 0.001f, false, "");
            blur.process();
            const Image result = test::download(dst);
            const Image expected = blur_reference(source, initial, radius, mode);
            for (size_t i = 0; i < result.texels.size(); ++i) {
                if (i % 4 == 3) {
                    ASSERT_EQ(result.texels[i], 0.25f) << "alpha has no radius and stays as it was";
                    continue;
                }
                ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-5f)
                    << "radius " << radius << " mode " << mode << " at " << i;
            }
        }
    }
}

// Encoded on the way in and decoded on the way out, per enabled channel.
TEST(GaussianBlur, ChannelTransformsMatchTheReference)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(14, 10, 29, 0.0f, 1.5f);
    const ChannelTransform log_light =
        test::forward_transform(CLVA_log_linear, {6.0f, 2.5f, 4.0f, 0.0f}, {1.0f, 0.5f, 1.0f, 0.0f}, {1, 1, 0, 0});
    const ChannelTransform power =
        test::forward_transform(CLVA_pow_linear, {2.0f, 0.5f, 3.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {1, 1, 1, 0});
    for (const ChannelTransform& transform : {log_light, power})
        for (float radius : {2.5f, 30.0f}) {
            auto src = test::upload(source);
            GaussianBlur(test::queue(), src, src, radius, transform, CLVA_ADDRESS_CLAMP, 0.001f, false, "").process();
            const Image result = test::download(src);
            const Image expected = blur_reference(source, source, radius, CLVA_ADDRESS_CLAMP, transform);
            for (size_t i = 0; i < result.texels.size(); ++i)
                ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-4f)
                    << "type " << transform.type << " radius " << radius << " at " << i;
        }
}

TEST(GaussianBlur, ConstantImageKeepsAllWeightsButTheLast)
{
    CELLUVIA_REQUIRE_QUEUE();
    // Each pass sums every weight except the last, so the constant is scaled by that sum squared;
    // at radius 40 the quarter-size channel is enlarged bicubically, which keeps a constant.
    for (float radius : {8.0f, 40.0f}) {
        std::vector<float> weights;
        gaussian_blur_weights(0, weights, blur_options(radius));
        const float kept = std::accumulate(weights.begin(), weights.end() - 1, 0.0f);
        auto src = test::upload(test::make_image(48, 40, 0.8f, 0.4f, 0.2f, 1.0f));
        auto dst = test::empty_texture(48, 40);
        GaussianBlur blur(test::queue(), src, dst, float4{radius, radius, radius, radius}, ChannelTransform{},
                          CLVA_ADDRESS_CLAMP, 0.001f, false, "");
        blur.process();
        const Image result = test::download(dst);
        const float expected[4] = {0.8f * kept * kept, 0.4f * kept * kept, 0.2f * kept * kept, kept * kept};
        for (size_t i = 0; i < result.texels.size(); ++i)
            ASSERT_NEAR(result.texels[i], expected[i % 4], 1e-5f) << "radius " << radius << " at " << i;
    }
}

TEST(GaussianBlur, UpdateWeightsKeepsTheAccuracy)
{
    CELLUVIA_REQUIRE_QUEUE();
    GaussianBlur blur(test::queue(), 0.0f, ChannelTransform{}, CLVA_ADDRESS_CLAMP, 0.25f, false, "");
    blur.update_weights(float4{2.0f, 3.0f, 4.0f, 0.0f});
    const auto& options = std::any_cast<const GaussianBlurOptions&>(*blur.get_options().user_data);
    EXPECT_FLOAT_EQ(options.accuracy, 0.25f);
    EXPECT_FLOAT_EQ(options.radius[1], 3.0f);

    auto plain = UnaryKernel::Options{};
    plain.row_weights = gaussian_blur_weights;
    plain.user_data = 5.0f;
    EXPECT_THROW(blur.set_options(plain), std::bad_any_cast);
}

TEST(GaussianBlur, RunsInPlace)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(16, 12, 3);
    auto texture = test::upload(source);
    GaussianBlur blur(test::queue(), 2.0f, ChannelTransform{}, CLVA_ADDRESS_CLAMP, 0.001f, false, "");
    blur.process(texture, texture);
    const Image expected = blur_reference(source, source, 2.0f, CLVA_ADDRESS_CLAMP);
    const Image result = test::download(texture);
    for (size_t i = 0; i < result.texels.size(); ++i)
        ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-5f) << i;
}

// A blur wide enough to run on a quarter-size channel leaves a single bright texel's blob on that
// texel: the merge lays the channel's centres on the image's centres, as the split took them. The
// sizes put the texel on a centre of the reduced channel (61 = 15 x 183 / 45, 65 = 16 x 195 / 48),
// away from the middle in both directions, so the split itself loses nothing of it.
TEST(GaussianBlur, ReducedBlurStaysCentredOnItsTexel)
{
    CELLUVIA_REQUIRE_QUEUE();
    const size_t width = 184, height = 196, x0 = 61, y0 = 65;
    const float radius = 40.0f;
    std::vector<float> weights;
    ASSERT_FLOAT_EQ(gaussian_blur_weights(0, weights, blur_options(radius)), 0.25f);
    // Each pass reads offsets -half .. half - 1, without its last tap, so any blur, full size too,
    // moves its centre by the mean offset of the taps it uses: in the channel's texels.
    const int half = static_cast<int>(weights.size()) / 2;
    double sum = 0.0, moment = 0.0;
    for (int o = -half; o < half; ++o) {
        sum += weights[static_cast<size_t>(o + half)];
        moment -= o * weights[static_cast<size_t>(o + half)];
    }
    const double taps_shift = moment / sum;

    Image source = test::make_image(width, height, 0.0f, 0.0f, 0.0f, 1.0f);
    for (size_t c = 0; c < 3; ++c) source.texels[(y0 * width + x0) * 4 + c] = 1.0f;
    auto src = test::upload(source);
    auto dst = test::empty_texture(width, height);
    GaussianBlur(test::queue(), src, dst, radius, ChannelTransform{}, CLVA_ADDRESS_CLAMP, 0.001f, false, "")
        .process();
    const Image result = test::download(dst);
    double mass = 0.0, mx = 0.0, my = 0.0;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const double v = result.texels[(y * width + x) * 4];
            mass += v;
            mx += v * static_cast<double>(x);
            my += v * static_cast<double>(y);
        }
    ASSERT_GT(mass, 0.5);
    const double cw = std::floor(width * 0.25), ch = std::floor(height * 0.25);
    EXPECT_NEAR(mx / mass, static_cast<double>(x0) + taps_shift * (width - 1) / (cw - 1), 0.1) << "across";
    EXPECT_NEAR(my / mass, static_cast<double>(y0) + taps_shift * (height - 1) / (ch - 1), 0.1) << "down";
}

} // namespace
} // namespace celluvia
