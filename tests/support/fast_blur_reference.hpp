#pragma once
// CPU form of one pass of the fast blur: each tap pair read bilinearly on both sides of the texel,
// edges clamped, over packed RGBA rows.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace celluvia::test {

inline std::array<float, 4> bilinear_fetch(const std::vector<float>& pixels, size_t width, size_t height, float px,
                                           float py)
{
    const float x = px - 0.5f, y = py - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float ax = x - fx0, ay = y - fy0;
    auto texel = [&](int i, int j) {
        const size_t cx = static_cast<size_t>(std::clamp(i, 0, static_cast<int>(width) - 1));
        const size_t cy = static_cast<size_t>(std::clamp(j, 0, static_cast<int>(height) - 1));
        return &pixels[(cy * width + cx) * 4];
    };
    const int i0 = static_cast<int>(fx0), j0 = static_cast<int>(fy0);
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
        const float top = texel(i0, j0)[c] * (1 - ax) + texel(i0 + 1, j0)[c] * ax;
        const float bottom = texel(i0, j0 + 1)[c] * (1 - ax) + texel(i0 + 1, j0 + 1)[c] * ax;
        out[static_cast<size_t>(c)] = top * (1 - ay) + bottom * ay;
    }
    return out;
}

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
                const auto a = bilinear_fetch(source, width, height, static_cast<float>(x) + ox,
                                              static_cast<float>(y) + oy);
                const auto b = bilinear_fetch(source, width, height, static_cast<float>(x) - ox,
                                              static_cast<float>(y) - oy);
                for (size_t c = 0; c < 4; ++c)
                    sum[c] += weights[k] * (a[c] + b[c]);
            }
            std::copy(sum.begin(), sum.end(), out.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4));
        }
    return out;
}

} // namespace celluvia::test
