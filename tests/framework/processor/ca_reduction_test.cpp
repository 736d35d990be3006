/*
 * Tests the chromatic aberration reduction stage: the size of its reduced working copy, the GPU
 * kernel's output on chosen frames, and its two shader passes run alone. The fixture's run helper
 * uploads a frame, runs CAReductionKernel into a texture of the same size and reads it back. CPU
 * functions rebuild the fringe mask and the correction per texel, and ca_reduction_reference
 * chains them with the resample, blur, edge, dilate and average references into the whole stage.
 * Later tests compare kernel output with these references texel by texel, and one checks that the
 * film chain, with every other stage off, gives the same frame.
 */
#include "chain_gpu_fixture.hpp"
#include "color_reference.hpp"
#include "convolution_reference.hpp"
#include "edges_reference.hpp"
#include "morphology_reference.hpp"

#include "processor/ca_reduction.hpp"
#include "processor/film_filter.hpp"
#include "processor/optical_reduction.hpp"

#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/gpu/channels.hpp"
#include "celluvia/gpu/convolution.hpp"
#include "celluvia/gpu/edges.hpp"

#include <algorithm>
#include <cmath>

namespace celluvia::test {
namespace {

// The cases fit a height-driven rule: frames taller than 720 are scaled to 720 high and the width
// by the same ratio, cut to a whole count, e.g. 4096 * 720 / 2160 = 1365.3 gives 1365, and 1000 *
// 720 / 1001 = 719.3 gives 719.
TEST(CAReductionSize, ReducedCopyKeepsTheAspectAndAtLeastOneTexel)
{
    struct Case {
        size_t width, height, reduced_width, reduced_height;
    } cases[] = {
        {3840, 2160, 1280, 720}, {4096, 2160, 1365, 720}, {1000, 1001, 719, 720},
        {640, 480, 640, 480}, // never enlarged
        {2, 2000, 1, 720},    // 0.72 texels wide without the floor of 1
        {2000, 2, 2000, 2},
    };
    for (const Case& c : cases) {
        TextureDesc source;
        source.width = c.width;
        source.height = c.height;
        source.label = "source";
        const TextureDesc reduced = reduced_texture_desc(source, 720.0f);
        EXPECT_EQ(reduced.width, c.reduced_width) << c.width << "x" << c.height;
        EXPECT_EQ(reduced.height, c.reduced_height) << c.width << "x" << c.height;
        // Only the size changes; the format and label are carried over from the source.
        EXPECT_EQ(reduced.pixel_format, source.pixel_format);
        EXPECT_EQ(reduced.label, source.label);
    }
}

class CAReduction : public GpuTest {
protected:
    // Source and destination have the frame's size, so the returned vector has w * h * 4 floats in
    // the same texel order as pixels.
    std::vector<float> run(const State& state, int w, int h, const std::vector<float>& pixels)
    {
        auto source = make_texture(static_cast<size_t>(w), static_cast<size_t>(h), &pixels);
        auto destination = make_texture(static_cast<size_t>(w), static_cast<size_t>(h));
        CAReductionKernel kernel(queue, state, nullptr, nullptr, false, std::string());
        kernel.process(source, destination);
        return read_texture(destination);
    }
};

// Enables the stage and sets only the two slider values; every other State field keeps its
// default.
State ca_state(float amount, float details)
{
    State state;
    state.input.ca_reduction.enabled = true;
    state.input.ca_reduction.amount.value = amount;
    state.input.ca_reduction.details.value = details;
    return state;
}

// Colour channels get ((i * 37) % 101) / 100, spread over [0, 1] (i = 1 gives 0.37), and every
// alpha is 0.75 so the test can see whether alpha passes through.
std::vector<float> pattern(int w, int h)
{
    std::vector<float> p(static_cast<size_t>(w * h) * 4);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (i % 4 == 3) ? 0.75f : static_cast<float>((i * 37) % 101) / 100.0f;
    return p;
}

// With no fringe weight the correction is the Lab round trip of the source, alpha kept.
TEST_F(CAReduction, ZeroAmountOrDetailsGivesTheLabRoundTrip)
{
    const int w = 29, h = 23;
    const auto pixels = pattern(w, h);
    // One case zeroes amount and the other zeroes details; each is expected to leave no fringe
    // weight in the mask.
    for (const State& state : {ca_state(0.0f, 50.0f), ca_state(50.0f, 0.0f)}) {
        const auto got = run(state, w, h, pixels);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const Rgb want = lab_to_rgb(rgb_to_lab({pixels[i], pixels[i + 1], pixels[i + 2]}));
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(got[i + c], want[c], 1e-4f) << "texel " << i / 4 << " channel " << c;
            // Alpha is compared exactly: the correction copies it from the source and never
            // converts it.
            EXPECT_EQ(got[i + 3], pixels[i + 3]);
        }
    }
}

TEST_F(CAReduction, TallThinAndReducedFramesRender)
{
    // 2x2000 reduces to a 1x720 working copy, 1000x1001 to 719x720, and 1x1 is the smallest frame;
    // only finite output is checked, not values.
    for (const auto& [w, h] : {std::pair{2, 2000}, std::pair{1000, 1001}, std::pair{1, 1}}) {
        const auto got = run(ca_state(50.0f, 50.0f), w, h, pattern(w, h));
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return std::isfinite(v); }))
            << w << "x" << h;
    }
}

// A white disc on dark grey with a purple ring round it: the ring's chroma drops, its L* stays.
TEST_F(CAReduction, PurpleFringeLosesChromaAndKeepsLightness)
{
    const int w = 160, h = 120;
    // Centre and radii in texels: the disc covers d <= 30 and the purple ring 30 < d <= 33 from
    // the centre.
    const float cx = 80.0f, cy = 60.0f, disc = 30.0f, ring = 3.0f;
    std::vector<float> pixels(static_cast<size_t>(w * h) * 4);
    std::vector<size_t> fringe;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x) * 4;
            const float d = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy);
            Rgb c{0.15f, 0.15f, 0.15f};
            if (d <= disc) {
                c = {1.0f, 1.0f, 1.0f};
            } else if (d <= disc + ring) {
                c = {0.55f, 0.2f, 0.8f};
                // Only ring texels are recorded, so the chroma and lightness checks ignore the
                // disc and the grey ground.
                fringe.push_back(i);
            }
            std::copy(c.begin(), c.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i));
            pixels[i + 3] = 1.0f;
        }
    const auto got = run(ca_state(50.0f, 50.0f), w, h, pixels);
    auto chroma = [](const Rgb& lab) { return std::hypot(lab[1], lab[2]); };
    double before = 0.0, after = 0.0;
    for (size_t i : fringe) {
        const Rgb in = rgb_to_lab({pixels[i], pixels[i + 1], pixels[i + 2]});
        const Rgb out = rgb_to_lab({got[i], got[i + 1], got[i + 2]});
        before += chroma(in);
        after += chroma(out);
        // Lightness may move by at most 0.5 L* units: the stage should change a* and b* only.
        EXPECT_NEAR(out[0], in[0], 0.5f) << "fringe texel " << i / 4;
    }
    // Sums stand in for means since both share the same texel count; the ring must keep less than
    // 60 % of its total chroma.
    EXPECT_LT(after, 0.6 * before) << "mean chroma " << before / static_cast<double>(fringe.size()) << " -> "
                                   << after / static_cast<double>(fringe.size());
}

// ---------------------------------------------------------------- the two passes alone

float smooth(float e0, float e1, float x)
{
    // Smoothstep of x between e0 and e1: with e0 = 0.5, e1 = 1 and x = 0.75, t is 0.5 and the
    // result 0.5.
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Fringe mask of one texel: reduced copy s, edge mask c, blurred copy h.
std::array<float, 4> mask_texel(const float* s, const float* c, const float* h, float amount, float details)
{
    // L is the Rec. 601 luma of the blurred copy and P the sum of the three edge channels, so P
    // can reach 3.
    const float L = 0.299f * h[0] + 0.587f * h[1] + 0.114f * h[2];
    const float P = c[0] + c[1] + c[2];
    const float t = smooth(0.5f, 1.0f, L);
    const float u = mixf(0.0f, 1.0f - (t - smooth(0.0f, 0.2f, 1.0f - L)), t);
    const float m = mixf(0.0f, smooth(0.2f, 1.0f, P), u);
    const Rgb hsv = rgb_to_hsv({s[0], s[1], s[2]});
    // The hue scaled by 4 and clamped, so it reaches 1 once hsv[0] is 0.25.
    const float lx = std::clamp(4.0f * hsv[0], 0.0f, 1.0f);
    const Rgb r = hsv_to_rgb({0.0f, hsv[1], hsv[2]});
    const float grey = 0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2];
    // The clamped factor weakens with hue: at amount 0.5 a hue of 0 gives 2 * 0.5 * 1 = 1, a hue
    // of 1 gives 2 * 0.5 * 0.3 = 0.3.
    const float k = mixf(0.0f, m,
                         std::clamp(2.0f * amount * std::clamp(1.0f - 0.7f * hsv[0] * hsv[0] * hsv[0], 0.0f, 1.0f),
                                    0.0f, 1.0f));
    std::array<float, 4> out{};
    for (size_t i = 0; i < 3; ++i) {
        const float e = mixf(s[i], mixf(r[i], grey, lx), k);
        // Only channels that e lowers count, since smooth clamps negative input to 0; e.g. s - e =
        // 0.05 at details 0.75 gives 0.3, so the mask channel is 0.216.
        out[i] = smooth(0.0f, 1.0f, (s[i] - e) * details * 8.0f);
    }
    out[3] = s[3];
    return out;
}

// Correction of one texel: source s, mask c, averaged copy a (all at the same size here).
std::array<float, 4> correction_texel(const float* s, const float* c, const float* a)
{
    // The weight uses red and blue more than green; mask (0.3, 0.2, 0.3) sums to 0.82, so t = 0.64
    // and w is about 0.70.
    const float w = smooth(0.5f, 1.0f, 1.1f * c[0] + 0.8f * c[1] + 1.1f * c[2]);
    Rgb ls = rgb_to_lab({s[0], s[1], s[2]});
    const Rgb la = rgb_to_lab({a[0], a[1], a[2]});
    // Only a* and b* move toward the averaged copy; L* stays the source's, which keeps lightness
    // through the correction.
    ls[1] = mixf(ls[1], la[1], w);
    ls[2] = mixf(ls[2], la[2], w);
    const Rgb rgb = lab_to_rgb(ls);
    return {rgb[0], rgb[1], rgb[2], s[3]};
}

// A multiplicative hash modulo 1009 gives t in [0, 1]; colours map into [low, high] and alpha into
// [0.5, 1], so alpha differs from texel to texel.
std::vector<float> varied(int w, int h, unsigned seed, float low, float high)
{
    std::vector<float> p(static_cast<size_t>(w * h) * 4);
    for (size_t i = 0; i < p.size(); ++i) {
        const float t = static_cast<float>((i * 2654435761u + seed) % 1009) / 1008.0f;
        p[i] = (i % 4 == 3) ? 0.5f + 0.5f * t : low + (high - low) * t;
    }
    return p;
}

TEST_F(CAReduction, MaskAndCorrectionPassesMatchTheirCpuReferences)
{
    const int w = 17, h = 11;
    const auto reduced = varied(w, h, 3, 0.0f, 1.0f);
    const auto edges = varied(w, h, 5, 0.0f, 0.6f);
    // Each input gets its own seed and range: edges up to 0.6 give P up to 1.8, blurred copies
    // start at 0.3.
    const auto blurred = varied(w, h, 7, 0.3f, 1.0f);
    auto r = make_texture(w, h, &reduced), e = make_texture(w, h, &edges), b = make_texture(w, h, &blurred);
    for (const float amount : {0.2f, 0.5f, 1.0f})
        for (const float details : {0.75f, 1.5f}) {
            auto m = make_texture(w, h);
            // The mask shader reads the reduced copy as its source and writes m; the hook binds
            // the edges, blurred copy, amount and details at slots 2 to 5, in the order mask_texel
            // takes them.
            Kernel pass(queue, "kernel_ca_reduction_overlay", r, m, false, std::string());
            pass.encode_hook = [&](CommandEncoder& encoder) {
                encoder.set(e, 2);
                encoder.set(b, 3);
                encoder.set(amount, 4);
                encoder.set(details, 5);
                return CommandEncoder::Size{};
            };
            pass.process();
            const auto got = read_texture(m);
            size_t marked = 0;
            for (size_t i = 0; i < got.size(); i += 4) {
                const auto want = mask_texel(&reduced[i], &edges[i], &blurred[i], amount, details);
                for (size_t c = 0; c < 4; ++c)
                    ASSERT_NEAR(got[i + c], want[c], 1e-5f) << "texel " << i / 4 << " channel " << c;
                // Counts texels with a real mask; more than 10 are required so that a shader
                // writing only zeros cannot pass.
                marked += want[0] + want[1] + want[2] > 0.05f;
            }
            EXPECT_GT(marked, 10u) << "fringes found at amount " << amount;
        }

    // A mask with weights across (0, 1) so the chroma is part taken from the averaged copy.
    const auto source = varied(w, h, 11, 0.05f, 0.95f);
    // Mask values up to 0.7 give weighted sums up to 2.1, so w takes values across [0, 1].
    const auto mask = varied(w, h, 13, 0.0f, 0.7f);
    auto s = make_texture(w, h, &source), m = make_texture(w, h, &mask), out = make_texture(w, h);
    Kernel correction(queue, "kernel_ca_reduction", s, out, false, std::string());
    correction.encode_hook = [&](CommandEncoder& encoder) {
        encoder.set(m, 2);
        // The reduced texture serves as the averaged copy; it has the source's size, so the
        // reference reads it texel for texel.
        encoder.set(r, 3);
        return CommandEncoder::Size{};
    };
    correction.process();
    const auto got = read_texture(out);
    for (size_t i = 0; i < got.size(); i += 4) {
        const auto want = correction_texel(&source[i], &mask[i], &reduced[i]);
        for (size_t c = 0; c < 4; ++c)
            ASSERT_NEAR(got[i + c], want[c], 1e-4f) << "texel " << i / 4 << " channel " << c;
    }
}

// ---------------------------------------------------------------- the whole reduction

// The whole reduction on the CPU: the frame reduced bilinearly; its log-encoded Gaussian blur;
// its edges; the fringe mask made of them, dilated; the reduced copy's chroma averaged; and the
// correction of the full frame, the reduced mask and chroma read bilinearly at its size.
std::vector<float> ca_reduction_reference(const State& state, const std::vector<float>& frame, size_t width,
                                          size_t height)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    // The working size comes from the same function the stage uses, with the state's basic_size in
    // place of 720.
    const TextureDesc small = reduced_texture_desc(desc, state.input.ca_reduction.basic_size);
    const size_t rw = small.width, rh = small.height;
    // Amount and details are mapped from their slider values before any use, as the kernel is
    // expected to do.
    const float amount = RangedValue::map(state.input.ca_reduction.amount);
    const float details = RangedValue::map(state.input.ca_reduction.details);

    const auto reduced = resample(frame, width, height, rw, rh, ResampleFilter::bilinear, true);
    const ChannelTransform light =
        forward_transform(CLVA_log_linear, {12.75f, 12.75f, 12.75f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}, {1, 1, 1, 0});
    // Details of 0 skip the blur and use the reduced copy itself as the blurred one.
    const auto blurred = details > 0.0f
        ? gaussian_blur_reference(reduced, reduced, rw, rh, float4{details, details, details, 0.0f}, light,
                                  CLVA_ADDRESS_CLAMP, 0.001f)
        : reduced;
    const auto edges = edges_reference(reduced, rw, rh, EdgesDetector::Options{1.0f, 2.0f, 3.0f, 4.0f});
    std::vector<float> mask(reduced.size());
    for (size_t i = 0; i < mask.size(); i += 4) {
        // The mask gets a quarter of the mapped details, while the blur width and the average
        // radius use the full value.
        const auto m = mask_texel(&reduced[i], &edges[i], &blurred[i], amount, details * 0.25f);
        std::copy(m.begin(), m.end(), mask.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A one-texel dilation widens each masked region before it is scaled up.
    mask = dilate_reference(mask, rw, rh, 1, 1);
    // The average radius grows with details: details 1.5 gives ceil(0.75) + 1 = 2.
    const auto averaged =
        saturation_average_reference(reduced, rw, rh, static_cast<int>(std::ceil(0.5f * details)) + 1, 1);

    // Both reduced results are scaled back up bilinearly so each full-size texel finds a mask and
    // an averaged colour.
    const auto mask_full = resample(mask, rw, rh, width, height, ResampleFilter::bilinear, true);
    const auto averaged_full = resample(averaged, rw, rh, width, height, ResampleFilter::bilinear, true);
    std::vector<float> out(frame.size());
    for (size_t i = 0; i < out.size(); i += 4) {
        const auto c = correction_texel(&frame[i], &mask_full[i], &averaged_full[i]);
        std::copy(c.begin(), c.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return out;
}

// A w x h frame of the colours given per texel, its alpha alternating between 0.5 and 1.
template <class ColourAt>
std::vector<float> frame_of(int w, int h, ColourAt colour_at)
{
    std::vector<float> pixels(static_cast<size_t>(w * h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x) * 4;
            const Rgb c = colour_at(x, y);
            std::copy(c.begin(), c.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i));
            // Alpha alternates in a checkerboard: 0.5 where x + y is even, 1 where it is odd.
            pixels[i + 3] = 0.5f + 0.5f * static_cast<float>((x + y) % 2);
        }
    return pixels;
}

// A bright disc with a purple ring beside a hard edge with a fringe of its own: the edges are
// strong and the fringe mask is full.
std::vector<float> disc_frame(int w, int h)
{
    return frame_of(w, h, [](int x, int y) {
        // Centred at (16, 16): the disc covers d <= 7 and the purple ring 7 < d <= 10.
        const float d = std::hypot(static_cast<float>(x) - 16.0f, static_cast<float>(y) - 16.0f);
        if (d <= 7.0f) return Rgb{1.0f, 0.98f, 0.97f};
        if (d <= 10.0f) return Rgb{0.6f, 0.2f, 0.85f};
        if (x >= 34) return Rgb{0.9f, 0.9f, 0.85f};  // a hard edge
        if (x >= 32) return Rgb{0.5f, 0.15f, 0.7f};  // with its own fringe
        return Rgb{0.15f, 0.12f, 0.18f};
    });
}

// Purple stripes of 2, 3 and 4 texels on a light grey, darker row by row, beside a hard edge to a
// bright bar beyond 1: the faint edges keep the edge mask, the fringe mask and the correction
// weight between their ends, so each follows the edge detector's options.
std::vector<float> stripes_frame(int w, int h)
{
    return frame_of(w, h, [h](int x, int y) {
        // l falls from 0.8 on row 0 to 0.65 on the last row; at row 0 a stripe is (0.95, 0.68,
        // 1.03).
        const float l = 0.8f - 0.15f * static_cast<float>(y) / static_cast<float>(h - 1);
        if ((x >= 8 && x < 10) || (x >= 20 && x < 23) || (x >= 34 && x < 38))
            return Rgb{l + 0.15f, l - 0.12f, l + 0.23f};
        // The bar goes past 1 in every channel, so the reduction also meets values above the unit
        // range.
        if (x >= 44) return Rgb{1.2f, 1.1f, 1.0f};
        return Rgb{0.8f, 0.8f, 0.8f};
    });
}

// The kernel follows the whole pass sequence, analysed at half and at full size, at middle and at
// the largest details.
TEST_F(CAReduction, WholeReductionMatchesTheReference)
{
    const int w = 48, h = 32;
    const auto disc = disc_frame(w, h), stripes = stripes_frame(w, h);
    struct Case {
        const char* name;
        const std::vector<float>& pixels;
        float amount, details, basic_size;
    };
    // In a 48x32 frame a basic_size of 16 gives a 24x16 working copy and 32 leaves it at full
    // size.
    const Case cases[] = {
        {"disc", disc, 70.0f, 60.0f, 16.0f},
        {"stripes", stripes, 50.0f, 50.0f, 16.0f},
        {"stripes at full size", stripes, 35.0f, 100.0f, 32.0f},
    };
    for (const Case& c : cases) {
        State state = ca_state(c.amount, c.details);
        state.input.ca_reduction.basic_size = c.basic_size;
        const auto want = ca_reduction_reference(state, c.pixels, w, h);
        const auto got = run(state, w, h, c.pixels);
        ASSERT_EQ(got.size(), want.size());
        float corrected = 0.0f;
        for (size_t i = 0; i < want.size(); i += 4) {
            for (size_t k = 0; k < 4; ++k)
                ASSERT_NEAR(got[i + k], want[i + k], 1e-3f) << c.name << ", texel " << i / 4 << " channel " << k;
            // The largest gap between the reference and the plain Lab round trip shows whether
            // anything was corrected.
            const Rgb round_trip = lab_to_rgb(rgb_to_lab({c.pixels[i], c.pixels[i + 1], c.pixels[i + 2]}));
            for (size_t k = 0; k < 3; ++k)
                corrected = std::max(corrected, std::fabs(want[i + k] - round_trip[k]));
        }
        // Without this, a case whose mask came out empty would pass while only checking the round
        // trip.
        EXPECT_GT(corrected, 0.02f) << c.name << ": the reduction corrects fringes at all";
    }
}

// In the film chain with the other stages off, the frame is the kernel's.
TEST_F(CAReduction, FilmChainRunsTheStage)
{
    const int w = 29, h = 23;
    const auto pixels = pattern(w, h);
    // Amount 0 makes the stage output the Lab round trip, which is still distinct from the source.
    State state = ca_state(0.0f, 50.0f);
    state.input.enabled = false;
    state.input.camera.include = false;
    // Every stage but the reduction is switched off so the film chain's output can only come from
    // this kernel.
    state.film.include = state.expand.include = state.print_options.include = state.grain_options.include = false;
    state.print_options.color_head.include = false;
    state.halation_options.include = state.bloom_options.include = state.vignette_options.include = false;
    state.output.include = state.output.false_colors.include = false;
    state.film_breath.include = state.gate_weave.include = false;
    auto source = make_texture(w, h, &pixels);
    auto destination = make_texture(w, h);
    processor::Film film(queue, state, nullptr, nullptr, false, std::string());
    film.set_source(source);
    film.set_destination(destination);
    film.process();
    // Exact equality: the chain must run the same kernel on the same texels, with no extra pass.
    EXPECT_EQ(read_texture(destination), run(state, w, h, pixels));
}

} // namespace
} // namespace celluvia::test
