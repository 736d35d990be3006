#pragma once
// CPU forms of the halation, bloom and mixer device passes, in single precision, and the small
// helpers their tests share.

#include "blend_reference.hpp"
#include "chain_gpu_fixture.hpp"
#include "color_reference.hpp"

#include "processor/film_filter.hpp"

#include "celluvia/gpu/Command.hpp"
#include "celluvia/state/state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace celluvia::test {

inline float clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// Hard step where the edges meet or cross.
inline float smoothstep_ref(float e0, float e1, float x)
{
    if (!(e0 < e1)) return x > e0 ? 1.0f : 0.0f;
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

struct LayerArgs {
    bool mask_mode = false;
    float impact = 0.8f;
    float scattering = 0.225f;
    float scattering_amp = 0.5f;
    float defringe = 0.0f;
};

inline Rgba halation_layer_ref(const Rgba& in, const Rgba& ir, const Rgba& h, const Rgba& hm, const LayerArgs& p)
{
    const float ml = luma(hm);
    Rgba a;
    for (size_t i = 0; i < 4; ++i) a[i] = clamp01(std::fmax(std::fmax(ir[i], h[i]), in[i]) - in[i]);
    a[0] = clamp01(std::fmax(1.2f * a[0], a[1]));
    a[1] = std::fmin(0.892f * a[0], a[1]);
    const float exponent = (1.87f - p.scattering / 1.8f) / 1.2f;
    Rgba result;
    for (size_t i = 0; i < 4; ++i) {
        a[i] = clamp01(std::pow(a[i], exponent));
        result[i] = mixf(in[i], in[i] + a[i], ml);
    }
    const float l = in[0] * 0.631f + in[1] * 0.1845f + in[2] * 0.1845f;
    const float sm = mixf(l, 0.0f, 1.0f - p.scattering);
    const Rgba t = result;
    const float ri = std::pow(std::fmax(result[0], 0.0f), 2.4f);
    const float powers[3] = {0.20f * p.scattering_amp, 0.95f, 1.1f};
    for (size_t i = 0; i < 3; ++i)
        result[i] = mixf(result[i], clamp01(std::pow(std::fmax(result[i], 0.0f), powers[i])), sm);
    Rgba f;
    for (size_t i = 0; i < 4; ++i) {
        result[i] = mixf(t[i], result[i], ri);
        f[i] = clamp01(result[i] - in[i]);
    }
    f[1] = mixf(0.732f * std::fmin(f[0], f[1]), f[1], f[0]);
    for (size_t i = 0; i < 4; ++i) result[i] = in[i] + f[i];
    if (p.defringe > 0.0f) result[2] = mixf(result[2], 0.0f, p.defringe * f[0]);
    for (size_t i = 0; i < 4; ++i) {
        result[i] = mixf(in[i], result[i], p.impact);
        if (p.mask_mode) result[i] = clamp01(result[i] - in[i]);
    }
    result[3] = in[3];
    return result;
}

// The emitter's threshold: texels under `upper` keep 1 - falloff of their colour.
inline Rgba glow_threshold_ref(const Rgba& c, float upper, float falloff)
{
    const float a = luma(c) < upper ? 0.0f : 1.0f;
    const float k = mixf(clamp01(4.0f * a), 1.0f, 1.0f - falloff);
    return {c[0] * k, c[1] * k, c[2] * k, c[3]};
}

// The emitted light weakened by the clamped luma of the blurred inverse `o`.
inline Rgba glow_inverse_blend_ref(const Rgba& c, const Rgba& o)
{
    const float inverse = luma({clamp01(o[0]), clamp01(o[1]), clamp01(o[2]), 0.0f});
    return {c[0] * inverse, c[1] * inverse, c[2] * inverse, c[3]};
}

// The emitted light kept where the edge image `e` finds an edge.
inline Rgba glow_mask_blend_ref(const Rgba& c, const Rgba& e)
{
    const float mask = std::fmax(e[0], e[1]);
    return {c[0] * mask, c[1] * mask, c[2] * mask, c[3]};
}

struct GlowArgs {
    bool mode = false;
    float lights_mask_level = 0.8f;
    float impact = 0.8f;
    float saturation = 1.0f;
    bool black_floor = true; // false: the lights mask alone, dark grounds not raised to a black texel
};

inline float lights_mask_ref(float l, float level)
{
    return clamp01(1.0f - mixf(0.0f, std::pow(std::fmax(l, 0.0f), 0.25f), level));
}

inline Rgba glow_blend_ref(const Rgba& in, const Rgba& b, const Rgba& m, const GlowArgs& p)
{
    const float mo = clamp01(std::fmax(m[0], m[1]));
    const float lm = lights_mask_ref(luma(in), p.lights_mask_level);
    Rgba r, black;
    for (size_t i = 0; i < 4; ++i) {
        const float g = std::fmax(b[i] * (mo * lm), b[i]);
        float v = in[i] + g;
        v = mixf(in[i], std::fmax(in[i], v), lm);
        v = mixf(in[i], v, p.impact);
        r[i] = clamp01(v - in[i]);
        black[i] = clamp01(std::fmax(g, 0.0f) * p.impact);
    }
    // Below the luma a black texel reaches, the glow's weight fades from 1 at black to the lights
    // mask at that luma, by the texel's own luma; the glow is raised towards the black texel's as a
    // whole.
    const float masked = luma(r), full = luma(black);
    const float own = luma(in);
    const float need = full - own * (1.0f - lights_mask_ref(full, p.lights_mask_level));
    if (p.black_floor && own < full && need > masked && full > masked) {
        const float t = std::fmin((need - masked) / (full - masked), 1.0f);
        for (size_t i = 0; i < 4; ++i) r[i] = mixf(r[i], black[i], t);
    }
    const float grey = r[0] * 0.299f + r[1] * 0.587f + r[2] * 0.114f;
    for (size_t i = 0; i < 3; ++i) r[i] = mixf(grey, r[i], p.saturation);
    if (!p.mode)
        for (size_t i = 0; i < 4; ++i) r[i] += in[i];
    r[3] = in[3];
    return r;
}

inline Rgba mixer_ref(const Rgba& in, const Rgba& b, const Rgba& h, bool bloom, bool halation, bool bloom_mask,
                      bool halation_mask)
{
    Rgba r = in;
    for (size_t i = 0; i < 4; ++i) {
        if (halation && bloom) {
            if (bloom_mask) r[i] = halation_mask ? std::fmax(h[i] - in[i], b[i]) : b[i];
            else r[i] = halation_mask ? h[i] - in[i] : h[i] + b[i];
        } else if (halation) {
            r[i] = halation_mask ? h[i] - in[i] : h[i];
        } else if (bloom) {
            r[i] = bloom_mask ? b[i] : b[i] + in[i];
        }
    }
    r[3] = in[3];
    return r;
}

inline std::vector<float> flatten(const std::vector<Rgba>& pixels)
{
    std::vector<float> out;
    for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<Rgba> unflatten(const std::vector<float>& values)
{
    std::vector<Rgba> out(values.size() / 4);
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t c = 0; c < 4; ++c) out[i][c] = values[4 * i + c];
    return out;
}

// A one-row texture of the pixels.
inline std::shared_ptr<TextureHolder> row_texture(const std::vector<Rgba>& pixels)
{
    const auto values = flatten(pixels);
    return make_texture(pixels.size(), 1, &values);
}

// Runs one device function of the plug-in's program from source into a new texture of the
// source's size; the hook sets the arguments from index 2 on.
inline std::vector<Rgba> run_pass(const std::string& name, const std::shared_ptr<TextureHolder>& source,
                                  const std::function<void(CommandEncoder&)>& arguments)
{
    auto destination = make_texture(source->get_width(), source->get_height());
    Kernel kernel(shared_queue(), name, source, destination, false, std::string());
    kernel.encode_hook = [&](CommandEncoder& encoder) {
        arguments(encoder);
        return CommandEncoder::Size{};
    };
    kernel.process();
    return unflatten(read_texture(destination));
}

inline void expect_near(const std::vector<Rgba>& actual, const std::vector<Rgba>& expected, float tolerance,
                        const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(actual[i][c], expected[i][c], tolerance) << what << ": pixel " << i << " channel " << c;
}

// A frame with every later stage of the chain left out, so that only the optical effects run.
inline State optics_only()
{
    State s;
    s.input.include = false;
    s.film.include = false;
    s.expand.include = false;
    s.print_options.include = false;
    s.print_options.print_media.include = false;
    s.print_options.color_head.include = false;
    s.grain_options.include = false;
    s.vignette_options.include = false;
    s.film_breath.include = false;
    s.gate_weave.include = false;
    s.output.include = false;
    s.output.false_colors.include = false;
    return s;
}

// A small frame: a dark gradient with a bright spot and a few values beyond [0, 1]; alpha varies.
inline std::vector<float> spot_frame(size_t width, size_t height)
{
    std::vector<float> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            float* p = &pixels[(y * width + x) * 4];
            const float dx = static_cast<float>(x) - static_cast<float>(width) / 2.0f;
            const float dy = static_cast<float>(y) - static_cast<float>(height) / 2.0f;
            const bool spot = dx * dx + dy * dy < 6.0f;
            p[0] = spot ? 1.6f : 0.1f + 0.02f * static_cast<float>(x % 7);
            p[1] = spot ? 1.2f : 0.08f + 0.01f * static_cast<float>(y % 5);
            p[2] = spot ? 0.9f : (x == 0 ? -0.05f : 0.12f);
            p[3] = 0.5f + 0.5f * static_cast<float>((x + y) % 2);
        }
    return pixels;
}

// A spot of colour `spot` and squared radius `spot_area` at (14, 12) on a dark ground that ripples
// by `ripple`, beside a hard edge at x = 30 to a grey; alpha alternates between 0.5 and 1.
struct SpotAndEdge {
    Rgba spot;
    float spot_area;
    float dark, ripple, grey;
};

inline std::vector<float> spot_and_edge_frame(size_t width, size_t height, const SpotAndEdge& f)
{
    std::vector<float> frame(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const float dx = static_cast<float>(x) - 14.0f, dy = static_cast<float>(y) - 12.0f;
            const bool spot = dx * dx + dy * dy < f.spot_area;
            const float ground = x < 30 ? f.dark + f.ripple * static_cast<float>((x * 7 + y * 3) % 5) : f.grey;
            float* p = &frame[(y * width + x) * 4];
            p[0] = spot ? f.spot[0] : ground;
            p[1] = spot ? f.spot[1] : ground * 0.9f;
            p[2] = spot ? f.spot[2] : ground * 1.1f;
            p[3] = 0.5f + 0.5f * static_cast<float>((x + y) % 2);
        }
    return frame;
}

// Runs the film chain over the frame and returns its result.
inline std::vector<float> run_film(const State& state, const std::vector<float>& pixels, size_t width,
                                   size_t height)
{
    auto source = make_texture(width, height, &pixels);
    auto destination = make_texture(width, height);
    processor::Film film(shared_queue(), state, nullptr, nullptr, false, std::string());
    film.set_source(source);
    film.set_destination(destination);
    film.process();
    return read_texture(destination);
}

// With no impact the chain gives a frame back exactly; in its mask view it shows no glow at all,
// with the frame's alpha.
inline void expect_source_without_impact(State state, const std::function<void(State&)>& mask_view)
{
    const size_t width = 24, height = 16;
    const auto frame = spot_frame(width, height);
    EXPECT_EQ(run_film(state, frame, width, height), frame);
    mask_view(state);
    const auto mask = run_film(state, frame, width, height);
    for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(mask[i], i % 4 == 3 ? frame[i] : 0.0f) << "value " << i;
}

// Runs one effect kernel alone from the frame into a new texture.
template <class EffectKernelType>
std::vector<float> run_alone(const State& state, const std::vector<float>& pixels, size_t width, size_t height)
{
    auto source = make_texture(width, height, &pixels);
    auto destination = make_texture(width, height);
    EffectKernelType kernel(shared_queue(), state, nullptr, nullptr, false, std::string());
    kernel.process(source, destination);
    return read_texture(destination);
}

} // namespace celluvia::test
