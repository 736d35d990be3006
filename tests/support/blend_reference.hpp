/*
 * Scalar reference for checking blend results: luma and setlum carry the luminosity-keeping
 * recolour that Luminosity and Color use, blend_function applies one mode with the mask's alpha as
 * the mode's strength and then mixes each colour channel by its own mask value, and the float
 * overload spreads one opacity over all four mask channels.
 */
#pragma once
// CPU form of the device library's blend(base, overlay, mode, opacity), in single precision.

#include "celluvia/gpu/kernels/Enums.h"

#include <algorithm>
#include <array>

namespace celluvia::test {

using Rgba = std::array<float, 4>;

inline float luma(const Rgba& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

inline Rgba setlum(Rgba c, float l)
{
    // Shifts all three channels by one amount to reach luma l, then, where a channel left [0, 1],
    // scales them toward l so the luma stays l; e.g. (1,1,1) with l = 0.5 becomes (0.5,0.5,0.5)
    // unscaled.
    const float d = l - luma(c);
    for (size_t i = 0; i < 3; ++i) c[i] += d;
    const float n = std::min({c[0], c[1], c[2]});
    const float x = std::max({c[0], c[1], c[2]});
    // The l - n and x - l guards keep both scalings from dividing by zero.
    if (n < 0.0f && l - n > 0.0f)
        for (size_t i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * (l / (l - n));
    if (x > 1.0f && x - l > 0.0f)
        for (size_t i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * ((1.0f - l) / (x - l));
    return c;
}

inline float mix1(float a, float b, float t) { return a + (b - a) * t; }

// The mode applied with r = (overlay rgb, m alpha), then mixed into the base by clamp(m rgb, 0, 1);
// the alpha is the mode's.
inline Rgba blend_function(const Rgba& base, const Rgba& over, int mode, const Rgba& m)
{
    const float ra = m[3];
    Rgba r = base;
    switch (mode) {
    case CLVA_Normal: {
        const float a = ra + base[3] * (1.0f - ra);
        // A combined alpha of 0 divides by 1 instead, so a fully transparent result gives rgb 0
        // rather than NaN.
        const float d = a > 0.0f ? a : a + 1.0f;
        for (size_t i = 0; i < 3; ++i)
            r[i] = std::clamp((over[i] * ra + base[i] * (base[3] * (1.0f - ra))) / d, 0.0f, 1.0f);
        r[3] = std::clamp(a, 0.0f, 1.0f);
        break;
    }
    case CLVA_Luminosity:
    case CLVA_Color: {
        const Rgba s = mode == CLVA_Luminosity ? setlum(base, luma(over)) : setlum(over, luma(base));
        for (size_t i = 0; i < 3; ++i) r[i] = base[i] * (1.0f - ra) + s[i] * ra;
        r[3] = base[3];
        break;
    }
    case CLVA_Mix:
        for (size_t i = 0; i < 4; ++i) r[i] = mix1(base[i], over[i], ra);
        break;
    case CLVA_Overlay:
        for (size_t i = 0; i < 3; ++i) {
            const float b = base[i], o = over[i], ba = base[3];
            r[i] = 2.0f * b < ba ? 2.0f * o * b + o * (1.0f - ba) + b * (1.0f - ra)
                                 : ra * ba - 2.0f * (ba - b) * (ra - o) + o * (1.0f - ba) + b * (1.0f - ra);
        }
        // Alpha is set to 1 whatever the inputs.
        r[3] = 1.0f;
        break;
    case CLVA_Min:
    case CLVA_Max:
        for (size_t i = 0; i < 4; ++i)
            r[i] = mix1(base[i], mode == CLVA_Min ? std::min(over[i], base[i]) : std::max(over[i], base[i]), ra);
        break;
    case CLVA_Add:
    case CLVA_Subtract:
        for (size_t i = 0; i < 3; ++i) {
            const float sum = mode == CLVA_Add ? base[i] + over[i] : base[i] - over[i];
            r[i] = std::clamp(mix1(base[i], std::clamp(sum, 0.0f, 1.0f), ra), 0.0f, 1.0f);
        }
        r[3] = 1.0f;
        break;
    default:
        break;
    }
    Rgba out;
    // Each mask channel is clamped on its own, so m rgb outside [0, 1] cannot overshoot base or r.
    for (size_t i = 0; i < 3; ++i) out[i] = mix1(base[i], r[i], std::clamp(m[i], 0.0f, 1.0f));
    out[3] = r[3];
    return out;
}

inline Rgba blend_function(const Rgba& base, const Rgba& over, int mode, float opacity)
{
    // Opacity 0.5 gives the mask (0.5, 0.5, 0.5, 0.5): the mode at half strength, then half mixed
    // in.
    return blend_function(base, over, mode, Rgba{opacity, opacity, opacity, opacity});
}

} // namespace celluvia::test
