/*
 * Recomputes on the CPU, in float, what the film-look kernels produce per texel, so tests can
 * compare device output with it. The print stage bakes a 65-cubed table of graded colours from the
 * State's print options and reads it back trilinearly. It then mixes that read into the input by
 * an opacity that grows with how far the corrections are from neutral. Vignette, expand, colour
 * head, saturation and output blend are functions of the State and one texel, and gate weave
 * resamples a whole Frame. film_chain runs them in order over a Frame: it bakes the print table
 * once, blends against the untouched source texel, and runs gate weave last because it reads
 * neighbouring texels.
 */
#pragma once
// CPU forms of the print-stage, vignette and output kernels, and of the chain they make, in
// single precision, texel by texel as the device computes them.

#include "blend_reference.hpp"
#include "color_reference.hpp"
#include "resample_reference.hpp"

#include "celluvia/state/state.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace celluvia::test {

// RGBA rows of width texels.
struct Frame {
    size_t width = 0;
    size_t height = 0;
    std::vector<float> pixels;

    // Texel (x, y) begins at float (y * width + x) * 4; in a width-21 frame texel (2, 1) starts at
    // float 92. No bounds check is made, so x < width and y < height are for the caller to keep.
    Rgba at(size_t x, size_t y) const
    {
        const float* p = &pixels[(y * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Writes the four floats of c at the same offset at() reads; pixels must already hold width *
    // height * 4 floats.
    void set(size_t x, size_t y, const Rgba& c) { std::copy(c.begin(), c.end(), &pixels[(y * width + x) * 4]); }
};

// Shorthand for RangedValue::map, used below for every ranged slider before it enters a formula.
inline float map(const RangedValue& r) { return RangedValue::map(r); }

// ---------------------------------------------------------------- print

inline const float (*print_rows(bool emulation, int model))[3]
{
    // Four 7-row tables, chosen by emulation and by whether model is 100. Row i serves the whole
    // stop i - 3, and each row's three numbers are a, b and c of a * pow(v, b) + c in
    // print_exposure.
    static const float contrast[7][3] = {{0.6838f, 3.058f, 0.02276f}, {0.8579f, 2.281f, 0.02686f},
                                         {0.9322f, 1.593f, 0.02472f}, {0.9869f, 1.0f, 0.004725f},
                                         {1.027f, 0.6384f, -0.03297f}, {1.066f, 0.4477f, -0.07084f},
                                         {1.22f, 0.2479f, -0.2258f}};
    static const float normal[7][3] = {{0.9647f, 2.609f, 0.02078f}, {0.9676f, 2.007f, 0.01665f},
                                       {0.9751f, 1.532f, 0.01114f}, {1.0f, 1.0f, 0.0f},
                                       {0.9958f, 0.7448f, -0.002207f}, {1.024f, 0.485f, -0.03509f},
                                       {1.169f, 0.2702f, -0.174f}};
    static const float contrast_full[7][3] = {{0.6503f, 2.619f, 0}, {0.8853f, 2.148f, 0}, {0.9461f, 1.489f, 0},
                                              {1.0f, 1.0f, 0},       {0.999f, 0.6845f, 0}, {1.004f, 0.5129f, 0},
                                              {1.012f, 0.3574f, 0}};
    static const float normal_full[7][3] = {{0.9832f, 2.505f, 0}, {0.9814f, 1.934f, 0}, {0.9838f, 1.489f, 0},
                                            {1.0f, 1.0f, 0},       {0.9939f, 0.7486f, 0}, {0.9923f, 0.5206f, 0},
                                            {1.008f, 0.365f, 0}};
    // Only model 100 selects a contrast table; every other model value takes a normal one.
    if (emulation)
        return model == 100 ? contrast : normal;
    return model == 100 ? contrast_full : normal_full;
}

// Maps one channel through the curves of the two whole stops around the exposure and interpolates
// linearly between them by the fractional part.
inline float print_exposure(float exposure, bool emulation, int model, float v)
{
    // Exposure is held to ±3, so anything beyond reads the end rows: 4.5 behaves as 3 and -7 as
    // -3.
    const float e = std::clamp(exposure, -3.0f, 3.0f);
    const float whole = std::trunc(e);
    // index is the row of the truncated stop and next is its neighbour away from zero. For e =
    // -2.3, index is 1 and next is 0; at e = ±3, next is clamped onto index, so both rows are the
    // same.
    const int index = std::clamp(static_cast<int>(whole) + 3, 0, 6);
    const int next = std::clamp(e >= 0.0f ? index + 1 : index - 1, 0, 6);
    // f is the weight of the index row, one minus the size of the fraction. e = -2.3 gives f = 0.7
    // (70% row 1, 30% row 0), and e = 1.5 gives an even mix of rows 4 and 5.
    const float f = 1.0f - (std::fabs(e) - std::fabs(whole));
    const auto rows = print_rows(emulation, model);
    const float p = rows[index][0] * std::pow(v, rows[index][1]) + rows[index][2];
    const float q = rows[next][0] * std::pow(v, rows[next][1]) + rows[next][2];
    float result = q + (p - q) * f;
    // Emulation then squeezes the interpolated value after the fact: 0 maps to 0.0516 and 1 to
    // about 0.938.
    if (emulation)
        result = result * (1.0f - 0.11403f) + 0.0516f;
    return result;
}

// Tonal contrast of one channel about 0.5, with its strength faded by v^k near black and by (1 -
// v)^k near white, where k = 1 / density.
inline float print_contrast(float contrast, float density, float v)
{
    // Positive contrast counts double; negative contrast is used as given.
    const float c = contrast > 0.0f ? 2.0f * contrast : contrast;
    const float k = 1.0f / density;
    float w;
    if (c >= 0.0f) {
        // A linear stretch about 0.5, then v moves only part of the way toward it. For c = 0.5,
        // density 1 and v = 0.25: w = 0.125, then 0.25 + (0.125 - 0.25) * 0.25 = 0.21875.
        w = (v - 0.5f) * (c + 1.0f) + 0.5f;
        w = w < 0.5f ? v + (w - v) * std::pow(v, k) : v + (w - v) * std::pow(1.0f - v, k);
    } else {
        // Negative contrast pulls values toward the middle: with c = -0.5 and k = 1, v = 0 becomes
        // 0.125 and v = 1 becomes 0.875.
        const float r = (std::pow(v, k) - c) / ((1.0f - c) - c);
        w = v + (r - v) * std::fabs(c);
    }
    return std::clamp(w, 0.0f, 1.0f);
}

// One node of the baked print table, from the identity value (i, j, k) / 64.
inline Rgba print_node(const State& s, const Rgba& node)
{
    // Per channel: the exposure curve clamped to [0, 1], then contrast, then the colour-density
    // step, which mix1es each channel with the largest channel.
    const State::Print& p = s.print_options;
    Rgba c{};
    for (size_t i = 0; i < 3; ++i)
        c[i] = std::clamp(print_exposure(p.exposure, p.print_film_emulation, p.print_model, node[i]), 0.0f, 1.0f);
    for (size_t i = 0; i < 3; ++i)
        c[i] = print_contrast(map(p.tonal_contrast), p.print_density, c[i]);
    const float l = luma(c);
    const float m = std::max({c[0], c[1], c[2]});
    // a grows with m - l, the gap between the largest channel and luma, and with the negated
    // colour density, so more strongly coloured nodes move further.
    const float a = (m - l) * (-map(p.color_density));
    for (size_t i = 0; i < 3; ++i)
        c[i] = std::clamp(mix1(c[i], m, a), 0.0f, 1.0f);
    // The table's alpha is fixed at 1; print_pixel takes alpha from the input instead.
    c[3] = 1.0f;
    return c;
}

// The whole table, red fastest, as the 3D texture holds it.
inline std::vector<Rgba> print_table(const State& s, size_t n = 65)
{
    // n^3 nodes with red fastest, at index (b * n + g) * n + r. Node (r 1, g 2, b 3) of a 65 table
    // is at (3 * 65 + 2) * 65 + 1 = 12806.
    std::vector<Rgba> table(n * n * n);
    // Node values run from 0 to 1 in steps of 1 / (n - 1), which is 1/64 at the default size.
    const float last = static_cast<float>(n - 1);
    for (size_t b = 0; b < n; ++b)
        for (size_t g = 0; g < n; ++g)
            for (size_t r = 0; r < n; ++r)
                table[(b * n + g) * n + r] = print_node(
                    s, {static_cast<float>(r) / last, static_cast<float>(g) / last, static_cast<float>(b) / last, 1.0f});
    return table;
}

// How strongly the looked-up colour replaces the input texel.
inline float print_opacity(const State& s)
{
    const State::Print& p = s.print_options;
    // Emulation always applies the table in full.
    if (p.print_film_emulation) return 1.0f;
    // d sums the sizes of the corrections, with exposure counted per three stops. The log curve
    // rises steeply: it reaches 1 once d ≥ (e - 1) / 500, about 0.0034; d = 0.002 gives ln 2 ≈
    // 0.69; and d = 0 gives 0, which leaves the input as it is.
    const float d = std::fabs(p.exposure) / 3.0f + std::fabs(map(p.tonal_contrast)) + std::fabs(map(p.color_density));
    return std::min(1.0f, std::log(1.0f + 500.0f * d));
}

// Normalised linear read of the table at the colour itself, no half-texel correction.
inline Rgba print_lookup(const std::vector<Rgba>& table, const Rgba& c, size_t n = 65)
{
    // i0 and i1 are the lower and upper node on each axis, and f is the weight of the upper one.
    long i0[3];
    long i1[3];
    float f[3];
    for (size_t k = 0; k < 3; ++k) {
        // Texel centres sit at (i + 0.5) / n, so node i is read alone only when c = (i + 0.5) / n.
        // c = 0.5 gives u = 32 and reads node 32 alone, while c = 0.25 gives u = 15.75 and mixes
        // nodes 15 and 16.
        const float u = c[k] * static_cast<float>(n) - 0.5f;
        const float fl = std::floor(u);
        f[k] = u - fl;
        // Indices are clamped to the table, so colours below 0 or above 1 read the edge nodes: c =
        // -0.2 gives u = -13.5 and both indices 0.
        i0[k] = std::clamp(static_cast<long>(fl), 0L, static_cast<long>(n) - 1);
        i1[k] = std::clamp(static_cast<long>(fl) + 1, 0L, static_cast<long>(n) - 1);
    }
    Rgba out{};
    // Each of the eight cube corners is picked by one bit per axis (bit 0 red, bit 1 green, bit 2
    // blue) and weighted by the product of its per-axis weights; the eight weights sum to 1.
    for (int corner = 0; corner < 8; ++corner) {
        const long r = corner & 1 ? i1[0] : i0[0], g = corner & 2 ? i1[1] : i0[1], b = corner & 4 ? i1[2] : i0[2];
        const float w = (corner & 1 ? f[0] : 1 - f[0]) * (corner & 2 ? f[1] : 1 - f[1]) * (corner & 4 ? f[2] : 1 - f[2]);
        const Rgba& t = table[static_cast<size_t>((b * static_cast<long>(n) + g) * static_cast<long>(n) + r)];
        for (size_t k = 0; k < 4; ++k) out[k] += w * t[k];
    }
    return out;
}

// Applies the baked table to one texel. print_lookup is called with its default n, so the table
// must have been baked at size 65.
inline Rgba print_pixel(const State& s, const std::vector<Rgba>& table, const Rgba& c)
{
    const Rgba looked = print_lookup(table, c);
    const float o = print_opacity(s);
    Rgba r;
    // Each colour channel moves from the input toward the looked-up value by opacity; alpha stays
    // the input's.
    for (size_t k = 0; k < 3; ++k) r[k] = mix1(c[k], looked[k], o);
    r[3] = c[3];
    return r;
}

// ---------------------------------------------------------------- expand, colour head, saturation

inline float expand_channel(float v, float black, float white)
{
    // When white is not above black (equal, inverted or NaN), the channel becomes a step: 1 above
    // black, otherwise 0, so nothing is divided by the zero or negative gap.
    if (!(white > black)) return v > black ? 1.0f : 0.0f;
    // Linear rescale with clamping. With black 0.1 and white 0.9, 0.5 maps to 0.4 / 0.8 = 0.5, 0.9
    // maps to 1, and 1.3 clamps to 1.
    return std::clamp((v - black) / (white - black), 0.0f, 1.0f);
}

inline Rgba expand_pixel(const State& s, const Rgba& c)
{
    // Both slider values are percentages.
    const float black = s.expand.blacks.value / 100.0f, white = s.expand.whites.value / 100.0f;
    Rgba e;
    // Alpha is expanded too, but it is overwritten below, so the result's alpha is always the
    // input's.
    for (size_t k = 0; k < 4; ++k) e[k] = expand_channel(c[k], black, white);
    e = blend_function(c, e, s.expand.value.mode, s.expand.value.impact);
    e[3] = c[3];
    return e;
}

inline Rgba color_head_pixel(const State& s, const Rgba& c)
{
    const State::ColorHead& h = s.print_options.color_head;
    // Each filter adds to a channel in proportion to 1 minus its 0-255 factor for that channel;
    // the sum over the three filters, divided by three, is added to the channel.
    const float cyan = map(h.cyan), magenta = map(h.magenta), yellow = map(h.yellow);
    const float fc[3] = {29, 203, 234}, fm[3] = {227, 24, 227}, fy[3] = {249, 227, 28};
    Rgb r;
    for (size_t k = 0; k < 3; ++k) {
        const float sum = (1 - fc[k] / 255) * cyan + (1 - fm[k] / 255) * magenta + (1 - fy[k] / 255) * yellow;
        // 1 - ((1 - c) - sum / 3) equals c + sum / 3. With cyan alone, red gains (1 - 29/255) / 3
        // per unit of cyan, green (1 - 203/255) / 3 and blue (1 - 234/255) / 3.
        r[k] = 1.0f - ((1.0f - c[k]) - sum / 3.0f);
    }
    const Rgba base{c[0], c[1], c[2], 1.0f};
    // Preserving density blends in color mode; otherwise the blend is normal.
    const int mode = h.preserve_density ? CLVA_Color : CLVA_Normal;
    const float opacity = map(h.blending.opacity);
    Rgb back{c[0], c[1], c[2]};
    // No filter under the normal blend at full opacity: the clamp alone, without the Lab round trip.
    if (cyan != 0.0f || magenta != 0.0f || yellow != 0.0f || mode != CLVA_Normal || opacity != 1.0f) {
        Rgb lab = rgb_to_lab(r);
        // The Lab lightness is mixed back toward the input's lightness by preserve_exposure.
        lab[0] = mix1(lab[0], rgb_to_lab({c[0], c[1], c[2]})[0], map(h.preserve_exposure));
        back = lab_to_rgb(lab); // compensation 1
    }
    // base has alpha 1; the result's alpha is reset to the input's afterwards.
    Rgba out = blend_function(base, {back[0], back[1], back[2], 1.0f}, mode, opacity);
    out[3] = c[3];
    return out;
}

// Blends from the texel's luma grey, with alpha 1, toward the texel itself in normal mode, by the
// saturation amount.
inline Rgba saturation_pixel(const State& s, const Rgba& c)
{
    const float g = luma(c);
    return blend_function({g, g, g, 1.0f}, c, CLVA_Normal, map(s.print_options.saturation));
}

// ---------------------------------------------------------------- vignette and output

inline Rgba vignette_pixel(const State& s, const Rgba& c, size_t x, size_t y, size_t width, size_t height)
{
    const State::Vignette& v = s.vignette_options;
    // Dragging the centre or viewing the mask both force exposure -3 and full opacity, whatever
    // the user set. Dragging also fixes the ramp at 0 to 0.5.
    const bool drag = v.position.in_progress, marking = drag || v.mask_view.mode;
    const float g0 = map(v.gradient.value0), g1 = map(v.gradient.value1);
    // Otherwise the ramp runs from gradient.value0 minus gradient.value1 to their sum, in
    // picture-height units.
    const float start0 = drag ? 0.0f : g0 - g1, end0 = drag ? 0.5f : g0 + g1;
    const float exposure = marking ? -3.0f : RangedValue::get(v.exposure);
    // ratio is centred on the mid value and doubled. A positive ratio stretches x by 1 + ratio; a
    // negative one stretches y by 1 - ratio.
    const float ratio = (map(v.ratio) - 0.5f) * 2.0f;
    const float opacity = marking ? 1.0f : map(v.opacity);
    // On screen a texel is pixel_aspect times as wide as high.
    const float w = static_cast<float>(width), h = static_cast<float>(height), scale = h / (w * s.frame.pixel_aspect);
    const float sx = ratio < 0 ? 1.0f : 1.0f + ratio, sy = ratio < 0 ? scale * (1.0f - ratio) : scale;
    // The radii are converted from height units to the width units that px and py use.
    const float start = start0 * scale, end = end0 * scale;
    // x / w puts px in widths, and y / h * scale equals y / (w * pixel_aspect), also in widths.
    // Positions use texel corners, not centres.
    const float px = static_cast<float>(x) / w * sx, py = static_cast<float>(y) / h * sy;
    // A coordinate of -1 maps to 0 and 1 maps to 1, before the same stretch as the texel position.
    const float cx = (v.position.coord.value0 + 1.0f) * 0.5f * sx, cy = (v.position.coord.value1 + 1.0f) * 0.5f * sy;
    const float d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
    float t;
    // An empty or inverted ramp becomes a hard edge at start.
    if (!(start < end)) {
        t = d > start ? 1.0f : 0.0f;
    } else {
        const float u = std::clamp((d - start) / (end - start), 0.0f, 1.0f);
        // Smoothstep: t is 0 inside start and 1 beyond end.
        t = u * u * (3.0f - 2.0f * u);
    }
    Rgba exposed = c;
    // This is c * (1 + (2^exposure - 1) * t), so at -3 stops and t = 1 a channel is divided by 8;
    // alpha is untouched.
    for (size_t k = 0; k < 3; ++k) exposed[k] = c[k] + (c[k] * std::exp2(exposure) - c[k]) * t;
    return blend_function(c, exposed, CLVA_Normal, opacity);
}

// The source as the blend takes it: NaN is 0 and an infinity the largest half float, every finite
// value kept; at no impact the source itself, a zero's sign included. The mix in double, so that it
// rounds once.
inline Rgba output_blend_pixel(const State& s, const Rgba& film, const Rgba& source)
{
    const double o = map(s.output.opacity);
    auto finite = [](float v) { return std::isnan(v) ? 0.0f : std::isinf(v) ? std::copysign(65504.0f, v) : v; };
    Rgba r;
    for (size_t k = 0; k < 3; ++k) {
        const double from = finite(source[k]);
        // At o = 1 the double sum from + (film - from) gives the film value exactly, even for a
        // source of 1e6.
        r[k] = o == 0.0 ? finite(source[k]) : static_cast<float>(from + (film[k] - from) * o);
    }
    // Alpha is always the cleaned source alpha; the film's alpha is ignored.
    r[3] = finite(source[3]);
    return r;
}

// Each texel's centre, from the picture's middle in display units, zoomed and turned, then offset by
// the translation in picture widths and heights and read bilinearly; black outside the picture.
inline Frame gate_weave(const State& s, const Frame& in)
{
    const State::GateWeave& g = s.gate_weave;
    // out copies in only for its size. Samples are always read from in, so no texel sees
    // neighbours that have already moved.
    Frame out = in;
    const float w = static_cast<float>(in.width), h = static_cast<float>(in.height);
    for (size_t y = 0; y < in.height; ++y)
        for (size_t x = 0; x < in.width; ++x) {
            const float a = s.frame.pixel_aspect;
            // The offset from the middle is widened by pixel_aspect into display units and zoomed
            // by scale.
            const float u = (static_cast<float>(x) + 0.5f - 0.5f * w) * a * g.scale;
            const float v = (static_cast<float>(y) + 0.5f - 0.5f * h) * g.scale;
            // Rotates by angle, then returns to texel units by dividing the horizontal part by
            // pixel_aspect.
            const float ru = (std::cos(g.angle) * u + std::sin(g.angle) * v) / a;
            const float rv = -std::sin(g.angle) * u + std::cos(g.angle) * v;
            // Translation is in picture widths and heights. translate_x = 1/12 on a 12-wide frame
            // moves the sample one texel right, so the content moves one texel left.
            const float px = ru + g.translate_x * w + 0.5f * w, py = rv + g.translate_y * h + 0.5f * h;
            // Alpha is never resampled; each texel keeps its own.
            const float alpha = in.at(x, y)[3];
            Rgba c{0.0f, 0.0f, 0.0f, alpha};
            // Positions on the border itself are still read; only those outside [0, w] × [0, h]
            // give black.
            if (px >= 0.0f && px <= w && py >= 0.0f && py <= h) {
                const Texel4 t = bilinear_fetch(in.pixels, in.width, in.height, px, py);
                c = {t[0], t[1], t[2], alpha};
            }
            out.set(x, y, c);
        }
    return out;
}

// ---------------------------------------------------------------- the chain

// The Film of these stages in run order, by the same include and enabled rules as the chain.
inline Frame film_chain(const State& s, const Frame& source)
{
    // Print also runs when only film breath is enabled, but only when print is included. The table
    // is baked once per frame, and is left empty when print does not run.
    const bool print_on = s.print_options.include && (s.print_options.enabled || s.film_breath.enabled);
    const std::vector<Rgba> table = print_on ? print_table(s) : std::vector<Rgba>{};
    Frame f = source;
    for (size_t y = 0; y < f.height; ++y)
        for (size_t x = 0; x < f.width; ++x) {
            Rgba c = f.at(x, y);
            if (s.vignette_options.include && s.vignette_options.enabled)
                c = vignette_pixel(s, c, x, y, f.width, f.height);
            if (print_on)
                c = print_pixel(s, table, c);
            if (s.expand.include && s.expand.enabled)
                c = expand_pixel(s, c);
            // Colour head and saturation can run with their own stage not included, as long as
            // film breath is included; print cannot.
            if ((s.print_options.color_head.include || s.film_breath.include)
                && (s.print_options.color_head.enabled || s.film_breath.enabled))
                c = color_head_pixel(s, c);
            if ((s.print_options.include || s.film_breath.include) && (s.print_options.enabled || s.film_breath.enabled))
                c = saturation_pixel(s, c);
            // The output blend mixes with the untouched source texel, not the graded one.
            if (s.output.include)
                c = output_blend_pixel(s, c, source.at(x, y));
            f.set(x, y, c);
        }
    // Gate weave reads neighbouring texels, so it runs over the finished frame after the per-texel
    // loop.
    if (s.gate_weave.include && s.gate_weave.enabled)
        f = gate_weave(s, f);
    return f;
}

} // namespace celluvia::test
