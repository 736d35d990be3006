/*
 * Checks BlendKernel on the GPU against a host-side reference for one texel. Tables of base and
 * overlay colours are uploaded as textures and the kernel runs for each mode and opacity. Each
 * downloaded texel is then compared with blend_reference. Further tests cover the double opacity
 * weighting of Mix, per-texel masks, and the kind and order of arguments that setup hands an
 * encoder, recorded through RecordingEncoder. The last test covers the plain copy done when no
 * overlay is set. Every test that touches the queue starts with CELLUVIA_REQUIRE_QUEUE.
 */
#include "celluvia/gpu/blending.hpp"

#include "blend_reference.hpp"
#include "gpu_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace celluvia {
namespace {

using test::Image;
using Color = test::Rgba;

// The blend of one texel as kernel_blend does it: the overlay first mixed over the base by its own
// alpha, then the library's blend.
Color blend_reference(const Color& base, Color over, int mode, const Color& m)
{
    // over is taken by value, so the caller's colour is untouched. Channel 3 is mixed last, so
    // over[3] still holds the overlay's own alpha when it weights the three colour channels.
    for (size_t i = 0; i < 4; ++i) over[i] = test::mix1(base[i], over[i], over[3]);
    return test::blend_function(base, over, mode, m);
}

// One column of the test images: the base and overlay texels that meet at the same x.
struct Pair {
    Color base;
    Color overlay;
};

// Ordinary colours, transparent overlays, and neutral colours outside [0, 1], whose clip in
// setlum would divide by zero.
const Pair kPairs[] = {
    {{0.2f, 0.4f, 0.6f, 1.0f}, {0.9f, 0.1f, 0.3f, 1.0f}},
    {{0.7f, 0.7f, 0.1f, 0.5f}, {0.1f, 0.8f, 0.9f, 0.6f}},
    {{0.05f, 0.9f, 0.5f, 1.0f}, {0.6f, 0.6f, 0.6f, 0.0f}},
    {{1.5f, 1.5f, 1.5f, 1.0f}, {0.3f, 0.5f, 0.2f, 1.0f}},
    {{-0.4f, -0.4f, -0.4f, 1.0f}, {0.8f, 0.2f, 0.5f, 1.0f}},
    {{0.3f, 0.5f, 0.2f, 1.0f}, {2.0f, 2.0f, 2.0f, 1.0f}},
    {{0.3f, 0.5f, 0.2f, 1.0f}, {-0.5f, -0.5f, -0.5f, 1.0f}},
    {{0.9f, 0.95f, 0.99f, 1.0f}, {0.9f, 0.2f, 0.1f, 1.0f}},
    // A neutral colour moved to a luma above 1 or below 0: the clip's denominator is 0.
    {{0.5f, 0.5f, 0.5f, 1.0f}, {2.0f, 2.0f, 2.0f, 1.0f}},
    {{0.5f, 0.5f, 0.5f, 1.0f}, {-0.5f, -0.5f, -0.5f, 1.0f}},
    {{1.5f, 1.5f, 1.5f, 1.0f}, {0.6f, 0.6f, 0.6f, 1.0f}},
    {{-0.2f, -0.2f, -0.2f, 1.0f}, {0.6f, 0.6f, 0.6f, 1.0f}},
};
// Number of pairs, used as the width of both test images.
constexpr size_t kCount = sizeof(kPairs) / sizeof(kPairs[0]);

// Builds a kCount x 2 image whose column x holds pair x's overlay or base colour in both rows. The
// tests read row 1.
Image row_of(bool overlay)
{
    // Four floats per texel, zero-filled before the copy.
    Image image{kCount, 2, std::vector<float>(kCount * 2 * 4)};
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < kCount; ++x) {
            const Color& c = overlay ? kPairs[x].overlay : kPairs[x].base;
            // at(x, y) is used as the write position for the colour's four channels.
            std::copy(c.begin(), c.end(), image.at(x, y));
        }
    return image;
}

// Loops over every integer mode value from CLVA_Normal to CLVA_Subtract inclusive, and for each
// mode over the opacities 1 and 0.6.
TEST(Blend, EveryModeMatchesTheReferenceOnATableOfColours)
{
    CELLUVIA_REQUIRE_QUEUE();
    auto base = test::upload(row_of(false));
    auto overlay = test::upload(row_of(true));
    for (int mode = CLVA_Normal; mode <= CLVA_Subtract; ++mode)
        for (float opacity : {1.0f, 0.6f}) {
            // A fresh destination per run, so no result from an earlier mode can be mistaken for
            // this one.
            auto dst = test::empty_texture(kCount, 2);
            // No mask is passed, so the opacity alone scales the blend. The reference receives it
            // as a uniform mask colour below.
            BlendKernel blend(test::queue(), base, dst, overlay, nullptr, opacity, mode, CLVA_Bilinear, false, "");
            blend.process();
            const Image result = test::download(dst);
            for (size_t x = 0; x < kCount; ++x) {
                const Color expected =
                    blend_reference(kPairs[x].base, kPairs[x].overlay, mode, {opacity, opacity, opacity, opacity});
                for (int c = 0; c < 4; ++c) {
                    // Finiteness is asserted first, so a NaN or infinity from the neutral pairs
                    // outside [0, 1] is reported as such, with mode and pair.
                    ASSERT_TRUE(std::isfinite(result.at(x, 1)[c])) << "mode " << mode << " pair " << x;
                    ASSERT_NEAR(result.at(x, 1)[c], expected[c], 1e-5f)
                        << "mode " << mode << " opacity " << opacity << " pair " << x << " channel " << c;
                }
            }
        }
}

TEST(Blend, MixAtHalfOpacityWeighsTheOverlayTwice)
{
    CELLUVIA_REQUIRE_QUEUE();
    // The opacity enters through r's alpha and again through the final mix: 3/4 base, 1/4 overlay.
    auto base = test::upload(test::make_image(4, 4, 0.2f, 0.4f, 0.8f, 1.0f));
    auto overlay = test::upload(test::make_image(4, 4, 0.6f, 0.0f, 0.4f, 1.0f));
    auto dst = test::empty_texture(4, 4);
    BlendKernel(test::queue(), base, dst, overlay, nullptr, 0.5f, CLVA_Mix, CLVA_Bilinear, false, "").process();
    const Image result = test::download(dst);
    // 3/4 · 0.2 + 1/4 · 0.6 = 0.3 for red; green gives 0.3 + 0 = 0.3 and blue gives 0.6 + 0.1 =
    // 0.7.
    EXPECT_NEAR(result.at(2, 2)[0], 0.3f, 1e-6f);
    EXPECT_NEAR(result.at(2, 2)[1], 0.3f, 1e-6f);
    EXPECT_NEAR(result.at(2, 2)[2], 0.7f, 1e-6f);
    EXPECT_NEAR(result.at(2, 2)[3], 1.0f, 1e-6f);
}

TEST(Blend, MaskScalesTheOpacityPerTexel)
{
    CELLUVIA_REQUIRE_QUEUE();
    auto base = test::upload(test::make_image(6, 4, 0.0f, 0.0f, 0.0f, 1.0f));
    auto overlay = test::upload(test::make_image(6, 4, 1.0f, 1.0f, 1.0f, 1.0f));
    Image mask_image = test::make_image(6, 4, 0.5f, 0.25f, 1.0f, 1.0f);
    auto mask = test::upload(mask_image);
    auto dst = test::empty_texture(6, 4);
    // The mask is uniform, so texel (3, 2) is expected to read the mask colour (0.5, 0.25, 1, 1)
    // under bicubic filtering. That colour is handed to the reference as m, scaling the opacity
    // per channel.
    BlendKernel blend(test::queue(), base, dst, overlay, mask, 1.0f, CLVA_Add, CLVA_Bicubic, false, "");
    EXPECT_TRUE(blend.get_has_mask());
    blend.process();
    const Image result = test::download(dst);
    const Color expected = blend_reference({0, 0, 0, 1}, {1, 1, 1, 1}, CLVA_Add, {0.5f, 0.25f, 1.0f, 1.0f});
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(result.at(3, 2)[c], expected[c], 1e-5f) << c;
}

// Records which setter each argument index went through.
class RecordingEncoder : public CommandEncoder {
public:
    // none marks an argument index that no setter reached; other groups every setter these tests
    // do not tell apart.
    enum Kind { none, texture, u32, i32, f32, boolean, other };
    // kinds and values are parallel and indexed by argument index.
    std::vector<Kind> kinds;
    // Numeric value of f32, u32, i32 and boolean arguments; 0 for every other kind.
    std::vector<double> values;

    // Grows both vectors to cover index, filling gaps with none and 0. It then overwrites the
    // slot, so a later set of the same index replaces the earlier one.
    void note(int index, Kind kind, double value = 0.0)
    {
        if (kinds.size() <= static_cast<size_t>(index)) {
            kinds.resize(static_cast<size_t>(index) + 1, none);
            values.resize(static_cast<size_t>(index) + 1, 0.0);
        }
        kinds[static_cast<size_t>(index)] = kind;
        values[static_cast<size_t>(index)] = value;
    }
    void set(const CLVA_StreamSpace&, int i) override { note(i, other); }
    void set(const bool4&, int i) override { note(i, other); }
    void set(const bool3&, int i) override { note(i, other); }
    void set(const bool2&, int i) override { note(i, other); }
    void set(const int4&, int i) override { note(i, other); }
    void set(const int3&, int i) override { note(i, other); }
    void set(const int2&, int i) override { note(i, other); }
    void set(const uint4&, int i) override { note(i, other); }
    void set(const uint3&, int i) override { note(i, other); }
    void set(const uint2&, int i) override { note(i, other); }
    void set(const float4x4&, int i) override { note(i, other); }
    void set(const float3x3&, int i) override { note(i, other); }
    void set(const float2x2&, int i) override { note(i, other); }
    void set(const float4&, int i) override { note(i, other); }
    void set(const float3&, int i) override { note(i, other); }
    void set(const float2&, int i) override { note(i, other); }
    // Only the float, uint32_t, int32_t and bool setters keep their value; narrower integers and
    // vectors are just marked other.
    void set(float v, int i) override { note(i, f32, v); }
    void set(uint32_t v, int i) override { note(i, u32, v); }
    void set(uint16_t, int i) override { note(i, other); }
    void set(uint8_t, int i) override { note(i, other); }
    void set(int32_t v, int i) override { note(i, i32, v); }
    void set(int16_t, int i) override { note(i, other); }
    void set(int8_t, int i) override { note(i, other); }
    void set(char, int i) override { note(i, other); }
    void set(bool v, int i) override { note(i, boolean, v); }
    void set_bytes(const void*, size_t, int i) override { note(i, other); }
    void set(const std::shared_ptr<MemoryHolder>&, int i) override { note(i, other); }
    // Textures are told apart from memory buffers, which land in other.
    void set(const std::shared_ptr<TextureHolder>&, int i) override { note(i, texture); }
};

TEST(Blend, MaskFlagTravelsAsA32BitValue)
{
    CELLUVIA_REQUIRE_QUEUE();
    auto base = test::upload(test::make_image(2, 2, 0.0f, 0.0f, 0.0f, 1.0f));
    // base serves as source, destination and overlay. Only setup runs, so nothing is written to
    // it.
    BlendKernel blend(test::queue(), base, base, base, nullptr, 0.5f, CLVA_Overlay, CLVA_BoxAverage, false, "");
    RecordingEncoder encoder;
    blend.setup(encoder);
    using K = RecordingEncoder;
    // Indexes 0 and 1 are never set through this encoder. Index 3 must arrive through the uint32_t
    // setter, not the bool or int32_t one.
    const std::vector<K::Kind> expected{K::none, K::none, K::texture, K::u32, K::f32, K::i32, K::i32, K::texture};
    EXPECT_EQ(encoder.kinds, expected) << "the device parameter has_mask is a 32-bit uint in both back ends";
    EXPECT_EQ(encoder.values[3], 1.0);
    EXPECT_EQ(encoder.values[5], CLVA_Overlay);
    EXPECT_EQ(encoder.values[6], CLVA_BoxAverage);

    // After the overlay is cleared, setup must record no argument at all.
    RecordingEncoder none;
    blend.set_overlay(nullptr);
    blend.setup(none);
    EXPECT_TRUE(none.kinds.empty());
}

TEST(Blend, WithoutAnOverlayTheSourceIsCopied)
{
    CELLUVIA_REQUIRE_QUEUE();
    const Image source = test::random_image(5, 3, 8);
    auto src = test::upload(source);
    auto dst = test::empty_texture(5, 3);
    BlendKernel blend(test::queue(), src, dst, nullptr, nullptr, 1.0f, CLVA_Normal, CLVA_Bilinear, false, "");
    EXPECT_FALSE(blend.get_has_mask());
    // Even without a mask, get_mask returns a texture, 1 texel wide.
    ASSERT_TRUE(blend.get_mask());
    EXPECT_EQ(blend.get_mask()->get_width(), 1u);
    blend.process();
    // Exact equality: the copy must not filter or round any texel.
    EXPECT_EQ(test::contents(dst), source.texels);

    // An overlay set later is blended on the next run.
    blend.set_overlay(test::upload(test::make_image(5, 3, 1.0f, 1.0f, 1.0f, 1.0f)));
    // Normal mode with an opaque white overlay at opacity 1 is expected to turn every channel to
    // 1.
    blend.set_opacity(1.0f);
    blend.process();
    for (float v : test::contents(dst)) EXPECT_NEAR(v, 1.0f, 1e-6f);
}

} // namespace
} // namespace celluvia
