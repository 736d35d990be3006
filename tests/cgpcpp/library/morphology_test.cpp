#include "celluvia/gpu/morphology.hpp"

#include "gpu_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace celluvia {
namespace {

using test::Image;

int mirror(int c, int n)
{
    if (c < 0) c = -c;
    if (c >= n) c = 2 * n - c - 1;
    return std::clamp(c, 0, n - 1);
}

template <class Reduce>
Image morph_pass(const Image& source, size_t dw, size_t dh, int radius, int sx, int sy, float start, Reduce reduce)
{
    Image out{dw, dh, std::vector<float>(dw * dh * 4)};
    for (size_t y = 0; y < dh; ++y)
        for (size_t x = 0; x < dw; ++x) {
            const int px = static_cast<int>(static_cast<float>(x) / static_cast<float>(std::max<size_t>(dw - 1, 1))
                                            * static_cast<float>(source.width));
            const int py = static_cast<int>(static_cast<float>(y) / static_cast<float>(std::max<size_t>(dh - 1, 1))
                                            * static_cast<float>(source.height));
            for (int c = 0; c < 4; ++c) {
                float v = start;
                for (int j = -radius; j <= radius; ++j) {
                    const int tx = mirror(px + j * sx, static_cast<int>(source.width));
                    const int ty = mirror(py + j * sy, static_cast<int>(source.height));
                    v = reduce(v, source.at(static_cast<size_t>(tx), static_cast<size_t>(ty))[c]);
                }
                out.at(x, y)[c] = v;
            }
        }
    return out;
}

void round_to_half(Image& image)
{
    for (auto& v : image.texels) v = test::to_half_and_back(v);
}

template <class Reduce>
Image morph_reference(const Image& source, int radius, int passes, float start, Reduce reduce)
{
    Image current = source;
    for (int p = 0; p < passes; ++p) {
        Image temporary = morph_pass(current, source.width, source.height, radius, 1, 0, start, reduce);
        round_to_half(temporary); // the intermediate texture is half-float
        current = morph_pass(temporary, source.width, source.height, radius, 0, 1, start, reduce);
    }
    return current;
}

TEST(Morphology, DilateSpreadsABrightTexelToASquareAndLiftsNegatives)
{
    CELLUVIA_REQUIRE_QUEUE();
    Image source = test::make_image(9, 9, -0.5f, 0.0f, 0.1f, 1.0f);
    source.at(4, 4)[0] = 0.75f;
    auto src = test::upload(source);
    auto dst = test::empty_texture(9, 9);
    DilateKernel dilate(test::queue(), src, dst, 1, 1, false, "");
    dilate.process();
    const Image result = test::download(dst);
    const Image expected = morph_reference(source, 1, 1, 0.0f, [](float a, float b) { return std::max(a, b); });
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-3f) << i;
    // The 3 x 3 square around the bright texel is bright, negative red came out as 0.
    EXPECT_EQ(result.at(3, 3)[0], 0.75f);
    EXPECT_EQ(result.at(5, 5)[0], 0.75f);
    EXPECT_EQ(result.at(6, 4)[0], 0.0f);
}

TEST(Morphology, ErodeNeverExceedsOneAndMatchesTheReferenceOverPasses)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(12, 10, 21, 0.0f, 2.0f);
    auto src = test::upload(source);
    auto dst = test::empty_texture(12, 10);
    ErodeKernel erode(test::queue(), src, dst, 2, 2, false, "");
    erode.process();
    const Image result = test::download(dst);
    const Image expected = morph_reference(source, 2, 2, 1.0f, [](float a, float b) { return std::min(a, b); });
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
    auto dst = test::upload(test::make_image(8, 8, 0.5f, 0.5f, 0.5f, 0.5f));
    DilateKernel(test::queue(), src, dst, 3, 0, false, "").process();
    for (float v : test::contents(dst)) ASSERT_EQ(v, 0.5f);

    DilateKernel(test::queue(), src, src, 1, 1, false, "").process();
    const Image expected = morph_reference(source, 1, 1, 0.0f, [](float a, float b) { return std::max(a, b); });
    const Image result = test::download(src);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-3f) << i;
}

// sRGB and CIE L*a*b* under D65 with the four-digit matrices.
float to_linear(float c) { return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f; }
float to_srgb(float c) { return c > 0.0031308f ? 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f : 12.92f * c; }
float lab_f(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; }
float lab_finv(float f) { return f * f * f > 0.008856f ? f * f * f : (f - 16.0f / 116.0f) / 7.787f; }

std::array<float, 3> to_lab(const float* rgb)
{
    const float r = to_linear(rgb[0]), g = to_linear(rgb[1]), b = to_linear(rgb[2]);
    const float x = lab_f((41.24f * r + 35.76f * g + 18.05f * b) / 95.047f);
    const float y = lab_f((21.26f * r + 71.52f * g + 7.22f * b) / 100.0f);
    const float z = lab_f((1.93f * r + 11.92f * g + 95.05f * b) / 108.883f);
    return {116.0f * y - 16.0f, 500.0f * (x - y), 200.0f * (y - z)};
}

std::array<float, 3> from_lab(const std::array<float, 3>& lab)
{
    const float fy = (lab[0] + 16.0f) / 116.0f;
    const float fx = lab[1] / 500.0f + fy;
    const float fz = fy - lab[2] / 200.0f;
    const float x = lab_finv(fx) * 95.047f, y = lab_finv(fy) * 100.0f, z = lab_finv(fz) * 108.883f;
    const float r = (3.2406f * x - 1.5372f * y - 0.4986f * z) / 100.0f;
    const float g = (-0.9689f * x + 1.8758f * y + 0.0415f * z) / 100.0f;
    const float b = (0.0557f * x - 0.2040f * y + 1.0570f * z) / 100.0f;
    return {std::clamp(to_srgb(r), 0.0f, 1.0f), std::clamp(to_srgb(g), 0.0f, 1.0f), std::clamp(to_srgb(b), 0.0f, 1.0f)};
}

Image saturation_pass(const Image& source, int radius, int sx, int sy)
{
    Image out = source;
    const int w = static_cast<int>(source.width), h = static_cast<int>(source.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int px = static_cast<int>(static_cast<float>(x) / static_cast<float>(w - 1) * static_cast<float>(w));
            const int py = static_cast<int>(static_cast<float>(y) / static_cast<float>(h - 1) * static_cast<float>(h));
            const float* centre = source.at(static_cast<size_t>(mirror(px, w)), static_cast<size_t>(mirror(py, h)));
            auto lab = to_lab(centre);
            float a = 0.0f, b = 0.0f;
            for (int j = -radius; j <= radius; ++j) {
                const auto tap = to_lab(source.at(static_cast<size_t>(mirror(px + j * sx, w)),
                                                  static_cast<size_t>(mirror(py + j * sy, h))));
                a += tap[1];
                b += tap[2];
            }
            lab[1] = a / static_cast<float>(2 * radius + 1);
            lab[2] = b / static_cast<float>(2 * radius + 1);
            const auto rgb = from_lab(lab);
            float* o = out.at(static_cast<size_t>(x), static_cast<size_t>(y));
            o[0] = rgb[0];
            o[1] = rgb[1];
            o[2] = rgb[2];
            o[3] = centre[3];
        }
    return out;
}

TEST(Morphology, SaturationAverageAveragesChromaKeepsLightnessAndAlpha)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(10, 8, 33);
    auto src = test::upload(source);
    auto dst = test::empty_texture(10, 8);
    SaturationAverage(test::queue(), src, dst, 2, 1, false, "").process();
    Image temporary = saturation_pass(source, 2, 1, 0);
    round_to_half(temporary);
    const Image expected = saturation_pass(temporary, 2, 0, 1);
    const Image result = test::download(dst);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected.texels[i], 2e-3f) << i;
}

} // namespace
} // namespace celluvia
