/*
 * Free inline functions convert between sRGB in [0,1], CIE Lab with a D65 white (95.047, 100,
 * 108.883), XYZ on a 0 to 100 scale, and HSV with hue in [0,1]. They share no state, so they can
 * be called in any order; rgb_to_lab goes through rgb_to_xyz, while lab_to_rgb rescales and clamps
 * on its own.
 */
#pragma once
// CPU forms of the device colour conversions, in single precision.

#include <algorithm>
#include <array>
#include <cmath>

namespace celluvia::test {

using Rgb = std::array<float, 3>;

inline Rgb lab_to_rgb(const Rgb& lab)
{
    // Lab is mapped back to the cube-root space; for example L=100, a=b=0 gives x=y=z=1.
    const float y = (lab[0] + 16.0f) / 116.0f;
    const float x = lab[1] / 500.0f + y;
    const float z = y - lab[2] / 200.0f;
    auto inverse = [](float v) {
        const float cube = v * v * v;
        // Below the 0.008856 cut the linear segment is inverted, so dark values stay continuous
        // with rgb_to_lab's forward curve.
        return cube > 0.008856f ? cube : (v - 16.0f / 116.0f) / 7.787f;
    };
    // Dividing by 100 puts XYZ on a 0 to 1 scale for the matrix; white gives X=0.95047, Y=1,
    // Z=1.08883.
    const float X = inverse(x) * 95.047f / 100.0f;
    const float Y = inverse(y) * 100.0f / 100.0f;
    const float Z = inverse(z) * 108.883f / 100.0f;
    // XYZ to linear sRGB matrix; the white above comes out near 1 in each channel.
    const float linear[3] = {3.2406f * X - 1.5372f * Y - 0.4986f * Z, -0.9689f * X + 1.8758f * Y + 0.0415f * Z,
                             0.0557f * X - 0.2040f * Y + 1.0570f * Z};
    Rgb rgb;
    for (int i = 0; i < 3; ++i) {
        const float c = linear[i];
        const float encoded = c > 0.0031308f ? 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f : 12.92f * c;
        // Out-of-gamut Lab values are clamped here rather than reported.
        rgb[static_cast<size_t>(i)] = std::clamp(encoded, 0.0f, 1.0f);
    }
    return rgb;
}

} // namespace celluvia::test

namespace celluvia::test {

inline float mixf(float a, float b, float t) { return a + (b - a) * t; }

inline Rgb rgb_to_hsv(const Rgb& c)
{
    const float s1 = c[1] >= c[2] ? 1.0f : 0.0f;
    const float px = mixf(c[2], c[1], s1), py = mixf(c[1], c[2], s1);
    const float pz = mixf(-1.0f, 0.0f, s1), pw = mixf(2.0f / 3.0f, -1.0f / 3.0f, s1);
    const float s2 = c[0] >= px ? 1.0f : 0.0f;
    const float qx = mixf(px, c[0], s2), qy = py, qz = mixf(pw, pz, s2), qw = mixf(c[0], px, s2);
    // d is max minus min; e keeps grey (d=0) and black (qx=0) from dividing by zero, yielding hue
    // and saturation of 0.
    const float d = qx - std::min(qw, qy);
    const float e = 1.0e-10f;
    return {std::fabs(qz + (qw - qy) / (6.0f * d + e)), d / (qx + e), qx};
}

inline Rgb hsv_to_rgb(const Rgb& c)
{
    auto channel = [&](float k) {
        const float f = c[0] + k;
        // Triangle wave on hue; for hue 0 the red channel has f=1, p=3, and the clamp gives 1, so
        // full red.
        const float p = std::fabs((f - std::floor(f)) * 6.0f - 3.0f);
        return c[2] * mixf(1.0f, std::clamp(p - 1.0f, 0.0f, 1.0f), c[1]);
    };
    return {channel(1.0f), channel(2.0f / 3.0f), channel(1.0f / 3.0f)};
}

inline Rgb rgb_to_xyz(const Rgb& rgb)
{
    float l[3];
    for (int i = 0; i < 3; ++i) {
        const float c = rgb[static_cast<size_t>(i)];
        l[i] = c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
    }
    // Coefficients are scaled by 100 so white gives Y=100, matching rgb_to_lab's divisors.
    return {41.24f * l[0] + 35.76f * l[1] + 18.05f * l[2], 21.26f * l[0] + 71.52f * l[1] + 7.22f * l[2],
            1.93f * l[0] + 11.92f * l[1] + 95.05f * l[2]};
}

inline Rgb rgb_to_lab(const Rgb& rgb)
{
    const Rgb xyz = rgb_to_xyz(rgb);
    auto f = [](float v) { return v > 0.008856f ? std::cbrt(v) : 7.787f * v + 16.0f / 116.0f; };
    const float x = f(xyz[0] / 95.047f), y = f(xyz[1] / 100.0f), z = f(xyz[2] / 108.883f);
    return {116.0f * y - 16.0f, 500.0f * (x - y), 200.0f * (y - z)};
}

inline Rgb per_channel(const Rgb& c, float (*f)(float)) { return {f(c[0]), f(c[1]), f(c[2])}; }

inline float rec709_to_linear(float x) { return x < 0.081f ? x / 4.5f : std::pow((x + 0.099f) / 1.099f, 1.0f / 0.45f); }
inline float rec709_from_linear(float x) { return x < 0.018f ? 4.5f * x : 1.099f * std::pow(x, 0.45f) - 0.099f; }
inline float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
inline float srgb_encode(float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

} // namespace celluvia::test
