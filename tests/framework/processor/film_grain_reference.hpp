/*
 * Gives tests a CPU counterpart for each stage of the GPU film grain, so every intermediate image
 * can be compared. film_grain derives the canvas ratio k and the softening radius from the State.
 * It then softens the frame, resamples the result bilinearly to the grain size, and runs
 * generator_texel on every grain texel, rounding each to half float. Finally resampler_texel lays
 * a 3 x 3 average of that pattern over each picture texel. The generator functions spell out each
 * step with std::fma, so their rounding depends on exactly that order of operations.
 */
#pragma once
// CPU form of the whole film grain: the softening blur, the grain pattern generated from the
// softened picture at the film canvas's resolution, and the pattern laid over the softened picture.

#include "convolution_reference.hpp"
#include "fast_blur_reference.hpp"
#include "resample_reference.hpp"

#include "processor/fast_blur.hpp"
#include "processor/film_grain.hpp"

#include "celluvia/state/state.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace celluvia::test::film_grain_ref {

using Float4 = std::array<float, 4>;

// N: a triple's value normalised over its range, plus its minimum; F: the response curve.
inline float normalized(const State::Segment& t) { return (t.value - t.min) / (t.max - t.min) + t.min; }
// The curve maps 0 to 0.2 and 1 to 1.0 (0.12 + 0.68 + 0.2); at 0.5 it gives 0.03 + 0.34 + 0.2 =
// 0.57.
inline float response(float x) { return 0.12f * x * x + 0.68f * x + 0.2f; }

// ---------------------------------------------------------------- CPU port of the generator

inline float fract(float v) { return v - std::floor(v); }

// A sine evaluated in float: k is the nearest multiple count of the period, and the remainder r is
// then fed to an odd polynomial.
inline float grain_sin(float x)
{
    // floor(x * c + 0.5) rounds to the nearest integer, keeping r small around zero.
    const float k = std::floor(std::fma(x, 0.15915494f, 0.5f));
    // The period is subtracted in three parts, each by fma, so the remainder keeps precision for
    // large x.
    float r = std::fma(-k, 6.28125f, x);
    r = std::fma(-k, 1.9353072e-3f, r);
    r = std::fma(-k, 1.0253132e-11f, r);
    const float r2 = r * r;
    float p = -7.6471636e-13f;
    // Horner's scheme in r squared, one fma per coefficient.
    for (float c : {1.6059044e-10f, -2.5052108e-8f, 2.7557319e-6f, -1.9841270e-4f, 8.3333338e-3f, -1.6666667e-1f})
        p = std::fma(p, r2, c);
    return std::fma(r * r2, p, r);
}

// Four values in [-1, 1) from one seed: fract gives [0, 1), which 2 * v - 1 stretches.
inline Float4 rnm(float x, float y, float timer)
{
    // Both coordinates are shifted by the timer before being combined into one seed, so the
    // pattern changes with time.
    const float v = grain_sin(std::fma(x + timer, 12.9898f, (y + timer) * 78.233f));
    return {2.0f * fract(v * 43758.546875f) - 1.0f, 2.0f * fract(v * 53184.13671875f) - 1.0f,
            2.0f * fract(v * 58868.37109375f) - 1.0f, 2.0f * fract(v * 59717.2890625f) - 1.0f};
}

// Smooth step through 0, 0.5 and 1 at t = 0, 0.5 and 1, with flat ends.
inline float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

// Gradient noise on a lattice whose corners are random seeds spaced by unit and centred in their
// cells.
inline float pnoise3d(float px, float py, float pz, float timer, float unit)
{
    const float fl[3] = {std::floor(px), std::floor(py), std::floor(pz)};
    const float a[3] = {std::fma(unit, fl[0], 0.5f * unit), std::fma(unit, fl[1], 0.5f * unit),
                        std::fma(unit, fl[2], 0.5f * unit)};
    const float f[3] = {px - fl[0], py - fl[1], pz - fl[2]};
    float n[8];
    for (int l = 0; l < 2; ++l)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                // The corner's x and y choose a permutation value, which is then hashed together
                // with z, so all three axes shape the corner's gradient.
                const float perm = rnm(a[0] + static_cast<float>(i) * unit, a[1] + static_cast<float>(j) * unit, timer)[3];
                const Float4 r = rnm(perm, a[2] + static_cast<float>(l) * unit, timer);
                // Gradient components of 4 * r - 1 fall in [-5, 3); each is dotted with the offset
                // from corner (i, j, l), stored at index l * 4 + j * 2 + i.
                n[l * 4 + j * 2 + i] = (4.0f * r[0] - 1.0f) * (f[0] - static_cast<float>(i))
                    + (4.0f * r[1] - 1.0f) * (f[1] - static_cast<float>(j))
                    + (4.0f * r[2] - 1.0f) * (f[2] - static_cast<float>(l));
            }
    auto mix = [](float x, float y, float t) { return x + t * (y - x); };
    const float fx = fade(f[0]), fy = fade(f[1]), fz = fade(f[2]);
    // Blended trilinearly with faded weights: first along x, then y, then z.
    return mix(mix(mix(n[0], n[1], fx), mix(n[2], n[3], fx), fy), mix(mix(n[4], n[5], fx), mix(n[6], n[7], fx), fy),
               fz);
}

// Rotates a texture coordinate about the image centre in a space widened by the aspect ratio, so
// the turn is not skewed on non-square images; an angle of 0 returns the input.
inline std::array<float, 2> coord_rot(float tx, float ty, float angle, float w, float h)
{
    const float aspect = w / h;
    const float sx = (2.0f * tx - 1.0f) * aspect;
    const float sy = 2.0f * ty - 1.0f;
    const float x = sx * std::cos(angle) - sy * std::sin(angle);
    const float y = sy * std::cos(angle) + sx * std::sin(angle);
    return {(x / aspect) * 0.5f + 0.5f, y * 0.5f + 0.5f};
}

// Shift-and-mix integer hash; unsigned overflow wraps by definition.
inline uint32_t hash(uint32_t x)
{
    x += (x << 10u);
    x ^= (x >> 6u);
    x += (x << 3u);
    x ^= (x >> 11u);
    x += (x << 15u);
    return x;
}

inline float random4(const Float4& v)
{
    const uint32_t h = hash(std::bit_cast<uint32_t>(v[0]) ^ hash(std::bit_cast<uint32_t>(v[1]))
                            ^ hash(std::bit_cast<uint32_t>(v[2])) ^ hash(std::bit_cast<uint32_t>(v[3])));
    // The hash fills the mantissa field under a fixed exponent, giving a float in [1, 2);
    // subtracting 1 moves it to [0, 1).
    return std::bit_cast<float>((h & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
}

inline std::array<float, 3> generator_texel(const GrainGeneratorParameters& p, float timer, const float* rgb, int gx,
                                     int gy, int wg, int hg)
{
    // Weighted luma of the softened picture; it chooses between the two noise layers below.
    const float luma = rgb[0] * 0.2125f + rgb[1] * 0.7154f + rgb[2] * 0.0721f;
    const float width = static_cast<float>(wg) * p.scale;
    const float height = static_cast<float>(hg) * p.scale;
    // pos runs from 0 to just under 1 / scale across the grain texture.
    const float pos[2] = {static_cast<float>(gx) / width, static_cast<float>(gy) / height};
    float o[3] = {1.425f * p.rotation * p.scale, 3.892f * p.rotation * p.scale, 5.835f * p.rotation * p.scale};
    // generator_parameters always sets is_clustered and colored, so within film_grain both
    // branches always run.
    if (p.is_clustered != 0) {
        const Float4 v{pos[0], timer, pos[1], timer};
        const float r = random4(v);
        Float4 w;
        for (size_t i = 0; i < 4; ++i)
            w[i] = std::fma(timer - r, timer * v[i], r);
        const float q = random4(w);
        // floor(fract(q / 2) * 7) is an integer 0..6 multiplying q, so all three channels share
        // one random rotation.
        const float g = std::floor(fract(0.5f * q) * 7.0f) * q - 1.0f;
        o[0] = o[1] = o[2] = g * p.rotation;
    }
    // width / cluster_size / scale equals wg / cluster_size: one noise cell per cluster of grain
    // texels, whatever the scale.
    const float mx = width / p.cluster_size / p.scale;
    const float my = height / p.cluster_size / p.scale;
    const float unit = 1.0f / 256.0f / p.cluster_size;
    const auto pr = coord_rot(pos[0], pos[1], o[0], width, height);
    const float g1 = pnoise3d(pr[0] * mx, pr[1] * my, 0.0f, timer, unit);
    const float g2 = pnoise3d(pr[0] * mx, pr[1] * my, 1.0f, timer / 2.0f, unit);
    std::array<float, 3> g;
    // Dark texels take the z = 0 layer and bright ones the z = 1 layer (at half the timer), mixed
    // linearly by luma.
    g[0] = g[1] = g[2] = g1 + (g2 - g1) * luma;
    if (p.colored != 0) {
        const auto qg = coord_rot(pos[0], pos[1], o[1], width, height);
        // Green and blue each get their own rotated noise; color 1 keeps them fully independent,
        // while 0 would copy red.
        g[1] = g[0] + (pnoise3d(qg[0] * mx, qg[1] * my, 1.0f, timer, unit) - g[0]) * p.color;
        const auto qb = coord_rot(pos[0], pos[1], o[2], width, height);
        g[2] = g[0] + (pnoise3d(qb[0] * mx, qb[1] * my, 2.0f, timer, unit) - g[0]) * p.color;
    }
    // The grain is centred on mid grey, which the overlay leaves neutral.
    return {g[0] + 0.5f, g[1] + 0.5f, g[2] + 0.5f};
}

// ---------------------------------------------------------------- CPU port of the resampler

struct Image {
    int width;
    int height;
    const std::vector<float>* pixels;
    float at(int x, int y, int c) const
    {
        return (*pixels)[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4
                         + static_cast<size_t>(c)];
    }
};

// The grain texel under picture texel i: the picture's first and last centres on the first and
// last centres of `extent` grain texels, a one-texel picture at the middle.
inline int grain_texel_ref(int i, int size, float extent)
{
    const float u = size > 1 ? static_cast<float>(i) / static_cast<float>(size - 1) : 0.5f;
    return static_cast<int>(std::floor(u * std::max(extent - 1.0f, 0.0f) + 0.5f));
}

// Reflects without repeating the edge texel; with n = 5, -2 maps to 2, 5 to 4 and 6 to 3. The
// clamp catches overshoots beyond one width.
inline int mirror(int c, int n)
{
    if (c < 0) c = -c;
    if (c >= n) c = 2 * n - c - 1;
    return std::clamp(c, 0, n - 1);
}

// Overlay blend of base b with layer x, clamped to [0, 1]; x = 0.5 returns b.
inline float overlay(float b, float x) { return std::clamp(b <= 0.5f ? 2 * b * x : 1 - 2 * (1 - b) * (1 - x), 0.0f, 1.0f); }

// A strength of 0 makes every Gi 0.5, which overlay maps back to its base; the result is still
// clamped to [0, 1].
inline Float4 resampler_texel(const State::Grain& g, const Image& in, const Image& grain, int gx, int gy, int w, int h,
                              float strength = 1.0f)
{
    const float scale = normalized(g.scale);
    const float amount = response(normalized(g.amount));
    const float shadows = response(normalized(g.shadows));
    const float midtones = response(normalized(g.midtones));
    const float highlights = response(normalized(g.highlights));
    // The picture at the texel itself: the grain moves nothing.
    Float4 c;
    for (int i = 0; i < 4; ++i)
        c[static_cast<size_t>(i)] = in.at(gx, gy, i);
    // The grain extent is divided by scale, so a larger scale spreads fewer grain texels across
    // the picture.
    const int qx = grain_texel_ref(gx, w, static_cast<float>(grain.width) / scale);
    const int qy = grain_texel_ref(gy, h, static_cast<float>(grain.height) / scale);
    float G[3] = {0, 0, 0};
    // Box average of the 3 x 3 grain neighbourhood, mirrored at the edges and divided by 9 below.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            for (int i = 0; i < 3; ++i)
                G[i] += grain.at(mirror(qx + dx, grain.width), mirror(qy + dy, grain.height), i);
    const float luma = c[0] * 0.2125f + c[1] * 0.7154f + c[2] * 0.0721f;
    // Gaussian weight of width 0.2 centred at mu, giving shadow, midtone and highlight bands at
    // luma 0, 0.5 and 1.
    auto tone = [&](float mu) { return std::exp(-0.5f * ((luma - mu) / 0.2f) * ((luma - mu) / 0.2f)); };
    const float ws = shadows * amount * tone(0.0f) * 2, wm = midtones * amount * tone(0.5f),
                wh = highlights * amount * tone(1.0f) * 2;
    Float4 out;
    const float alpha = 0.5f + c[3] * 0.5f;
    for (size_t i = 0; i < 3; ++i) {
        // The deviation from mid grey times the strength.
        const float Gi = G[i] / 9.0f * strength + 0.5f * (1.0f - strength);
        float x = c[i];
        // max(x, 0) keeps pow from producing NaN on negative inputs.
        x += (overlay(std::pow(std::max(x, 0.0f), 0.8f), Gi) - x) * ws;
        x += (overlay(x, Gi) - x) * wm;
        x += (overlay(x - 0.2f, Gi) - x) * wh;
        // With alpha 1 this averages the grained and original values; with alpha 0 the alpha
        // divisor is 0.5 and the grained value passes through whole.
        out[i] = std::clamp((x * 0.5f + c[i] * (c[3] * 0.5f)) / alpha, 0.0f, 1.0f);
    }
    out[3] = std::clamp(alpha, 0.0f, 1.0f);
    return out;
}


// ---------------------------------------------------------------- the whole effect

// The generator's record as the grain kernel derives it from the state.
inline GrainGeneratorParameters generator_parameters(const State::Grain& g)
{
    // Clustering and colour are always on; colour strength falls back to 1 when the state is not
    // coloured.
    GrainGeneratorParameters p;
    p.is_clustered = 1;
    p.cluster_size = g.cluster_size;
    // The scale is held to [0.5, 1.4].
    p.scale = std::clamp(normalized(g.scale), 0.5f, 1.4f);
    p.colored = 1;
    p.color = g.is_colored ? normalized(g.color) : 1.0f;
    p.rotation = g.rotation;
    return p;
}

struct Frame {
    size_t width = 0;
    size_t height = 0;
    std::vector<float> pixels;
};

// Every image of one frame's grain, for a frame and canvas small enough that the device does not
// bound the grain texture.
struct Stages {
    float k = 1.0f;      // canvas ratio
    float radius = 0.0f; // softening radius
    Frame softened;      // the fast blur of the frame
    Frame pattern;       // the generated grain, half-float
    Frame result;        // the grain laid over the softened frame
};

inline Stages film_grain(const State::Grain& g, const std::vector<float>& frame, size_t width, size_t height,
                         float timer)
{
    Stages s;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The larger ratio lets the canvas cover both sides: a 40 x 30 frame on an 80 x 60 canvas
    // gives k = 2, and on 80 x 90 gives max(2, 3) = 3.
    s.k = std::max(g.canvas_size.width / w, g.canvas_size.height / h);
    // A larger canvas (larger k) shrinks the radius; a negative product is held at 0.
    s.radius = response(normalized(g.amount))
        * std::max(0.0f, RangedValue::map(g.resolution_factor) * normalized(g.scale) / s.k) * 1.87f;

    // The fast blur, or for resolution type 0 the optical softening of 1.45 R: R, G and B convolved
    // with the tapered B-spline, mirrored at the edges, alpha kept.
    s.softened = {width, height, frame};
    if (g.resolution_type != 0) {
        // At radius 0 the fast-blur branch leaves softened as an exact copy of the frame.
        if (s.radius != 0.0f) {
            const auto taps = FastBlur::make_taps(s.radius);
            s.softened.pixels = fast_blur(frame, width, height, taps.weights, taps.offsets, taps.scale);
        }
    } else {
        // An alpha radius of 0 leaves alpha as it was.
        const float r = 1.45f * s.radius;
        ChannelTransform none;
        none.direction = CLVA_None;
        s.softened.pixels = unary_reference(frame, frame, width, height, optical_resolution_weights,
                                            DeresolutionOptions{{r, r, r, 0.0f}}, none, CLVA_ADDRESS_WRAP);
    }

    // The frame scaled by k, at least one texel a side. The generator reads the softened picture
    // resampled bilinearly to that size.
    auto side = [](float scaled) { return static_cast<size_t>(std::max(1.0f, std::trunc(scaled))); };
    // Truncates, keeping at least one texel: 45 * 1.5 = 67.5 gives 67, and 0.3 gives 1.
    const size_t gw = side(w * s.k), gh = side(h * s.k);
    const auto picture = resample(s.softened.pixels, width, height, gw, gh, ResampleFilter::bilinear, true);
    const GrainGeneratorParameters p = generator_parameters(g);
    s.pattern = {gw, gh, std::vector<float>(gw * gh * 4)};
    for (size_t y = 0; y < gh; ++y)
        for (size_t x = 0; x < gw; ++x) {
            const size_t i = (y * gw + x) * 4;
            const auto t = generator_texel(p, timer, &picture[i], static_cast<int>(x), static_cast<int>(y),
                                           static_cast<int>(gw), static_cast<int>(gh));
            for (size_t c = 0; c < 3; ++c)
                s.pattern.pixels[i + c] = half_rounded(t[c]);
            s.pattern.pixels[i + 3] = 1.0f;
        }

    const Image in{static_cast<int>(width), static_cast<int>(height), &s.softened.pixels};
    const Image grain{static_cast<int>(gw), static_cast<int>(gh), &s.pattern.pixels};
    s.result = {width, height, std::vector<float>(width * height * 4)};
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            // Full strength; the picture is the softened frame, not the original.
            const Float4 t = resampler_texel(g, in, grain, static_cast<int>(x), static_cast<int>(y),
                                             static_cast<int>(width), static_cast<int>(height));
            std::copy(t.begin(), t.end(), s.result.pixels.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4));
        }
    return s;
}

} // namespace celluvia::test::film_grain_ref
