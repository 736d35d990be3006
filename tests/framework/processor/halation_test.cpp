#include "convolution_reference.hpp"
#include "morphology_reference.hpp"
#include "optical_reference.hpp"

#include "processor/halation_kernel.hpp"
#include "processor/optical_reduction.hpp"

#include "celluvia/gpu/channels.hpp"

#include <limits>

namespace celluvia::test {
namespace {

class HalationDevice : public GpuTest {};
class HalationKernelTest : public GpuTest {};
class HalationChain : public GpuTest {};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Dark, mid, bright, beyond 1, negative and NaN channels, with alphas kept apart.
const std::vector<Rgba> kMaskPixels = {
    {0.0f, 0.3f, 0.6f, 1.0f}, {0.8f, 0.95f, 1.0f, 0.5f}, {1.5f, -0.2f, 0.05f, 0.25f}, {kNaN, 0.5f, 0.79f, 1.0f}};

TEST_F(HalationDevice, MaskAndContrastPassesMatchTheReference)
{
    struct Case {
        float low, high;
    };
    // Defaults (0, 0.8), an ordinary interval, edges meeting, edges crossed, edges beyond [0, 1].
    const Case cases[] = {{0.0f, 0.8f}, {0.2f, 0.6f}, {0.5f, 0.5f}, {0.9f, 0.3f}, {-0.5f, 1.5f}};
    auto source = row_texture(kMaskPixels);
    for (const Case& c : cases) {
        auto edges = [&](CommandEncoder& encoder) {
            encoder.set(c.low, 2);
            encoder.set(c.high, 3);
        };
        const auto mask = run_pass("kernel_halation_mask", source, edges);
        const auto contrast = run_pass("kernel_halation_contrast", source, edges);
        std::vector<Rgba> mask_ref, contrast_ref;
        for (const Rgba& p : kMaskPixels) {
            Rgba m, k;
            for (size_t i = 0; i < 3; ++i) {
                m[i] = 1.0f - smoothstep_ref(clamp01(c.low), clamp01(c.high), p[i]);
                k[i] = smoothstep_ref(c.low, 1.0f, p[i]);
            }
            m[3] = k[3] = p[3];
            mask_ref.push_back(m);
            contrast_ref.push_back(k);
        }
        const std::string what = "low " + std::to_string(c.low) + " high " + std::to_string(c.high);
        expect_near(mask, mask_ref, 1e-5f, "mask, " + what);
        expect_near(contrast, contrast_ref, 1e-5f, "contrast, " + what);
    }
}

std::vector<Rgba> run_layer(const std::vector<Rgba>& in, const std::vector<Rgba>& ir, const std::vector<Rgba>& h,
                            const std::vector<Rgba>& hm, const LayerArgs& p)
{
    auto resampled = row_texture(ir);
    auto halation = row_texture(h);
    auto mask = row_texture(hm);
    return run_pass("kernel_halation_layer", row_texture(in), [&](CommandEncoder& encoder) {
        encoder.set(resampled, 2);
        encoder.set(halation, 3);
        encoder.set(mask, 4);
        encoder.set(p.mask_mode, 5);
        encoder.set(p.impact, 6);
        encoder.set(0.8f, 7);   // threshold: no effect
        encoder.set(0.0f, 8);   // low: no effect
        encoder.set(0.8f, 9);   // high: no effect
        encoder.set(p.scattering, 10);
        encoder.set(p.scattering_amp, 11);
        encoder.set(p.defringe, 12);
        encoder.set(0.5f, 13);  // power: no effect
    });
}

TEST_F(HalationDevice, LayerPassGivesTheDefaultsGolden)
{
    const Rgba in{0.5f, 0.4f, 0.3f, 1.0f}, a{0.9f, 0.5f, 0.2f, 1.0f}, h{0.8f, 0.6f, 0.1f, 1.0f},
        m{1.0f, 1.0f, 1.0f, 1.0f};
    const Rgba golden{0.782562f, 0.464458f, 0.300000f, 1.0f};
    const Rgba reference = halation_layer_ref(in, a, h, m, LayerArgs{});
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(reference[i], golden[i], 2e-5f) << "reference channel " << i;
    expect_near(run_layer({in}, {a}, {h}, {m}, LayerArgs{}), {golden}, 2e-5f, "device");
}

TEST_F(HalationDevice, LayerPassMatchesTheReference)
{
    // Frame, softened copy, highlights and mask per pixel: ordinary, closed mask, HDR, negative
    // channels (their powers are taken at 0, never NaN), glow in blue only.
    const std::vector<Rgba> in = {{0.5f, 0.4f, 0.3f, 1.0f}, {0.2f, 0.2f, 0.2f, 0.5f}, {1.4f, 0.9f, 0.7f, 1.0f},
                                  {-0.1f, -0.3f, 0.2f, 1.0f}, {0.1f, 0.1f, 0.1f, 0.0f}};
    const std::vector<Rgba> ir = {{0.9f, 0.5f, 0.2f, 1.0f}, {0.9f, 0.9f, 0.9f, 1.0f}, {2.0f, 1.5f, 1.0f, 1.0f},
                                  {0.3f, 0.1f, 0.1f, 1.0f}, {0.1f, 0.1f, 0.9f, 1.0f}};
    const std::vector<Rgba> h = {{0.8f, 0.6f, 0.1f, 1.0f}, {0.6f, 0.1f, 0.0f, 1.0f}, {1.1f, 0.2f, 0.0f, 1.0f},
                                 {0.05f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    const std::vector<Rgba> hm = {{1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.7f, 0.2f, 1.0f},
                                  {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    struct Case {
        const char* name;
        LayerArgs args;
    };
    const Case cases[] = {
        {"defaults", {}},
        {"mask view", {true, 0.8f, 0.225f, 0.5f, 0.0f}},
        {"full blue compensation", {false, 0.8f, 0.225f, 0.5f, 1.0f}},
        {"widest scattering, strongest power", {false, 1.0f, 1.5f, 1.0f / 3.5f, 0.3f}},
        {"no scattering, weakest power", {false, 1.0f, 0.0f, 1.0f, 0.0f}},
        {"impact 0", {false, 0.0f, 0.225f, 0.5f, 0.0f}},
        {"impact 0, mask view", {true, 0.0f, 0.225f, 0.5f, 0.0f}},
    };
    for (const Case& c : cases) {
        std::vector<Rgba> expected;
        for (size_t i = 0; i < in.size(); ++i) expected.push_back(halation_layer_ref(in[i], ir[i], h[i], hm[i], c.args));
        const auto actual = run_layer(in, ir, h, hm, c.args);
        expect_near(actual, expected, 1e-5f, c.name);
        for (const Rgba& p : actual)
            for (float v : p) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

// The reduced textures are sampled bilinearly at the frame's size: constant ones give what
// same-size ones give.
TEST_F(HalationDevice, LayerPassSamplesReducedTextures)
{
    const size_t width = 5, height = 3;
    std::vector<float> frame(width * height * 4);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0.05f * static_cast<float>(i % 13);
    auto constant = [](size_t w, size_t hgt, const Rgba& c) {
        std::vector<float> v;
        for (size_t i = 0; i < w * hgt; ++i) v.insert(v.end(), c.begin(), c.end());
        return make_texture(w, hgt, &v);
    };
    const Rgba a{0.9f, 0.5f, 0.2f, 1.0f}, h{0.8f, 0.6f, 0.1f, 1.0f}, m{0.7f, 0.8f, 0.9f, 1.0f};
    auto source = make_texture(width, height, &frame);
    auto resampled = constant(2, 2, a);
    auto halation = constant(2, 2, h);
    auto mask = constant(2, 2, m);
    const auto actual = run_pass("kernel_halation_layer", source, [&](CommandEncoder& encoder) {
        encoder.set(resampled, 2);
        encoder.set(halation, 3);
        encoder.set(mask, 4);
        encoder.set(false, 5);
        encoder.set(0.8f, 6);
        encoder.set(0.8f, 7);
        encoder.set(0.0f, 8);
        encoder.set(0.8f, 9);
        encoder.set(0.225f, 10);
        encoder.set(0.5f, 11);
        encoder.set(0.0f, 12);
        encoder.set(0.5f, 13);
    });
    std::vector<Rgba> expected;
    for (const Rgba& in : unflatten(frame)) expected.push_back(halation_layer_ref(in, a, h, m, LayerArgs{}));
    expect_near(actual, expected, 1e-5f, "reduced textures");
}

TEST(HalationDerived, DefaultsAndTheReducedHeight)
{
    const State state;
    const auto full = HalationKernel::derive(state, 1080.0f);
    EXPECT_NEAR(full.red_radius, 2.574015f, 1e-5f);
    EXPECT_NEAR(full.green_radius, 1.2870075f, 1e-5f);
    EXPECT_FLOAT_EQ(full.edge_blending, 0.0f);
    EXPECT_FLOAT_EQ(full.widening, 1.5f);
    EXPECT_EQ(full.dilation, 4);
    EXPECT_FLOAT_EQ(full.scattering_amp, 0.5f);
    EXPECT_NEAR(HalationKernel::derive(state, 720.0f).red_radius, 1.774015f, 1e-5f);

    // The dilation stays within 4 to 6 and the power's amplitude within [1 / 3.5, 1] over the ranges.
    struct Case {
        float high, power;
        int dilation;
        float amp;
    };
    for (const Case& c : {Case{0.0f, 0.0f, 6, 1.0f}, Case{50.0f, 100.0f, 5, 1.0f / 3.5f}, Case{100.0f, 40.0f, 4, 0.5f}}) {
        State s;
        s.halation_options.exposure.high.value = c.high;
        s.halation_options.power.value = c.power;
        const auto d = HalationKernel::derive(s, 1080.0f);
        EXPECT_EQ(d.dilation, c.dilation) << "high " << c.high;
        EXPECT_NEAR(d.scattering_amp, c.amp, 1e-6f) << "power " << c.power;
    }

    // Edge blending widens the red radius by a third at most.
    State s;
    s.halation_options.edge_blending.value = 100.0f;
    EXPECT_NEAR(HalationKernel::derive(s, 1080.0f).red_radius, 2.4f * (4.0f / 3.0f) + 0.174015f, 1e-5f);
}

TEST(OpticalReduction, ReducedSizes)
{
    struct Case {
        size_t width, height;
        float basic;
        size_t reduced_width, reduced_height;
    };
    const Case cases[] = {{3840, 2160, 1080.0f, 1920, 1080}, {7680, 4320, 1080.0f, 1920, 1080},
                          {1920, 1080, 1080.0f, 1920, 1080}, {1280, 720, 1080.0f, 1280, 720},
                          {1920, 1080, 720.0f, 1280, 720},   {4096, 1716, 1080.0f, 2577, 1080},
                          {1, 5000, 1080.0f, 1, 1080}};
    for (const Case& c : cases) {
        TextureDesc desc;
        desc.width = c.width;
        desc.height = c.height;
        desc.label = "frame";
        const TextureDesc reduced = reduced_texture_desc(desc, c.basic);
        EXPECT_EQ(reduced.width, c.reduced_width) << c.width << "x" << c.height;
        EXPECT_EQ(reduced.height, c.reduced_height) << c.width << "x" << c.height;
        EXPECT_EQ(reduced.pixel_format, desc.pixel_format);
        EXPECT_EQ(reduced.label, "frame");
    }
}

// The radii are scaled by the height of the reduction the frame really gets.
TEST_F(HalationKernelTest, RadiiFollowTheReducedHeight)
{
    const size_t width = 24, height = 12;
    const auto frame = spot_frame(width, height);
    struct Case {
        float basic_size;
        float red_radius;
    };
    // A frame below the basic size is analysed at its own height; one above it at the basic size.
    for (const Case& c : {Case{1080.0f, 2.4f * 12.0f / 1080.0f + 0.174015f}, Case{6.0f, 2.574015f}}) {
        State state = optics_only();
        state.halation_options.enabled = true;
        state.halation_options.basic_size = c.basic_size;
        auto source = make_texture(width, height, &frame);
        auto destination = make_texture(width, height);
        HalationKernel kernel(queue, state, nullptr, nullptr, false, std::string());
        kernel.process(source, destination);
        EXPECT_NEAR(kernel.get_derived().red_radius, c.red_radius, 1e-5f) << "basic size " << c.basic_size;
        read_texture(destination);
    }
}

// Red and green blurred exponentially encoded.
ChannelTransform exponential(float red, float green, float blue)
{
    return forward_transform(CLVA_log_linear, {red, green, blue, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}, {1, 1, 0, 0});
}

State halation_only()
{
    State state = optics_only();
    state.bloom_options.include = false;
    state.halation_options.enabled = true;
    state.halation_options.basic_size = 8.0f; // a 24 x 16 frame is analysed at 12 x 8
    return state;
}

// The frame as the layer pass's exposure edges see it: the mask open (1) in the dark and closed
// in the highlights, or the contrast rising from `low` to 1.
std::vector<float> exposure_edges(const std::vector<float>& image, float low, float high, bool mask)
{
    std::vector<float> out = image;
    for (size_t i = 0; i < out.size(); ++i)
        if (i % 4 != 3)
            out[i] = mask ? 1.0f - smoothstep_ref(clamp01(low), clamp01(high), image[i])
                          : smoothstep_ref(low, 1.0f, image[i]);
    return out;
}

// The overlay blended normally over the base by the opacity, both of the same size.
std::vector<float> blended(const std::vector<float>& base, const std::vector<float>& overlay, float opacity)
{
    std::vector<float> out(base.size());
    for (size_t i = 0; i < base.size(); i += 4) {
        const Rgba b{base[i], base[i + 1], base[i + 2], base[i + 3]};
        Rgba o;
        for (size_t c = 0; c < 4; ++c) o[c] = mixf(b[c], overlay[i + c], overlay[i + 3]);
        const Rgba r = blend_function(b, o, CLVA_Normal, opacity);
        std::copy(r.begin(), r.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return out;
}

// The whole halation on the CPU: the frame reduced bilinearly, pulled towards its erosion; the
// dilated exposure mask of the frame and the highlight contrast, blurred log-encoded in red and
// green (the highlights twice, widened); the bicubic reduction pulled towards the eroded copy; and
// the layer pass over the full frame, the reduced images read bilinearly at its size. A proxy
// reduces to the basic size times its scale and takes the full render's one-texel erosions and the
// bright rim the reduction leaves as the fraction of a texel they are at its size.
std::vector<float> halation_reference(const State& state, const std::vector<float>& frame, size_t width,
                                      size_t height)
{
    const auto& h = state.halation_options;
    const auto map = [](const RangedValue& r) { return RangedValue::map(r); };
    const float scale = state.frame.render_scale_y;
    const bool proxy = scale != 1.0f;
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    const TextureDesc small = reduced_texture_desc(desc, h.basic_size * scale);
    const size_t rw = small.width, rh = small.height;
    const float e = map(h.edge_blending), b = map(h.power) + 1.0f;
    const float red = map(h.local_diffusion) * (e / 3.0f + 1.0f) * (static_cast<float>(rh) / h.basic_size)
        + map(h.global_diffusion) * 0.7734f * scale;
    const float green = map(h.hue) * red;
    const int n = static_cast<int>(
        scaled_steps(static_cast<size_t>(std::floor((1.0f - map(h.exposure.high)) * 3.0f)) + 4, scale));
    // The full render's reduced texel in the proxy's.
    const float step =
        proxy ? static_cast<float>(rh) / std::min(h.basic_size, static_cast<float>(height) / scale) : 1.0f;
    const float low = map(h.exposure.low), high = map(h.exposure.high);

    auto a = resample(frame, width, height, rw, rh, ResampleFilter::bilinear, true);
    a = blended(a, erode_reference(a, rw, rh, 1, 1), proxy ? e * step : e);

    auto m = exposure_edges(resample(frame, width, height, rw, rh, ResampleFilter::bilinear, true), low, high, true);
    m = dilate_reference(m, rw, rh, n, 1);
    const ChannelTransform first = exponential(6.35f * b, 4.35f * b, 4.0f);
    const float4 radius{red, green, 0.0f, 0.0f};
    m = gaussian_blur_reference(m, m, rw, rh, radius, first, CLVA_ADDRESS_CLAMP, 1e-8f);

    auto hl = exposure_edges(a, low, high, false);
    if (proxy)
        hl = blended(hl, erode_reference(hl, rw, rh, 1, 1), 1.0f - step);
    hl = gaussian_blur_reference(hl, hl, rw, rh, radius, first, CLVA_ADDRESS_CLAMP, 1e-8f);
    hl = gaussian_blur_reference(hl, hl, rw, rh, float4{red * b, green * b, 0.0f, 0.0f},
                                 exponential(3.35f, 2.35f, 1.0f), CLVA_ADDRESS_CLAMP, 1e-8f);

    a = blended(resample(frame, width, height, rw, rh, ResampleFilter::bicubic, true),
                erode_reference(a, rw, rh, 1, 1), proxy ? 1.0f - step * (1.0f - e) : e);

    const LayerArgs args{h.mask_view.mode, map(h.opacity), map(h.global_diffusion), 1.0f / (map(h.power) + 1.5f),
                         map(h.blue_compensation)};
    const auto in = unflatten(frame);
    const auto ir = unflatten(resample(a, rw, rh, width, height, ResampleFilter::bilinear, true));
    const auto glow = unflatten(resample(hl, rw, rh, width, height, ResampleFilter::bilinear, true));
    const auto mask = unflatten(resample(m, rw, rh, width, height, ResampleFilter::bilinear, true));
    std::vector<Rgba> out;
    for (size_t i = 0; i < in.size(); ++i) out.push_back(halation_layer_ref(in[i], ir[i], glow[i], mask[i], args));
    return flatten(out);
}

// A bright spot beside a hard vertical edge to a wide bar brightening to the right, with every
// setting away from its default: the chain's halation follows its whole pass sequence, analysed at
// half and at full size, with a second blur wide enough to run at half size too. The bar is wide
// enough to keep part of the mask closed after its dilation, and its ramp keeps the mask between
// its ends.
TEST_F(HalationChain, WholeHalationMatchesTheReference)
{
    const size_t width = 48, height = 32;
    std::vector<float> frame = spot_frame(width, height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const float dx = static_cast<float>(x) - 10.0f, dy = static_cast<float>(y) - 12.0f;
            float* p = &frame[(y * width + x) * 4];
            if (dx * dx + dy * dy < 10.0f) {
                p[0] = 2.2f;
                p[1] = 1.6f;
                p[2] = 1.1f;
            } else if (x >= 26) {
                const float ramp = 0.55f + 0.02f * static_cast<float>(x - 26);
                for (size_t c = 0; c < 3; ++c) p[c] = ramp - 0.1f * static_cast<float>(c);
            }
        }
    State state = halation_only();
    auto& h = state.halation_options;
    h.exposure.low.value = 10.0f;
    h.exposure.high.value = 75.0f;
    h.exposure.threshold.value = 30.0f;
    h.hue.value = 35.0f;
    h.power.value = 65.0f;
    h.blue_compensation.value = 30.0f;
    h.global_diffusion.value = 45.0f;
    h.opacity.value = 90.0f;

    struct Case {
        const char* name;
        bool mask_view;
        float local_diffusion, edge_blending, basic_size;
        float scale = 1.0f;
    };
    // Local diffusion 30 keeps every blur at full size; 60 widens the second one past 17. A basic
    // size above the frame's height analyses it at full size with radii scaled by 32 / 48; full
    // edge blending makes the softened copy the eroded one. The proxy is taken for a frame of 64
    // rows, analysed at 8, where its full render is analysed at 16: each texel is two of those.
    const Case cases[] = {{"half size", false, 30.0f, 40.0f, 16.0f},
                          {"half size, mask view", true, 30.0f, 40.0f, 16.0f},
                          {"half size, wide", false, 60.0f, 40.0f, 16.0f},
                          {"full size, full edge blending", false, 30.0f, 100.0f, 48.0f},
                          {"half size, a proxy at scale 1/2", false, 30.0f, 40.0f, 16.0f, 0.5f}};
    for (const Case& c : cases) {
        h.mask_view.mode = c.mask_view;
        h.local_diffusion.value = c.local_diffusion;
        h.edge_blending.value = c.edge_blending;
        h.basic_size = c.basic_size;
        state.frame.render_scale_y = state.frame.render_scale_x = c.scale;
        const auto expected = halation_reference(state, frame, width, height);
        const auto actual = run_film(state, frame, width, height);
        ASSERT_EQ(actual.size(), expected.size());
        float glow = 0.0f;
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(std::isfinite(actual[i])) << c.name << ", value " << i;
            EXPECT_NEAR(actual[i], expected[i], 1e-3f) << c.name << ", pixel " << i / 4 << " channel " << i % 4;
            if (i % 4 != 3) glow = std::max(glow, c.mask_view ? expected[i] : expected[i] - frame[i]);
        }
        EXPECT_GT(glow, 0.05f) << c.name << ": a glow at all";
    }
}

TEST_F(HalationChain, ImpactZeroReturnsTheSource)
{
    State state = halation_only();
    state.halation_options.opacity.value = 0.0f;
    expect_source_without_impact(state, [](State& s) { s.halation_options.mask_view.mode = true; });
}

// The glow only adds red and green (blue too without compensation) around the spot, and the chain
// gives what the kernel alone gives.
TEST_F(HalationChain, GlowsAroundTheHighlights)
{
    const size_t width = 24, height = 16;
    const auto frame = spot_frame(width, height);
    for (float global_diffusion : {15.0f, 0.0f}) {
        State state = halation_only();
        state.halation_options.global_diffusion.value = global_diffusion;
        if (global_diffusion == 0.0f) {
            state.halation_options.local_diffusion.value = 0.0f; // no blur at all
        }
        const auto result = run_film(state, frame, width, height);
        EXPECT_EQ(result, run_alone<HalationKernel>(state, frame, width, height));
        float most_red = 0.0f;
        for (size_t i = 0; i < result.size(); i += 4) {
            for (size_t c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(result[i + c])) << "value " << i + c;
            for (size_t c = 0; c < 3; ++c) EXPECT_GE(result[i + c], frame[i + c]) << "value " << i + c;
            EXPECT_EQ(result[i + 3], frame[i + 3]);
            most_red = std::max(most_red, result[i] - frame[i]);
        }
        if (global_diffusion > 0.0f) {
            EXPECT_GT(most_red, 0.01f);
        }
    }
}

} // namespace
} // namespace celluvia::test
