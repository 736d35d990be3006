#include "optical_reference.hpp"

#include "edges_reference.hpp"
#include "fast_blur_reference.hpp"

#include "processor/bloom_kernel.hpp"
#include "processor/fast_blur.hpp"
#include "processor/optical_reduction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace celluvia::test {
namespace {

class BloomDevice : public GpuTest {};
class BloomChain : public GpuTest {};

// Dark, mid, bright, beyond 1 and negative colours, with alphas kept apart.
const std::vector<Rgba> kPixels = {{0.1f, 0.2f, 0.3f, 1.0f},  {0.5f, 0.6f, 0.7f, 0.5f},  {0.9f, 0.95f, 1.0f, 0.25f},
                                   {1.8f, 1.2f, 0.4f, 1.0f},  {-0.4f, 0.1f, 0.05f, 0.0f}, {0.6f, 0.6f, 0.6f, 1.0f}};
const std::vector<Rgba> kOther = {{0.3f, 0.8f, 0.1f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f},  {1.0f, 0.2f, 0.5f, 1.0f},
                                  {0.5f, 0.5f, 0.5f, 1.0f}, {1.4f, -0.3f, 0.9f, 1.0f}, {0.2f, 0.7f, 0.0f, 1.0f}};

TEST_F(BloomDevice, EmitterPassesMatchTheReference)
{
    auto source = row_texture(kPixels);
    auto other = row_texture(kOther);

    struct Threshold {
        float upper, falloff;
    };
    for (const Threshold t : {Threshold{0.6f, 0.8f}, Threshold{0.5f, 0.0f}, Threshold{1.0f, 1.0f}}) {
        const auto actual = run_pass("kernel_glowUpperThreshold", source, [&](CommandEncoder& encoder) {
            encoder.set(t.upper, 2);
            encoder.set(t.falloff, 3);
        });
        std::vector<Rgba> expected;
        for (const Rgba& c : kPixels) expected.push_back(glow_threshold_ref(c, t.upper, t.falloff));
        expect_near(actual, expected, 1e-6f, "threshold " + std::to_string(t.upper));
    }

    for (bool inverse : {true, false}) {
        const auto actual = run_pass("kernel_glowReveresedEdges", source,
                                     [&](CommandEncoder& encoder) { encoder.set(inverse, 2); });
        std::vector<Rgba> expected = kPixels;
        if (inverse)
            for (Rgba& c : expected)
                for (size_t i = 0; i < 3; ++i) c[i] = 1.0f - c[i];
        expect_near(actual, expected, 0.0f, inverse ? "inverse" : "copy");
    }

    for (float level : {0.6875f, 0.0f, -1.0f}) {
        const auto actual =
            run_pass("kernel_glowBrightness", source, [&](CommandEncoder& encoder) { encoder.set(level, 2); });
        std::vector<Rgba> expected = kPixels;
        for (Rgba& c : expected)
            for (size_t i = 0; i < 3; ++i) c[i] *= std::exp2(level);
        expect_near(actual, expected, 1e-6f, "brightness " + std::to_string(level));
    }

    const auto blended =
        run_pass("kernel_glowBlendInverseMask", source, [&](CommandEncoder& encoder) { encoder.set(other, 2); });
    const auto masked =
        run_pass("kernel_glowMaskBlender", source, [&](CommandEncoder& encoder) { encoder.set(other, 2); });
    std::vector<Rgba> blended_ref, masked_ref;
    for (size_t i = 0; i < kPixels.size(); ++i) {
        blended_ref.push_back(glow_inverse_blend_ref(kPixels[i], kOther[i]));
        masked_ref.push_back(glow_mask_blend_ref(kPixels[i], kOther[i]));
    }
    expect_near(blended, blended_ref, 1e-6f, "inverse blend");
    expect_near(masked, masked_ref, 1e-6f, "mask blend");
}

std::vector<Rgba> run_glow(const std::vector<Rgba>& in, const std::vector<Rgba>& blurred,
                           const std::vector<Rgba>& mask, const GlowArgs& p)
{
    auto source = row_texture(in);
    auto emitted = row_texture(mask);
    return run_pass("kernel_glowBlender", row_texture(blurred), [&](CommandEncoder& encoder) {
        encoder.set(source, 2);
        encoder.set(emitted, 3);
        encoder.set(p.mode, 4);
        encoder.set(p.lights_mask_level, 5);
        encoder.set(p.impact, 6);
        encoder.set(p.saturation, 7);
    });
}

TEST_F(BloomDevice, GlowPassGivesTheDefaultsGolden)
{
    const Rgba in{0.5f, 0.4f, 0.3f, 1.0f}, bl{0.2f, 0.1f, 0.05f, 1.0f}, em{0.6f, 0.3f, 0.0f, 1.0f};
    const Rgba golden{0.557048f, 0.428524f, 0.314262f, 1.0f};
    const Rgba reference = glow_blend_ref(in, bl, em, GlowArgs{});
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(reference[i], golden[i], 2e-5f) << "reference channel " << i;
    expect_near(run_glow({in}, {bl}, {em}, GlowArgs{}), {golden}, 2e-5f, "device");
}

TEST_F(BloomDevice, GlowPassMatchesTheReference)
{
    struct Case {
        const char* name;
        GlowArgs args;
    };
    const Case cases[] = {
        {"defaults", {}},
        {"glow alone", {true, 0.8f, 0.8f, 1.0f}},
        {"grey glow", {true, 0.8f, 0.8f, 0.0f}},
        {"bright areas fully spared", {false, 1.0f, 1.0f, 1.0f}},
        {"nothing spared", {false, 0.0f, 1.0f, 0.5f}},
        {"impact 0", {false, 0.8f, 0.0f, 1.0f}},
        {"impact 0, glow alone", {true, 0.8f, 0.0f, 1.0f}},
    };
    // kPixels holds a negative luma: its fourth root is taken at 0, so the glow stays finite.
    for (const Case& c : cases) {
        std::vector<Rgba> expected;
        for (size_t i = 0; i < kPixels.size(); ++i)
            expected.push_back(glow_blend_ref(kPixels[i], kOther[i], kOther[(i + 1) % kOther.size()], c.args));
        std::vector<Rgba> mask(kOther.begin() + 1, kOther.end());
        mask.push_back(kOther.front());
        expect_near(run_glow(kPixels, kOther, mask, c.args), expected, 1e-5f, c.name);
    }

    // A source luma of 1 with the lights mask at 1 takes no glow.
    const Rgba white{1.0f, 1.0f, 1.0f, 1.0f};
    expect_near(run_glow({white}, {{0.5f, 0.5f, 0.5f, 1.0f}}, {white}, {false, 1.0f, 1.0f, 1.0f}), {white}, 1e-6f,
                "white");
}

// Grey and coloured grounds under one glow: none ends darker in luma than the black ground, each
// keeps at least the lights mask's share, those whose own luma is at or above the black ground's
// result keep exactly that share, the light a ground takes has the glow's hue, and under a glow below
// 1 a brighter grey never ends darker than a dimmer one (a glow clamped at 1 leaves that to the lights
// mask's own curve).
TEST_F(BloomDevice, DarkGroundsEndNoDarkerThanBlack)
{
    std::vector<Rgba> in;
    for (int i = 0; i <= 120; ++i) {
        const float v = 0.01f * static_cast<float>(i);
        in.push_back({v, v, v, 1.0f});
    }
    const size_t greys = in.size();
    const Rgba hues[] = {{0.0f, 0.0f, 1.0f, 1.0f}, {0.1f, 0.2f, 0.8f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f},
                         {0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 0.5f, 0.0f, 1.0f}};
    for (const Rgba& hue : hues)
        for (const float level : {0.05f, 0.1f, 0.2f, 0.3f, 0.5f, 0.9f})
            in.push_back({hue[0] * level, hue[1] * level, hue[2] * level, 1.0f});
    struct Case {
        Rgba glow;
        float level, impact;
        bool below_one;
    };
    const Case cases[] = {
        {{0.1f, 0.1f, 0.1f, 1.0f}, 0.8f, 0.8f, true},    {{0.6f, 0.5f, 0.35f, 1.0f}, 0.8f, 1.0f, true},
        {{1.0f, 1.0f, 1.0f, 1.0f}, 1.0f, 1.0f, true},    {{0.9f, 0.8f, 0.6f, 1.0f}, 1.0f, 0.5f, true},
        {{0.2f, 0.6f, 0.9f, 1.0f}, 1.0f, 1.0f, true},    {{3.0f, 2.0f, 1.0f, 1.0f}, 0.8f, 1.0f, false},
        {{6.0f, 6.0f, 6.0f, 1.0f}, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        const std::string name = "glow " + std::to_string(c.glow[0]) + "," + std::to_string(c.glow[2]) + " level "
            + std::to_string(c.level);
        const GlowArgs args{false, c.level, c.impact, 1.0f};
        GlowArgs bare = args;
        bare.black_floor = false;
        const std::vector<Rgba> glow(in.size(), c.glow);
        const auto out = run_glow(in, glow, glow, args);
        std::vector<Rgba> expected;
        for (const Rgba& t : in) expected.push_back(glow_blend_ref(t, c.glow, c.glow, args));
        expect_near(out, expected, 1e-5f, name);

        const float black = luma(out.front());
        for (size_t i = 0; i < in.size(); ++i) {
            const std::string texel = name + ", ground " + std::to_string(in[i][0]) + "," + std::to_string(in[i][1])
                + "," + std::to_string(in[i][2]);
            const float l = luma(out[i]);
            const Rgba masked = glow_blend_ref(in[i], c.glow, c.glow, bare);
            EXPECT_GE(l, luma(masked) - 1e-5f) << texel;
            EXPECT_GE(l, black - 1e-5f) << texel;
            if (luma(in[i]) >= black) {
                EXPECT_NEAR(l, luma(masked), 1e-5f) << texel << " keeps the lights mask";
            }
            if (c.below_one) {
                // Added light in proportion to the glow, channel by channel.
                const float k = (out[i][1] - in[i][1]) / c.glow[1];
                for (size_t ch : {0u, 2u}) EXPECT_NEAR(out[i][ch] - in[i][ch], k * c.glow[ch], 1e-5f) << texel;
                if (i > 0 && i < greys) {
                    EXPECT_GE(l, luma(out[i - 1]) - 1e-5f) << texel;
                }
            }
        }
    }
}

TEST(BloomDerived, DefaultsAndThresholdEnds)
{
    const State state;
    const auto options = FilmBloomKernel::emitter_options(state);
    EXPECT_NEAR(options.threshold, 0.6f, 1e-6f);
    EXPECT_NEAR(options.blur_radius, 3.6f, 1e-5f);
    EXPECT_NEAR(options.brightness, 0.275f, 1e-6f);
    EXPECT_NEAR(options.inverse_radius, 115.2f, 1e-4f);
    EXPECT_NEAR(options.falloff, 0.8f, 1e-6f);
    EXPECT_NEAR(FilmBloomKernel::glow_radius(state), 10.8f, 1e-5f);
    const auto edges = FilmBloomKernel::edge_options(state);
    EXPECT_FLOAT_EQ(edges.pre_blur, 0.75f);
    EXPECT_FLOAT_EQ(edges.post_blur, 5.0f);
    EXPECT_FLOAT_EQ(edges.radius, 4.0f);
    EXPECT_FLOAT_EQ(edges.edge_strength, 2.0f);

    struct Case {
        float upper, min, max, threshold;
    };
    // From 1 at min to 0.5 at max; an empty range keeps the threshold at its top.
    for (const Case& c : {Case{0.0f, 0.0f, 100.0f, 1.0f}, Case{100.0f, 0.0f, 100.0f, 0.5f},
                          Case{50.0f, 50.0f, 50.0f, 1.0f}}) {
        State s;
        s.bloom_options.bloom.thresholds = {c.upper, c.min, c.max};
        EXPECT_FLOAT_EQ(FilmBloomKernel::emitter_options(s).threshold, c.threshold) << c.upper;
    }

    State still;
    still.bloom_options.bloom.diffusion_amount.value = 0.0f;
    const auto none = FilmBloomKernel::emitter_options(still);
    EXPECT_EQ(none.blur_radius, 0.0f);
    EXPECT_EQ(none.inverse_radius, 0.0f);
    EXPECT_EQ(FilmBloomKernel::glow_radius(still), 0.0f);
}

State bloom_only()
{
    State state = optics_only();
    state.halation_options.include = false;
    state.bloom_options.enabled = true;
    state.bloom_options.basic_size = 8.0f; // a 24 x 16 frame is analysed at 12 x 8
    return state;
}

TEST_F(BloomChain, ImpactZeroReturnsTheSource)
{
    State state = bloom_only();
    state.bloom_options.impact.value = 0.0f;
    expect_source_without_impact(state, [](State& s) { s.bloom_options.mask_view.mode = true; });
}

TEST_F(BloomChain, GlowIsAddedAndGreyWithoutSaturation)
{
    const size_t width = 24, height = 16;
    const auto frame = spot_frame(width, height);

    State state = bloom_only();
    const auto result = run_film(state, frame, width, height);
    EXPECT_EQ(result, run_alone<FilmBloomKernel>(state, frame, width, height));
    float most = 0.0f;
    for (size_t i = 0; i < result.size(); ++i) {
        ASSERT_TRUE(std::isfinite(result[i])) << "value " << i;
        EXPECT_GE(result[i], frame[i]) << "value " << i;
        most = std::max(most, result[i] - frame[i]);
    }
    EXPECT_GT(most, 1e-3f);

    state.bloom_options.saturation.value = 0.0f;
    state.bloom_options.mask_view.mode = true;
    const auto grey = run_film(state, frame, width, height);
    float brightest = 0.0f;
    for (size_t i = 0; i < grey.size(); i += 4) {
        EXPECT_NEAR(grey[i], grey[i + 1], 1e-6f) << "pixel " << i / 4;
        EXPECT_NEAR(grey[i], grey[i + 2], 1e-6f) << "pixel " << i / 4;
        brightest = std::max(brightest, grey[i]);
    }
    EXPECT_GT(brightest, 1e-3f);
}

TEST_F(BloomChain, NoDiffusionStillRuns)
{
    const size_t width = 24, height = 16;
    const auto frame = spot_frame(width, height);
    State state = bloom_only();
    state.bloom_options.bloom.diffusion_amount.value = 0.0f;
    const auto result = run_film(state, frame, width, height);
    for (size_t i = 0; i < result.size(); ++i) {
        ASSERT_TRUE(std::isfinite(result[i])) << "value " << i;
        EXPECT_GE(result[i], frame[i]) << "value " << i;
    }
}

// Each pixel of a packed RGBA image changed by `f`.
std::vector<float> per_texel(const std::vector<float>& image, const std::function<Rgba(const Rgba&)>& f)
{
    return flatten([&] {
        std::vector<Rgba> out;
        for (const Rgba& c : unflatten(image)) out.push_back(f(c));
        return out;
    }());
}

// Each pixel of `a` changed by `f` with the pixel of `b` at the same place.
std::vector<float> per_texel(const std::vector<float>& a, const std::vector<float>& b,
                             const std::function<Rgba(const Rgba&, const Rgba&)>& f)
{
    const auto pa = unflatten(a), pb = unflatten(b);
    std::vector<Rgba> out;
    for (size_t i = 0; i < pa.size(); ++i) out.push_back(f(pa[i], pb[i]));
    return flatten(out);
}

// The whole bloom on the CPU: the frame reduced by box averages; its edges; the emitter's
// threshold, blurred inverse, blur, brightness and inverse weighting; the emitted light kept at the
// edges and blurred into the glow; the glow blended over the full-size frame, the reduced images
// read bilinearly at its size.
std::vector<float> bloom_reference(const State& state, const std::vector<float>& frame, size_t width, size_t height,
                                   bool black_floor = true)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    const TextureDesc small = reduced_texture_desc(desc, state.bloom_options.basic_size);
    const size_t rw = small.width, rh = small.height;
    const auto reduced = resample(frame, width, height, rw, rh, ResampleFilter::box, true);

    const auto edges = edges_reference(reduced, rw, rh, FilmBloomKernel::edge_options(state));

    const auto emitter = FilmBloomKernel::emitter_options(state);
    const auto thresholded =
        per_texel(reduced, [&](const Rgba& c) { return glow_threshold_ref(c, emitter.threshold, emitter.falloff); });
    const auto inverse = fast_blur(per_texel(thresholded, [](const Rgba& c) {
        return Rgba{1.0f - c[0], 1.0f - c[1], 1.0f - c[2], c[3]};
    }), rw, rh, emitter.inverse_radius);
    const float gain = std::exp2(emitter.brightness * 2.5f);
    const auto brightened = per_texel(fast_blur(thresholded, rw, rh, emitter.blur_radius), [&](const Rgba& c) {
        return Rgba{c[0] * gain, c[1] * gain, c[2] * gain, c[3]};
    });
    const auto emitted = per_texel(brightened, inverse, glow_inverse_blend_ref);
    const auto glow = fast_blur(per_texel(emitted, edges, glow_mask_blend_ref), rw, rh,
                                  FilmBloomKernel::glow_radius(state));

    const auto& bloom = state.bloom_options;
    const GlowArgs args{bloom.mask_view.mode, RangedValue::map(bloom.lights_mask_level), RangedValue::map(bloom.impact),
                        RangedValue::map(bloom.saturation), black_floor};
    const auto glow_full = resample(glow, rw, rh, width, height, ResampleFilter::bilinear, true);
    const auto emitted_full = resample(emitted, rw, rh, width, height, ResampleFilter::bilinear, true);
    const auto in = unflatten(frame), b = unflatten(glow_full), m = unflatten(emitted_full);
    std::vector<Rgba> out;
    for (size_t i = 0; i < in.size(); ++i) out.push_back(glow_blend_ref(in[i], b[i], m[i], args));
    return flatten(out);
}

// A bright spot on a dark ground beside a hard edge to a mid grey, at settings away from the
// defaults: the chain's bloom follows its whole pass sequence.
TEST_F(BloomChain, WholeBloomMatchesTheReference)
{
    const size_t width = 48, height = 32;
    const auto frame = spot_and_edge_frame(width, height, {{2.5f, 2.0f, 1.5f, 1.0f}, 10.0f, 0.01f, 0.004f, 0.45f});

    State state = bloom_only();
    state.bloom_options.basic_size = 16.0f; // analysed at 24 x 16
    auto& bloom = state.bloom_options;
    bloom.bloom.thresholds.upper_value = 60.0f;
    bloom.bloom.diffusion_amount.value = 45.0f;
    bloom.bloom.brightness_amplify.value = 90.0f;
    bloom.bloom.inverse_mask.edge_radius = 8.0f;
    bloom.falloff.value = 50.0f;
    bloom.lights_mask_level.value = 90.0f;
    bloom.impact.value = 90.0f;
    bloom.saturation.value = 70.0f;
    bloom.edges_mask.edge_strength = 3.0f;
    bloom.edges_mask.edge_width = 2.0f;
    bloom.edges_mask.edge_radius = 3.0f;
    bloom.edges_mask.details_radius.value = 40.0f;

    for (bool mask_view : {false, true}) {
        bloom.mask_view.mode = mask_view;
        const auto expected = bloom_reference(state, frame, width, height);
        const auto actual = run_film(state, frame, width, height);
        ASSERT_EQ(actual.size(), expected.size());
        float glow = 0.0f;
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(std::isfinite(actual[i])) << "value " << i;
            EXPECT_NEAR(actual[i], expected[i], 1e-3f) << (mask_view ? "mask view" : "frame") << ", pixel "
                                                       << i / 4 << " channel " << i % 4;
            if (i % 4 != 3) glow = std::max(glow, mask_view ? expected[i] : expected[i] - frame[i]);
        }
        EXPECT_GT(glow, 0.05f) << "a glow at all";
    }
}

// Around a bright highlight on a dark, faintly textured ground (a visor against a night sky), the
// glow ring is smooth at the strongest settings: no pixel of it comes out darker than the median of
// its 3 x 3 neighbourhood by more than the ground's own texture.
TEST_F(BloomChain, GlowRingHasNoDarkSpeckles)
{
    const size_t width = 64, height = 48;
    const float cx = 31.5f, cy = 23.5f, radius = 5.0f;
    std::vector<float> frame(width * height * 4);
    uint32_t seed = 12345u;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float texture = 0.012f * static_cast<float>(seed >> 24) / 255.0f; // 0 to 0.012
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            const bool highlight = dx * dx + dy * dy < radius * radius;
            float* p = &frame[(y * width + x) * 4];
            p[0] = highlight ? 3.0f : 0.004f + texture;
            p[1] = highlight ? 2.8f : 0.004f + texture;
            p[2] = highlight ? 2.5f : 0.006f + texture;
            p[3] = 1.0f;
        }
    State state = optics_only();
    state.halation_options.include = false;
    state.bloom_options.enabled = true;
    state.bloom_options.bloom.brightness_amplify.value = 100.0f;
    state.bloom_options.bloom.diffusion_amount.value = 80.0f;
    state.bloom_options.lights_mask_level.value = 100.0f;
    const auto out = run_film(state, frame, width, height);
    auto luma_at = [&](size_t x, size_t y) {
        const float* p = &out[(y * width + x) * 4];
        return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    };
    size_t ring = 0;
    for (size_t y = 1; y + 1 < height; ++y)
        for (size_t x = 1; x + 1 < width; ++x) {
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d < radius + 1.0f || d > radius + 14.0f)
                continue;
            ++ring;
            std::array<float, 9> around;
            for (size_t j = 0; j < 3; ++j)
                for (size_t i = 0; i < 3; ++i) around[j * 3 + i] = luma_at(x + i - 1, y + j - 1);
            std::nth_element(around.begin(), around.begin() + 4, around.end());
            EXPECT_GE(luma_at(x, y), around[4] - 0.02f) << "dark speckle at " << x << "," << y;
        }
    EXPECT_GT(ring, 500u);
    EXPECT_GT(luma_at(static_cast<size_t>(cx + radius + 3.0f), static_cast<size_t>(cy)), 0.1f) << "a glow at all";
}

// Bloom alone at strong settings: amplify, impact and diffusion high, the highlight threshold low.
State strong_bloom()
{
    State state = optics_only();
    state.halation_options.include = false;
    state.bloom_options.enabled = true;
    state.bloom_options.bloom.brightness_amplify.value = 100.0f;
    state.bloom_options.impact.value = 100.0f;
    state.bloom_options.bloom.thresholds.upper_value = 40.0f;
    state.bloom_options.bloom.diffusion_amount.value = 80.0f;
    return state;
}

// A red ring round a bright disc against a black ground round the same disc. Under the strongest
// glow the ring's own luma is below what the black ground reaches: light adds to it as to a dark
// grey, so it takes the glow's hue and ends no darker in luma than the black ground (a user sees an
// even halo, not a dark red ring in it). Under a weaker glow, where the black ground ends below the
// ring's own luma, the ring keeps its colour: it takes as much green glow, relative to the black
// ground, as the lights mask allows.
TEST_F(BloomChain, GlowOverASaturatedRingKeepsItsColour)
{
    const size_t width = 64, height = 48;
    const float cx = 31.5f, cy = 23.5f;
    auto distance = [&](size_t x, size_t y) {
        const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
        return std::sqrt(dx * dx + dy * dy);
    };
    auto frame_with_ring = [&](const Rgba& disc, const Rgba& ring) {
        std::vector<float> frame(width * height * 4);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                const float d = distance(x, y);
                const Rgba c = d < 5.0f ? disc : (d < 16.0f ? ring : Rgba{0.0f, 0.0f, 0.0f, 1.0f});
                std::copy(c.begin(), c.end(), frame.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4));
            }
        return frame;
    };
    auto in_ring = [&](size_t x, size_t y) {
        const float d = distance(x, y);
        return d >= 7.0f && d <= 13.0f;
    };
    // The ring's green gain over the ground's, where the ring lies away from its edges.
    auto ratio = [&](const std::vector<float>& red, const std::vector<float>& black,
                     const std::vector<float>& over_red, const std::vector<float>& over_black) {
        double ring = 0.0, ground = 0.0;
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                if (!in_ring(x, y)) continue;
                const size_t i = (y * width + x) * 4 + 1;
                ring += over_red[i] - red[i];
                ground += over_black[i] - black[i];
            }
        EXPECT_GT(ground, 0.0) << "a glow at all";
        return static_cast<float>(ring / ground);
    };
    const Rgba ring{0.9f, 0.0f, 0.0f, 1.0f}, none{0.0f, 0.0f, 0.0f, 1.0f};
    // The glow over a frame as a black texel takes it: no lights mask, in mask view.
    auto unmasked_glow = [&](State state, const std::vector<float>& frame) {
        state.bloom_options.lights_mask_level.value = 0.0f;
        state.bloom_options.mask_view.mode = true;
        return unflatten(bloom_reference(state, frame, width, height, false));
    };
    auto masked_ratio = [&](const State& state, const std::vector<float>& red, const std::vector<float>& black) {
        return ratio(red, black, bloom_reference(state, red, width, height, false),
                     bloom_reference(state, black, width, height, false));
    };

    {
        const State state = strong_bloom();
        // A warm white disc, so that the glow's green and blue differ.
        const Rgba disc{3.0f, 3.0f, 2.2f, 1.0f};
        const auto red = frame_with_ring(disc, ring), black = frame_with_ring(disc, none);
        const auto over_red = run_film(state, red, width, height), over_black = run_film(state, black, width, height);
        const auto glow = unmasked_glow(state, red);
        size_t raised = 0, hued = 0;
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                if (!in_ring(x, y)) continue;
                const size_t i = (y * width + x) * 4;
                const Rgba added{over_red[i] - red[i], over_red[i + 1] - red[i + 1], over_red[i + 2] - red[i + 2]};
                const Rgba& full = glow[y * width + x];
                if (luma(full) > luma(ring)) ++raised;
                // The light the ring takes is that glow scaled, in every channel the glow does not clip
                // (its red, which the ring's own light joins, is clipped near the disc).
                if (full[1] < 0.99f && full[2] < 0.99f) {
                    ++hued;
                    const float k = added[1] / full[1];
                    EXPECT_NEAR(added[2], k * full[2], 2e-3f) << "hue at " << x << "," << y;
                    if (full[0] < 0.99f) {
                        EXPECT_NEAR(added[0], k * full[0], 2e-3f) << "hue at " << x << "," << y;
                    }
                }
                const float ends = luma({over_red[i], over_red[i + 1], over_red[i + 2]});
                const float ground = luma({over_black[i], over_black[i + 1], over_black[i + 2]});
                EXPECT_GE(ends, ground - 2e-3f) << "no darker than black at " << x << "," << y;
            }
        EXPECT_GT(hued, 50u);
        EXPECT_GT(raised, 50u) << "the strongest glow reaches beyond the ring's own luma";
        EXPECT_GT(ratio(red, black, over_red, over_black), masked_ratio(state, red, black) + 0.2f)
            << "more than the lights mask's share";
    }
    {
        State state = strong_bloom();
        state.bloom_options.bloom.brightness_amplify.value = 50.0f;
        const Rgba disc{1.2f, 1.2f, 1.2f, 1.0f};
        const auto red = frame_with_ring(disc, ring), black = frame_with_ring(disc, none);
        const auto glow = unmasked_glow(state, red);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x)
                if (in_ring(x, y)) {
                    ASSERT_LT(luma(glow[y * width + x]), luma(ring)) << "a weaker glow at " << x << "," << y;
                }
        const float device = ratio(red, black, run_film(state, red, width, height), run_film(state, black, width, height));
        const float masked = masked_ratio(state, red, black);
        EXPECT_NEAR(device, masked, 0.01f);
        EXPECT_LT(masked, 0.6f) << "the lights mask spares the ring";
    }
}

// A white box on flat grounds of every hue, from dark to a mid level, under a strong glow: the mean
// luma of a band 2 to 10 pixels round the box. A grey ground rises with its level and never falls
// below the black ground's band; a coloured one stays within 0.05 of it or above (the emitter finds
// less edge round the box on a brighter ground, which a saturated colour's low luma does not make
// up). The lights mask kept less glow on a dark ground than on black, and a dark rim hugged the box;
// counted by its brightest channel, a dark blue took 0.15 less than black.
TEST_F(BloomChain, BandRoundAHighlightRisesWithTheGround)
{
    const size_t width = 640, height = 360, bx = 280, by = 150, bw = 80, bh = 60;
    auto distance = [&](size_t x, size_t y) {
        const size_t dx = x < bx ? bx - x : (x >= bx + bw ? x - (bx + bw - 1) : 0);
        const size_t dy = y < by ? by - y : (y >= by + bh ? y - (by + bh - 1) : 0);
        return std::max(dx, dy);
    };
    const State state = strong_bloom();
    auto band = [&](const Rgba& ground) {
        std::vector<float> frame(width * height * 4);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                const bool box = distance(x, y) == 0;
                for (size_t c = 0; c < 3; ++c) frame[(y * width + x) * 4 + c] = box ? 1.0f : ground[c];
                frame[(y * width + x) * 4 + 3] = 1.0f;
            }
        const auto out = unflatten(run_film(state, frame, width, height));
        double sum = 0.0;
        size_t count = 0;
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                const size_t d = distance(x, y);
                if (d < 2 || d > 10) continue;
                sum += luma(out[y * width + x]);
                ++count;
            }
        return static_cast<float>(sum / static_cast<double>(count));
    };
    const float black = band({0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_GT(black, 0.5f) << "a strong glow at all";
    const struct Hue {
        const char* name;
        Rgba colour;
    } hues[] = {
        {"grey", {1.0f, 1.0f, 1.0f, 1.0f}},    {"blue", {0.0f, 0.0f, 1.0f, 1.0f}},
        {"night sky", {0.1f, 0.2f, 0.8f, 1.0f}}, {"red", {1.0f, 0.0f, 0.0f, 1.0f}},
        {"green", {0.0f, 1.0f, 0.0f, 1.0f}},   {"magenta", {1.0f, 0.0f, 1.0f, 1.0f}},
        {"orange", {1.0f, 0.5f, 0.0f, 1.0f}},
    };
    for (const Hue& hue : hues) {
        float previous = black;
        for (const float level : {0.02f, 0.05f, 0.1f, 0.15f, 0.2f, 0.3f}) {
            const Rgba& h = hue.colour;
            const float b = band({h[0] * level, h[1] * level, h[2] * level, 1.0f});
            const std::string what = std::string(hue.name) + " " + std::to_string(level);
            EXPECT_GE(b, black - 0.05f) << what;
            if (std::string_view(hue.name) == "grey") {
                EXPECT_GE(b, black) << what;
                EXPECT_GE(b, previous) << what;
                previous = b;
            }
        }
    }
}

// A white disc on the seam between a black and a dark blue ground under a strong glow, through the
// bloom alone and through the mixer that takes its place when halation is included (here off): at
// every distance from the disc the halo on the blue side is no dimmer than on the black side. Counted by its brightest
// channel, the blue took 0.1 to 0.16 less, and a seam ran through the halo.
TEST_F(BloomChain, HaloMatchesAcrossASeamToADarkBlueGround)
{
    const size_t width = 320, height = 180;
    const float cx = 159.5f, cy = 89.5f, radius = 14.0f;
    const Rgba blue{0.0f, 0.0f, 0.2f, 1.0f};
    std::vector<float> frame(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            const Rgba c = dx * dx + dy * dy < radius * radius ? Rgba{1.5f, 1.5f, 1.5f, 1.0f}
                                                               : (dx > 0.0f ? blue : Rgba{0.0f, 0.0f, 0.0f, 1.0f});
            std::copy(c.begin(), c.end(), frame.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4));
        }
    State bloom = strong_bloom();
    State mixer = bloom;
    mixer.halation_options.include = true;
    mixer.halation_options.enabled = false;
    for (const auto& [name, state] : {std::pair{"bloom", bloom}, std::pair{"mixer", mixer}}) {
        const auto out = unflatten(run_film(state, frame, width, height));
        // Mean luma of each side in rings 2 pixels wide, from the disc's edge outwards.
        constexpr size_t rings = 20;
        std::array<double, rings> left{}, right{};
        std::array<size_t, rings> count{};
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width / 2; ++x) {
                const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
                const float d = std::sqrt(dx * dx + dy * dy) - radius;
                if (d < 1.0f || d >= 1.0f + 2.0f * rings) continue;
                const auto ring = static_cast<size_t>((d - 1.0f) / 2.0f);
                left[ring] += luma(out[y * width + x]);
                right[ring] += luma(out[y * width + (width - 1 - x)]);
                ++count[ring];
            }
        for (size_t r = 0; r < rings; ++r) {
            const double n = static_cast<double>(count[r]);
            EXPECT_GE(right[r] / n, left[r] / n - 0.02) << name << ", " << 1 + 2 * r << " px from the disc";
        }
        EXPECT_GT(left[0] / static_cast<double>(count[0]), 0.4) << name << ": a strong glow at all";
    }
}

} // namespace
} // namespace celluvia::test
