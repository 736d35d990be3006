/*
 * Each kernel runs rounds of two one-axis passes: a horizontal pass whose result is rounded to
 * half-float precision, then a vertical pass over it, whose result feeds the next round.
 * morph_pass_reference folds the 2 x radius + 1 mirrored texels per channel into a start value
 * with a reduce function, and dilation and erosion differ only in that pair. The saturation pass
 * instead converts each tap to L*a*b* and averages a* and b*. Zero passes return a copy of the
 * source.
 */
#pragma once
// CPU forms of the separable morphology kernels over packed RGBA rows: dilation (maximum from 0),
// erosion (minimum from 1) and the saturation average (mean a* and b* in CIE L*a*b*, own L* and
// alpha), each a horizontal pass into a half-float texture and a vertical pass back, per pass.

#include "color_reference.hpp"
#include "fast_blur_reference.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace celluvia::test {

// An integer read of a 2D image: mirrored at the edges.
inline int morph_mirror(int c, int n)
{
    // Reflects once, without repeating the edge on the low side and with it on the high side: for
    // n = 5, -2 reads 2 and 5 reads 4; the clamp pins anything beyond one reflection, so 12 reads
    // 0.
    if (c < 0) c = -c;
    if (c >= n) c = 2 * n - c - 1;
    return std::clamp(c, 0, n - 1);
}

// The source texel under destination texel (x, y): x / (dw - 1) x source width, truncated.
inline int morph_origin(size_t x, size_t destination, size_t source)
{
    // The max with 2 keeps a destination of 1 from dividing by 0. With both sizes 5, x = 2 gives
    // 2.5, truncated to 2, and x = 4 gives 5, one past the last texel, which morph_mirror maps
    // back to 4.
    return static_cast<int>(static_cast<float>(x) / static_cast<float>(std::max<size_t>(destination, 2) - 1)
                            * static_cast<float>(source));
}

// For each destination texel and channel, the texels at origin + j x (sx, sy) for j in
// -radius..radius, mirrored, are folded into start by reduce; the destination may differ in size
// from the source.
template <class Reduce>
std::vector<float> morph_pass_reference(const std::vector<float>& source, size_t sw, size_t sh, size_t dw, size_t dh,
                                        int radius, int sx, int sy, float start, Reduce reduce)
{
    std::vector<float> out(dw * dh * 4);
    for (size_t y = 0; y < dh; ++y)
        for (size_t x = 0; x < dw; ++x) {
            const int px = morph_origin(x, dw, sw), py = morph_origin(y, dh, sh);
            for (size_t c = 0; c < 4; ++c) {
                float v = start;
                for (int j = -radius; j <= radius; ++j) {
                    const auto tx = static_cast<size_t>(morph_mirror(px + j * sx, static_cast<int>(sw)));
                    const auto ty = static_cast<size_t>(morph_mirror(py + j * sy, static_cast<int>(sh)));
                    // With dilation's start 0 no result falls below 0, and with erosion's start 1
                    // none rises above 1.
                    v = reduce(v, source[(ty * sw + tx) * 4 + c]);
                }
                out[(y * dw + x) * 4 + c] = v;
            }
        }
    return out;
}

template <class Reduce>
std::vector<float> morph_reference(const std::vector<float>& source, size_t width, size_t height, int radius,
                                   int passes, float start, Reduce reduce)
{
    std::vector<float> current = source;
    for (int p = 0; p < passes; ++p) {
        // Only the horizontal result is rounded, as its half-float texture stores it; the vertical
        // result stays full float.
        const auto temporary =
            half_rounded(morph_pass_reference(current, width, height, width, height, radius, 1, 0, start, reduce));
        current = morph_pass_reference(temporary, width, height, width, height, radius, 0, 1, start, reduce);
    }
    return current;
}

inline std::vector<float> dilate_reference(const std::vector<float>& source, size_t width, size_t height, int radius,
                                           int passes)
{
    return morph_reference(source, width, height, radius, passes, 0.0f,
                           [](float a, float b) { return std::max(a, b); });
}

inline std::vector<float> erode_reference(const std::vector<float>& source, size_t width, size_t height, int radius,
                                          int passes)
{
    return morph_reference(source, width, height, radius, passes, 1.0f,
                           [](float a, float b) { return std::min(a, b); });
}

// One pass of the saturation average along (sx, sy) over an image of width x height.
inline std::vector<float> saturation_pass_reference(const std::vector<float>& source, size_t width, size_t height,
                                                    int radius, int sx, int sy)
{
    std::vector<float> out(source.size());
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    auto at = [&](int x, int y) { return &source[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4]; };
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            // Origins follow morph_pass_reference with equal sizes, so the last column's origin is
            // the width itself, which the mirror below brings back to the last column.
            const int px = morph_origin(x, width, width), py = morph_origin(y, height, height);
            const float* centre = at(morph_mirror(px, w), morph_mirror(py, h));
            Rgb lab = rgb_to_lab({centre[0], centre[1], centre[2]});
            float a = 0.0f, b = 0.0f;
            for (int j = -radius; j <= radius; ++j) {
                const float* t = at(morph_mirror(px + j * sx, w), morph_mirror(py + j * sy, h));
                const Rgb tap = rgb_to_lab({t[0], t[1], t[2]});
                a += tap[1];
                b += tap[2];
            }
            // The centre's L* stays; a* and b* become the mean over all 2 x radius + 1 taps, the
            // centre included, so radius 0 averages the centre alone.
            lab[1] = a / static_cast<float>(2 * radius + 1);
            lab[2] = b / static_cast<float>(2 * radius + 1);
            const Rgb rgb = lab_to_rgb(lab);
            float* o = &out[(y * width + x) * 4];
            std::copy(rgb.begin(), rgb.end(), o);
            // Alpha comes from the centre texel and skips the L*a*b* round trip.
            o[3] = centre[3];
        }
    return out;
}

inline std::vector<float> saturation_average_reference(const std::vector<float>& source, size_t width, size_t height,
                                                       int radius, int passes)
{
    std::vector<float> current = source;
    for (int p = 0; p < passes; ++p) {
        const auto temporary = half_rounded(saturation_pass_reference(current, width, height, radius, 1, 0));
        current = saturation_pass_reference(temporary, width, height, radius, 0, 1);
    }
    return current;
}

} // namespace celluvia::test
