#include "celluvia/gpu/edges.hpp"

#include "gpu_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace celluvia {
namespace {

using test::Image;

// A linear, clamped, normalised read as the OpenCL sampler does it.
std::array<float, 4> sample_linear(const Image& image, float u, float v)
{
    const float x = u * static_cast<float>(image.width) - 0.5f;
    const float y = v * static_cast<float>(image.height) - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float ax = x - fx0, ay = y - fy0;
    auto texel = [&](int i, int j) {
        i = std::clamp(i, 0, static_cast<int>(image.width) - 1);
        j = std::clamp(j, 0, static_cast<int>(image.height) - 1);
        return image.at(static_cast<size_t>(i), static_cast<size_t>(j));
    };
    std::array<float, 4> out{};
    const int i0 = static_cast<int>(fx0), j0 = static_cast<int>(fy0);
    for (int c = 0; c < 4; ++c) {
        const float top = texel(i0, j0)[c] * (1 - ax) + texel(i0 + 1, j0)[c] * ax;
        const float bottom = texel(i0, j0 + 1)[c] * (1 - ax) + texel(i0 + 1, j0 + 1)[c] * ax;
        out[c] = top * (1 - ay) + bottom * ay;
    }
    return out;
}

float luma(const float* c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

Image derivative_reference(const Image& source, float radius, float strength)
{
    Image out{source.width, source.height, std::vector<float>(source.texels.size())};
    const float w = static_cast<float>(source.width), h = static_cast<float>(source.height);
    for (size_t y = 0; y < source.height; ++y)
        for (size_t x = 0; x < source.width; ++x) {
            float l[3][3];
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const auto c = sample_linear(source, static_cast<float>(x) / (w - 1) + static_cast<float>(i) * radius / w,
                                                 static_cast<float>(y) / (h - 1) + static_cast<float>(j) * radius / h);
                    l[j + 1][i + 1] = luma(c.data());
                }
            const float L = luma(source.at(x, y));
            const float mask = std::clamp(std::exp(1.0f - L * L), 0.0f, 1.0f);
            const float vd = (l[2][0] + l[2][1] + l[2][2]) - (l[0][0] + l[0][1] + l[0][2]);
            const float hd = (l[0][2] + l[1][2] + l[2][2]) - (l[0][0] + l[1][0] + l[2][0]);
            const float ex = hd * hd * strength * mask, ey = vd * vd * strength * mask;
            float z = ex * ey;
            const float o = z;
            if (z > 0.02f) z = 1.0f;
            const float e[4] = {ex, ey, z, o};
            for (int c = 0; c < 4; ++c) out.at(x, y)[c] = std::clamp(std::clamp(e[c], 0.0f, 1.0f) * 3.0f, 0.0f, 1.0f);
        }
    return out;
}

TEST(Edges, DerivativeMatchesTheReference)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(11, 9, 17, 0.0f, 1.2f);
    auto src = test::upload(source);
    auto dst = test::empty_texture(11, 9);
    Kernel derivative(test::queue(), "kernel_derivative_edges", src, dst, false, "");
    derivative.encode_hook = [](CommandEncoder& encoder) {
        encoder.set(1.5f, 2);
        encoder.set(0.7f, 3);
        return CommandEncoder::Size{};
    };
    derivative.process();
    const Image result = test::download(dst);
    const Image expected = derivative_reference(source, 1.5f, 0.7f);
    for (size_t i = 0; i < result.texels.size(); ++i) ASSERT_NEAR(result.texels[i], expected.texels[i], 1e-4f) << i;
}

TEST(Edges, DetectorFindsAVerticalStepAndNothingElse)
{
    CELLUVIA_REQUIRE_QUEUE();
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
            if (x < 16 || x > 32) {
                ASSERT_NEAR(e[0], 0.0f, 1e-3f) << x << "," << y;
            }
            strongest = std::max(strongest, e[0]);
        }
    EXPECT_GT(strongest, 0.5f);

    auto flat = test::upload(test::make_image(48, 32, 0.4f, 0.4f, 0.4f, 1.0f));
    EdgesDetector(test::queue(), EdgesDetector::Options{0.0f, 3.0f, 2.0f, 10.0f}, flat, dst, false, "").process();
    for (float v : test::contents(dst)) ASSERT_NEAR(v, 0.0f, 1e-3f);
}

} // namespace
} // namespace celluvia
