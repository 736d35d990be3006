#include "optical_reference.hpp"

#include "processor/halation_kernel.hpp"
#include "processor/optical_reduction.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/blending.hpp"
#include "celluvia/gpu/channels.hpp"
#include "celluvia/gpu/convolution.hpp"
#include "celluvia/gpu/morphology.hpp"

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

ChannelTransform exponential(float red, float green, float blue)
{
    ChannelTransform t;
    t.type = CLVA_log_linear;
    t.slope = {red, green, blue, 0.0f};
    t.offset = {1.0f, 1.0f, 1.0f, 0.0f};
    t.enabled = {1, 1, 0, 0};
    t.direction = CLVA_Forward;
    return t;
}

// The whole pass sequence, step by step as written for the effect, made of the library's kernels
// (each checked against its own CPU form in the library tests) and the three passes: the kernel
// must give what the sequence gives, with every setting away from its default.
TEST_F(HalationKernelTest, WholeSequenceAsWritten)
{
    const size_t width = 24, height = 16;
    std::vector<float> frame = spot_frame(width, height);
    for (size_t y = 0; y < height; ++y)  // a hard vertical edge on the right
        for (size_t x = 18; x < width; ++x)
            for (size_t c = 0; c < 3; ++c)
                frame[(y * width + x) * 4 + c] = 0.95f - 0.1f * static_cast<float>(c);
    State state = optics_only();
    auto& h = state.halation_options;
    h.enabled = true;
    h.basic_size = 8.0f;  // analysed at 12 x 8
    h.exposure.low.value = 10.0f;
    h.exposure.high.value = 55.0f;
    h.local_diffusion.value = 30.0f;
    h.hue.value = 35.0f;
    h.power.value = 65.0f;
    h.edge_blending.value = 40.0f;
    h.blue_compensation.value = 30.0f;
    h.global_diffusion.value = 45.0f;
    h.opacity.value = 90.0f;

    const auto map = [](const RangedValue& r) { return RangedValue::map(r); };
    const float e = map(h.edge_blending), b = map(h.power) + 1.0f;
    const size_t rw = 12, rh = 8;
    const float red = map(h.local_diffusion) * (e / 3.0f + 1.0f) * (static_cast<float>(rh) / h.basic_size)
        + map(h.global_diffusion) * 0.7734f;
    const float green = map(h.hue) * red;
    const size_t n = static_cast<size_t>(std::floor((1.0f - map(h.exposure.high)) * 3.0f)) + 4;

    auto source = make_texture(width, height, &frame);
    auto a = make_texture(rw, rh), m = make_texture(rw, rh), hl = make_texture(rw, rh);
    auto expected = make_texture(width, height);
    auto edges = [&](CommandEncoder& encoder) {
        encoder.set(map(h.exposure.low), 2);
        encoder.set(map(h.exposure.high), 3);
        return CommandEncoder::Size{};
    };
    ResampleKernel(queue, source, a, CLVA_Bilinear, false, std::string()).process();
    ErodeKernel(queue, a, hl, 1, 1, false, std::string()).process();
    BlendKernel blend(queue, a, a, hl, nullptr, e, CLVA_Normal, CLVA_Bicubic, false, std::string());
    blend.process();
    Kernel mask(queue, "kernel_halation_mask", source, m, false, std::string());
    mask.encode_hook = edges;
    mask.process();
    DilateKernel(queue, m, m, n, 1, false, std::string()).process();
    GaussianBlur blur(queue, float4{red, green, 0.0f, 0.0f}, exponential(6.35f * b, 4.35f * b, 4.0f),
                      CLVA_ADDRESS_CLAMP, 1e-8f, false, std::string());
    blur.process(m, m);
    Kernel contrast(queue, "kernel_halation_contrast", a, hl, false, std::string());
    contrast.encode_hook = edges;
    contrast.process();
    blur.process(hl, hl);
    blur.set_transform(exponential(3.35f, 2.35f, 1.0f));
    blur.update_weights(float4{red * b, green * b, 0.0f, 0.0f});
    blur.process(hl, hl);
    ErodeKernel(queue, a, a, 1, 1, false, std::string()).process();
    BlendKernel(queue, source, a, a, nullptr, e, CLVA_Normal, CLVA_Bicubic, false, std::string()).process();
    Kernel layer(queue, "kernel_halation_layer", source, expected, false, std::string());
    layer.encode_hook = [&](CommandEncoder& encoder) {
        encoder.set(a, 2);
        encoder.set(hl, 3);
        encoder.set(m, 4);
        encoder.set(h.mask_view.mode, 5);
        encoder.set(map(h.opacity), 6);
        encoder.set(map(h.exposure.threshold), 7);
        encoder.set(map(h.exposure.low), 8);
        encoder.set(map(h.exposure.high), 9);
        encoder.set(map(h.global_diffusion), 10);
        encoder.set(1.0f / (map(h.power) + 1.5f), 11);
        encoder.set(map(h.blue_compensation), 12);
        encoder.set(map(h.power), 13);
        return CommandEncoder::Size{};
    };
    layer.process();

    const auto want = read_texture(expected);
    const auto got = run_alone<HalationKernel>(state, frame, width, height);
    ASSERT_EQ(got.size(), want.size());
    float glow = 0.0f;
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 1e-5f) << "value " << i;
        glow = std::max(glow, want[i] - frame[i]);
    }
    EXPECT_GT(glow, 0.05f);  // the sequence does add a glow
}

State halation_only()
{
    State state = optics_only();
    state.bloom_options.include = false;
    state.halation_options.enabled = true;
    state.halation_options.basic_size = 8.0f; // a 24 x 16 frame is analysed at 12 x 8
    return state;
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
