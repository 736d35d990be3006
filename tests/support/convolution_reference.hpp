#pragma once
// CPU form of the library's separable convolution over packed RGBA rows: one line pass per
// direction and channel, edges by the library's edge modes.

#include "celluvia/gpu/kernels/Enums.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace celluvia::test {

// The device algorithm: taps position - half .. position + half - 1, the last weight unused.
inline std::vector<float> convolve_line_reference(const std::vector<float>& scl, int w, int h,
                                                  const std::vector<float>& weights, int address, bool horizontal)
{
    std::vector<float> out(scl.size());
    const int size = static_cast<int>(weights.size());
    const int half = size / 2;
    const int n = horizontal ? w : h;
    auto wrap = [n](int j) {
        if (j < 0) j = -j;
        if (j >= n) j = 2 * n - j - 1;
        return std::clamp(j, 0, n - 1);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int position = horizontal ? x : y;
            float val = 0.0f;
            for (int i = 0; i < half; ++i) {
                int j = position + i;
                int j2 = j - half;
                float f = 1.0f;
                if (address == CLVA_ADDRESS_WRAP) {
                    j = wrap(j);
                    j2 = wrap(j2);
                } else {
                    bool clamped = false;
                    if (j2 < 0) {
                        j2 = 0;
                        clamped = true;
                    }
                    if (j >= n) {
                        j = n - 1;
                        clamped = true;
                    }
                    if (address == CLVA_ADDRESS_BORDER && clamped) f = 0.0f;
                }
                const int l1 = horizontal ? y * w + j : j * w + x;
                const int l2 = horizontal ? y * w + j2 : j2 * w + x;
                val += scl[l1] * weights[i + half] * f + scl[l2] * weights[i] * f;
            }
            out[y * w + x] = val;
        }
    return out;
}

// The first `channels` channels convolved along rows, then along columns; the others kept.
inline std::vector<float> convolve_channels(const std::vector<float>& pixels, size_t width, size_t height,
                                            const std::vector<float>& weights, int address, int channels)
{
    std::vector<float> out = pixels;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    std::vector<float> plane(width * height);
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = pixels[i * 4 + static_cast<size_t>(c)];
        plane = convolve_line_reference(plane, w, h, weights, address, true);
        plane = convolve_line_reference(plane, w, h, weights, address, false);
        for (size_t i = 0; i < plane.size(); ++i) out[i * 4 + static_cast<size_t>(c)] = plane[i];
    }
    return out;
}

} // namespace celluvia::test
