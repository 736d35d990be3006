#pragma once
// CPU form of one pass of the fast blur: each tap pair read bilinearly on both sides of the texel's
// centre, edges clamped, over packed RGBA rows.

#include "resample_reference.hpp"

#include "processor/fast_blur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace celluvia::test {

// One pass along (dx, dy) with the blur's weights and offsets.
inline std::vector<float> fast_blur_pass(const std::vector<float>& source, size_t width, size_t height,
                                         const std::vector<float>& weights, const std::vector<float>& offsets,
                                         float dx, float dy)
{
    std::vector<float> out = source;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            std::array<float, 4> sum{};
            for (size_t k = 0; k < weights.size(); ++k) {
                const float ox = dx * offsets[k], oy = dy * offsets[k];
                const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
                const auto a = bilinear_fetch(source, width, height, cx + ox, cy + oy);
                const auto b = bilinear_fetch(source, width, height, cx - ox, cy - oy);
                for (size_t c = 0; c < 4; ++c)
                    sum[c] += weights[k] * (a[c] + b[c]);
            }
            std::copy(sum.begin(), sum.end(), out.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4));
        }
    return out;
}

// A value as a half-float texture stores it (round to nearest, even on ties).
inline float half_rounded(float v)
{
    if (v == 0.0f || !std::isfinite(v)) return v;
    int exponent = 0;
    std::frexp(v, &exponent);
    const float step = std::ldexp(1.0f, std::max(exponent - 11, -24));
    return std::nearbyint(v / step) * step;
}

inline std::vector<float> half_rounded(std::vector<float> values)
{
    for (float& v : values) v = half_rounded(v);
    return values;
}

// The whole blur of a radius that is not 0, given its taps and scale: both passes at full size
// through a half-float line texture; or, for a scale above 1, the source reduced into a half-float
// texture (bicubic beyond 2, else bilinear), blurred there and enlarged back (bicubic from 2 on).
inline std::vector<float> fast_blur(const std::vector<float>& source, size_t width, size_t height,
                                    const std::vector<float>& weights, const std::vector<float>& offsets, float scale)
{
    if (scale <= 1.0f) {
        const auto line = half_rounded(fast_blur_pass(source, width, height, weights, offsets, 1.0f, 0.0f));
        return fast_blur_pass(line, width, height, weights, offsets, 0.0f, 1.0f);
    }
    const size_t w = std::max<size_t>(1, static_cast<size_t>(static_cast<float>(width) / scale));
    const size_t h = std::max<size_t>(1, static_cast<size_t>(static_cast<float>(height) / scale));
    auto reduced = half_rounded(resample(source, width, height, w, h,
                                         scale > 2.0f ? ResampleFilter::bicubic : ResampleFilter::bilinear));
    const auto line = half_rounded(fast_blur_pass(reduced, w, h, weights, offsets, 1.0f, 0.0f));
    reduced = half_rounded(fast_blur_pass(line, w, h, weights, offsets, 0.0f, 1.0f));
    return resample(reduced, w, h, width, height, scale >= 2.0f ? ResampleFilter::bicubic : ResampleFilter::bilinear);
}

// The whole blur of a radius, as FastBlur gives it: radius 0 copies.
inline std::vector<float> fast_blur(const std::vector<float>& source, size_t width, size_t height, float radius)
{
    if (radius == 0.0f) return source;
    const auto taps = FastBlur::make_taps(radius);
    return fast_blur(source, width, height, taps.weights, taps.offsets, taps.scale);
}

} // namespace celluvia::test
