/*
 * Checks on the GPU that the colour checker generator draws each chart's patches, converted from
 * L*a*b* to RGB, where a host model predicts them. The fixture's render() draws a holder onto a
 * grey source of a given size and reads back RGBA floats, and expected() rebuilds the same picture
 * on the host. The tests cover every holder from make_color_checker_holders at several frame
 * sizes, the CC24 row order, and the generator with no holder.
 */
#include "color_reference.hpp"
#include "chain_gpu_fixture.hpp"

#include "processor/color_checker.hpp"

#include <cmath>

namespace celluvia::test {
namespace {

class ColorCheckerGpu : public GpuTest {
protected:
    // The chart as the generator draws it: patch (x, y) from u = px / W, v = py / H; row py = 0
    // and everything past the chart black.
    static std::vector<float> expected(const std::vector<float>& colors, int rows, int cols, int width, int height)
    {
        std::vector<float> out;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px) {
                const float u = static_cast<float>(px) / static_cast<float>(width);
                const float v = static_cast<float>(py) / static_cast<float>(height);
                // u stays below 1, so x is always below cols: px 11 of width 12 with 6 columns
                // gives floor(5.5) = 5.
                const int x = static_cast<int>(std::floor(u * static_cast<float>(cols)));
                // v is flipped, so low texel rows show the last patch rows: with 4 rows and height
                // 8, py 1 gives floor(0.875 * 4) = 3, and py 0 gives 4, past the chart.
                const int y = static_cast<int>(std::floor((1.0f - v) * static_cast<float>(rows)));
                const int index = y * cols + x;
                Rgb rgb{0.0f, 0.0f, 0.0f};
                // Since 1 - v lies in (0, 1] and x < cols, only py = 0 reaches an index past the
                // chart, and those texels stay black.
                if (index < rows * cols) {
                    // Three floats (L*, a*, b*) per patch, indexed row-major.
                    const size_t i = static_cast<size_t>(index) * 3;
                    rgb = lab_to_rgb({colors[i], colors[i + 1], colors[i + 2]});
                }
                out.insert(out.end(), {rgb[0], rgb[1], rgb[2], 1.0f});
            }
        return out;
    }

    std::vector<float> render(const std::shared_ptr<ColorCheckerHolder>& holder, int width, int height)
    {
        // expected() ignores the source, so the generator's output must not depend on these grey
        // texels.
        std::vector<float> grey(static_cast<size_t>(width * height * 4), 0.5f);
        auto source = make_texture(static_cast<size_t>(width), static_cast<size_t>(height), &grey);
        auto destination = make_texture(static_cast<size_t>(width), static_cast<size_t>(height));
        CCGenerator generator(queue, nullptr, nullptr, holder, false, std::string());
        generator.process(source, destination);
        return read_texture(destination);
    }
};

TEST_F(ColorCheckerGpu, ChartsDrawTheirReferenceColours)
{
    // make_color_checker_holders writes diagnostics to stderr; they are captured and dropped here.
    testing::internal::CaptureStderr();
    const auto holders = make_color_checker_holders();
    testing::internal::GetCapturedStderr();
    // Sizes that are and are not multiples of the chart, and one narrower than the chart.
    const int sizes[][2] = {{28, 20}, {37, 23}, {9, 5}};
    for (const auto& holder : holders)
        for (const auto& size : sizes) {
            const int rows = static_cast<int>(holder->rows());
            const int cols = static_cast<int>(holder->cols());
            const auto got = render(holder, size[0], size[1]);
            const auto want = expected(holder->colors(), rows, cols, size[0], size[1]);
            // Sizes are asserted first so the loop never indexes past want.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], want[i], 1e-3f) << rows << "x" << cols << " at " << size[0] << "x" << size[1]
                                                    << " float " << i;
        }
}

// CC24: texel row 0 is black; the neutral row (white to black) sits just above it.
TEST_F(ColorCheckerGpu, Cc24NeutralRowAboveTheBlackFirstRow)
{
    auto holder = make_color_checker_holder(cc24_chart(), 4, 6);
    const int width = 12, height = 8;
    const auto got = render(holder, width, height);
    // Pointer to the RGBA texel at (x, y), rows stored one after another from row 0.
    auto texel = [&](int x, int y) { return &got[static_cast<size_t>((y * width + x) * 4)]; };
    for (int x = 0; x < width; ++x) {
        // Row 0 lies past the chart, so it is black but opaque.
        EXPECT_EQ(texel(x, 0)[0], 0.0f);
        EXPECT_EQ(texel(x, 0)[3], 1.0f);
    }
    const Rgb white = lab_to_rgb({96.67f, -1.22f, 1.01f});
    const Rgb dark = lab_to_rgb({18.29f, -0.40f, -1.39f});
    // Texel (0, 1) maps to patch (0, 3) and texel (11, 2) to patch (5, 3): (1 - 2/8) * 4 = 3 and
    // floor(11/12 * 6) = 5.
    EXPECT_NEAR(texel(0, 1)[1], white[1], 1e-3f);
    EXPECT_NEAR(texel(11, 2)[1], dark[1], 1e-3f);
    // Besides matching lab_to_rgb, green must be bright at the white end and dim at the dark end.
    EXPECT_GT(texel(0, 1)[1], 0.9f);
    EXPECT_LT(texel(11, 1)[1], 0.25f);
}

TEST_F(ColorCheckerGpu, WithoutHolderOneNearBlackPatch)
{
    // With no holder the expected picture is one patch of L*a*b* (1, 1, 1); as a 1 x 1 chart, row
    // 0 is again past it and black.
    const auto got = render(nullptr, 6, 4);
    const Rgb patch = lab_to_rgb({1.0f, 1.0f, 1.0f});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const float* t = &got[static_cast<size_t>((y * 6 + x) * 4)];
            EXPECT_NEAR(t[0], y == 0 ? 0.0f : patch[0], 1e-4f);
            EXPECT_EQ(t[3], 1.0f);
        }
}

} // namespace
} // namespace celluvia::test
