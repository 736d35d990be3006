/*
 * Runs small OpenCL test kernels on the shared queue and compares their results with host formulas
 * from color_reference.hpp. convert() packs colours three floats each into a buffer, runs
 * kernel_test_color_utils in a chosen mode with one work item per colour, and unpacks the output.
 * The tests cover the colour conversions and a round trip, grey in HSV, clamping of out-of-gamut
 * L*a*b*, texel neighbourhood sampling with its luma and small matrix helpers, and smoothstep
 * whose edges meet or cross.
 */
#include "color_reference.hpp"
#include "chain_gpu_fixture.hpp"

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"

#include <functional>
#include <limits>

namespace celluvia::test {
namespace {

class DeviceUtils : public GpuTest {
protected:
    // Modes as the conversion test uses them: 0 rgb to HSV, 1 HSV to rgb, 2 rgb to L*a*b*, 3 back,
    // 4 and 5 Rec.709 to and from linear, 6 and 7 sRGB decode and encode, 8 rgb to XYZ.
    std::vector<Rgb> convert(int mode, const std::vector<Rgb>& colors)
    {
        std::vector<float> in;
        for (const Rgb& c : colors)
            in.insert(in.end(), c.begin(), c.end());
        auto input = MemoryHolder::Make(queue, in.data(), in.size() * sizeof(float));
        // The output has the same size as the input, three floats per colour, written by the
        // kernel.
        auto output = MemoryHolder::Make(queue, nullptr, in.size() * sizeof(float));
        Function function(queue, "kernel_test_color_utils", true, std::string());
        const int count = static_cast<int>(colors.size());
        // Arguments are input, output, mode and count, and the global size is one work item per
        // colour.
        function.execute([&](CommandEncoder& encoder) {
            encoder.set(input, 0);
            encoder.set(output, 1);
            encoder.set(int32_t{mode}, 2);
            encoder.set(int32_t{count}, 3);
            return CommandEncoder::Size{colors.size(), 1, 1};
        });
        std::vector<float> out(in.size());
        // A read error fails the test, but the unpacked values are still returned.
        EXPECT_FALSE(output->get_contents(out.data(), out.size() * sizeof(float)));
        std::vector<Rgb> result;
        for (size_t i = 0; i < colors.size(); ++i)
            result.push_back({out[3 * i], out[3 * i + 1], out[3 * i + 2]});
        return result;
    }

    // Channel by channel with an absolute tolerance; failures name the check, colour and channel.
    void expect_near(const std::vector<Rgb>& got, const std::vector<Rgb>& want, float tolerance, const char* what)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(got[i][c], want[i][c], tolerance) << what << " colour " << i << " channel " << c;
    }
};

// Black, white, grey, strong primaries and dark colours; channels such as 0.003 and 0.01 fall on
// the linear segments of the sRGB and Rec.709 curves.
const std::vector<Rgb> colours = {
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f}, {0.9f, 0.1f, 0.2f},  {0.1f, 0.8f, 0.3f},
    {0.2f, 0.3f, 0.95f}, {0.02f, 0.5f, 0.01f}, {0.7f, 0.7f, 0.1f}, {0.04f, 0.003f, 0.3f}, {0.3f, 0.6f, 0.6f},
};

TEST_F(DeviceUtils, ConversionsMatchTheirFormulas)
{
    std::vector<Rgb> hsv, xyz, lab, r709, l709, sdec, senc;
    // Host reference values for every colour, one list per conversion.
    for (const Rgb& c : colours) {
        hsv.push_back(rgb_to_hsv(c));
        xyz.push_back(rgb_to_xyz(c));
        lab.push_back(rgb_to_lab(c));
        r709.push_back(per_channel(c, rec709_to_linear));
        l709.push_back(per_channel(c, rec709_from_linear));
        sdec.push_back(per_channel(c, srgb_decode));
        senc.push_back(per_channel(c, srgb_encode));
    }
    expect_near(convert(0, colours), hsv, 1e-5f, "rgb2hsv");
    // HSV to rgb gets the host HSV values, so it must return the original colours.
    expect_near(convert(1, hsv), colours, 1e-5f, "hsv2rgb");
    // XYZ and L*a*b* get 1e-3, as L* runs up to 100.
    expect_near(convert(8, colours), xyz, 1e-3f, "rgb_2_XYZ");
    expect_near(convert(2, colours), lab, 1e-3f, "rgb2lab");
    expect_near(convert(4, colours), r709, 1e-5f, "rec709 to linear");
    expect_near(convert(5, colours), l709, 1e-5f, "rec709 from linear");
    expect_near(convert(6, colours), sdec, 1e-5f, "srgb2rgb");
    expect_near(convert(7, colours), senc, 1e-5f, "rgb2srgb");
    // Inside the unit cube L*a*b* goes back to the colour it came from.
    expect_near(convert(3, lab), colours, 1e-3f, "lab2rgb");
}

TEST_F(DeviceUtils, GreyHasNoHueNorSaturation)
{
    // Equal channels must give hue and saturation 0.
    for (const Rgb& hsv : convert(0, {{0.3f, 0.3f, 0.3f}, {0.8f, 0.8f, 0.8f}})) {
        EXPECT_NEAR(hsv[0], 0.0f, 1e-6f);
        EXPECT_NEAR(hsv[1], 0.0f, 1e-6f);
    }
    // With saturation 0 the hue is irrelevant, so all three channels must come out exactly equal.
    for (const Rgb& rgb : convert(1, {{0.4f, 0.0f, 0.6f}, {0.9f, 0.0f, 0.25f}}))
        EXPECT_TRUE(rgb[0] == rgb[1] && rgb[1] == rgb[2]) << rgb[0] << " " << rgb[1] << " " << rgb[2];
}

// Out of gamut L*a*b* clamps to the unit cube instead of coming back.
TEST_F(DeviceUtils, LabToRgbClampsOutOfGamut)
{
    // Inputs include a* and b* of magnitude 120, L* 100 and negative L*; every channel must stay
    // in [0, 1].
    for (const Rgb& rgb : convert(3, {{50.0f, 120.0f, -120.0f}, {100.0f, 0.0f, 0.0f}, {-10.0f, 0.0f, 0.0f}}))
        for (float c : rgb) {
            EXPECT_GE(c, 0.0f);
            EXPECT_LE(c, 1.0f);
        }
}

// A radius of 1 steps exactly one texel in each direction.
TEST_F(DeviceUtils, NeighbourhoodStepsOneTexelPerRadius)
{
    // Each texel encodes its position (red x/8, green y/8, blue x*y/64), so the expected value of
    // any neighbour is known.
    const size_t width = 8, height = 6;
    std::vector<float> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            float* p = &pixels[(y * width + x) * 4];
            p[0] = static_cast<float>(x) / 8.0f;
            p[1] = static_cast<float>(y) / 8.0f;
            p[2] = static_cast<float>(x * y) / 64.0f;
            p[3] = 1.0f;
        }
    auto texture = make_texture(width, height, &pixels);
    // 40 floats: 27 for the 3 x 3 neighbourhood RGB, then 3 lumas and 5 matrix results read below.
    auto out = MemoryHolder::Make(queue, nullptr, 40 * sizeof(float));
    const size_t cx = 3, cy = 2;
    Function function(queue, "kernel_test_kernel_utils", true, std::string());
    function.execute([&](CommandEncoder& encoder) {
        encoder.set(texture, 0);
        encoder.set(out, 1);
        // Arguments 2 and 3 are the middle of texel (3, 2) in normalised coordinates, 3.5/8 and
        // 2.5/6; argument 4 is the radius; one work item.
        encoder.set((static_cast<float>(cx) + 0.5f) / static_cast<float>(width), 2);
        encoder.set((static_cast<float>(cy) + 0.5f) / static_cast<float>(height), 3);
        encoder.set(1.0f, 4);
        return CommandEncoder::Size{1, 1, 1};
    });
    std::vector<float> got(40);
    ASSERT_FALSE(out->get_contents(got.data(), got.size() * sizeof(float)));
    size_t o = 0;
    // Neighbours come out row by row, dy then dx, three channels each.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            // cy + (dy + 1) - 1 equals cy + dy, written so the size_t never goes negative for dy =
            // -1.
            const float* p = &pixels[((cy + static_cast<size_t>(dy + 1) - 1) * width + cx + static_cast<size_t>(dx + 1) - 1) * 4];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[o++], p[c], 1e-3f) << dx << "," << dy;
        }
    // Luma of a texel on row cy with weights 0.299, 0.587, 0.114.
    auto luma = [&](size_t x) {
        const float* p = &pixels[(cy * width + x) * 4];
        return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    };
    // Floats 27 to 29 are the lumas of the left, centre and right texels of row cy.
    EXPECT_NEAR(got[27], luma(cx - 1), 1e-3f);
    EXPECT_NEAR(got[28], luma(cx), 1e-3f);
    EXPECT_NEAR(got[29], luma(cx + 1), 1e-3f);
    EXPECT_FLOAT_EQ(got[30], 17.0f); // (1*5 + 2*6, 3*5 + 4*6)
    EXPECT_FLOAT_EQ(got[31], 39.0f);
    EXPECT_FLOAT_EQ(got[32], 2.75f); // rows of 1..9 times (1, 0.5, 0.25)
    // The other rows give 4 + 2.5 + 1.5 = 8 and 7 + 4 + 2.25 = 13.25.
    EXPECT_FLOAT_EQ(got[33], 8.0f);
    EXPECT_FLOAT_EQ(got[34], 13.25f);
}

// Each case is (edge0, edge1, x, want). With ordered edges the curve is t * t * (3 - 2t), so x
// 0.25 gives 0.0625 * 2.5 = 0.15625. When the edges meet or cross, the cases put the step at
// edge0: 0 at or below it, 1 above; NaN gives 0.
TEST_F(DeviceUtils, SmoothstepIsAHardStepWhenTheEdgesMeetOrCross)
{
    struct Case { float e0, e1, x, want; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {0.0f, 1.0f, 0.5f, 0.5f},   {0.0f, 1.0f, 0.25f, 0.15625f}, {0.0f, 1.0f, -1.0f, 0.0f},
        {0.0f, 1.0f, 2.0f, 1.0f},   {0.5f, 0.5f, 0.5f, 0.0f},      {0.5f, 0.5f, 0.5001f, 1.0f},
        {0.7f, 0.3f, 0.5f, 0.0f},   {0.7f, 0.3f, 0.8f, 1.0f},      {0.0f, 1.0f, nan, 0.0f},
    };
    std::vector<float> in;
    for (const Case& c : cases)
        in.insert(in.end(), {c.e0, c.e1, c.x});
    auto input = MemoryHolder::Make(queue, in.data(), in.size() * sizeof(float));
    auto output = MemoryHolder::Make(queue, nullptr, cases.size() * sizeof(float));
    Function function(queue, "kernel_test_smoothstep", true, std::string());
    const int count = static_cast<int>(cases.size());
    // Arguments are input, output and case count, with one work item per case.
    function.execute([&](CommandEncoder& encoder) {
        encoder.set(input, 0);
        encoder.set(output, 1);
        encoder.set(int32_t{count}, 2);
        return CommandEncoder::Size{cases.size(), 1, 1};
    });
    std::vector<float> got(cases.size());
    ASSERT_FALSE(output->get_contents(got.data(), got.size() * sizeof(float)));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_NEAR(got[i], cases[i].want, 1e-6f) << "case " << i;
}

} // namespace
} // namespace celluvia::test
