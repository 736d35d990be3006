#pragma once
// CPU form of the device library's resampling, over packed RGBA rows. Positions are in texel units
// with texel i's centre at i + 0.5; a destination's first and last centres land on the source's
// first and last centres, so equal sizes copy. Every test reference that resamples uses these.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace celluvia::test {

using Texel4 = std::array<float, 4>;

// Where destination texel i's centre falls in the source; a one-texel extent sits at the middle.
inline float resample_coord(int i, int destination, int source)
{
    float centre = static_cast<float>(i);
    if (destination != source)
        centre = destination > 1
            ? static_cast<float>(i) / static_cast<float>(destination - 1) * static_cast<float>(source - 1)
            : 0.5f * static_cast<float>(source - 1);
    return centre + 0.5f;
}

// Integer reads clamped to the edge, as every filter's footprint is read.
inline Texel4 texel_clamped(const std::vector<float>& pixels, size_t width, size_t height, int x, int y)
{
    const auto cx = static_cast<size_t>(std::clamp(x, 0, static_cast<int>(width) - 1));
    const auto cy = static_cast<size_t>(std::clamp(y, 0, static_cast<int>(height) - 1));
    const float* p = &pixels[(cy * width + cx) * 4];
    return {p[0], p[1], p[2], p[3]};
}

inline Texel4 bilinear_fetch(const std::vector<float>& pixels, size_t width, size_t height, float px, float py)
{
    const float x = px - 0.5f, y = py - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float ax = x - fx0, ay = y - fy0;
    const int i0 = static_cast<int>(fx0), j0 = static_cast<int>(fy0);
    const Texel4 c00 = texel_clamped(pixels, width, height, i0, j0);
    const Texel4 c10 = texel_clamped(pixels, width, height, i0 + 1, j0);
    const Texel4 c01 = texel_clamped(pixels, width, height, i0, j0 + 1);
    const Texel4 c11 = texel_clamped(pixels, width, height, i0 + 1, j0 + 1);
    Texel4 out{};
    for (size_t c = 0; c < 4; ++c) {
        const float top = c00[c] + (c10[c] - c00[c]) * ax;
        const float bottom = c01[c] + (c11[c] - c01[c]) * ax;
        out[c] = top + (bottom - top) * ay;
    }
    return out;
}

// Weight i of the uniform cubic B-spline at fraction a.
inline float bspline_weight(int i, float a)
{
    switch (i) {
    case 0: return (-a * a * a + 3 * a * a - 3 * a + 1) / 6;
    case 1: return (3 * a * a * a - 6 * a * a + 4) / 6;
    case 2: return (-3 * a * a * a + 3 * a * a + 3 * a + 1) / 6;
    default: return a * a * a / 6;
    }
}

// Uniform cubic B-spline over the 4 x 4 texels around the position.
inline Texel4 bicubic_fetch(const std::vector<float>& pixels, size_t width, size_t height, float px, float py)
{
    const float x = px - 0.5f, y = py - 0.5f;
    const int u = static_cast<int>(std::floor(x)), v = static_cast<int>(std::floor(y));
    const float fx = x - std::floor(x), fy = y - std::floor(y);
    Texel4 out{};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const Texel4 t = texel_clamped(pixels, width, height, u - 1 + i, v - 1 + j);
            for (size_t c = 0; c < 4; ++c) out[c] += t[c] * bspline_weight(i, fx) * bspline_weight(j, fy);
        }
    return out;
}

// The mean colour of the 3 x 3 texels around the texel holding the position; alpha 1.
inline Texel4 box_fetch(const std::vector<float>& pixels, size_t width, size_t height, float px, float py)
{
    const int u = static_cast<int>(std::floor(px)), v = static_cast<int>(std::floor(py));
    Texel4 out{0.0f, 0.0f, 0.0f, 1.0f};
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            const Texel4 t = texel_clamped(pixels, width, height, u + i, v + j);
            for (size_t c = 0; c < 3; ++c) out[c] += t[c] / 9.0f;
        }
    return out;
}

enum class ResampleFilter { bilinear, bicubic, box };

// The source resampled to dw x dh by the filter, as the resample kernels do. With `copy_equal`
// equal sizes copy the source whatever the filter, as the library's sampled colours do.
inline std::vector<float> resample(const std::vector<float>& pixels, size_t sw, size_t sh, size_t dw, size_t dh,
                                   ResampleFilter filter = ResampleFilter::bilinear, bool copy_equal = false)
{
    if (copy_equal && sw == dw && sh == dh)
        return pixels;
    std::vector<float> out;
    out.reserve(dw * dh * 4);
    for (size_t y = 0; y < dh; ++y)
        for (size_t x = 0; x < dw; ++x) {
            const float px = resample_coord(static_cast<int>(x), static_cast<int>(dw), static_cast<int>(sw));
            const float py = resample_coord(static_cast<int>(y), static_cast<int>(dh), static_cast<int>(sh));
            const Texel4 t = filter == ResampleFilter::bicubic ? bicubic_fetch(pixels, sw, sh, px, py)
                : filter == ResampleFilter::box                 ? box_fetch(pixels, sw, sh, px, py)
                                                                : bilinear_fetch(pixels, sw, sh, px, py);
            out.insert(out.end(), t.begin(), t.end());
        }
    return out;
}

} // namespace celluvia::test
