#pragma once
// CPU form of the edge detector over packed RGBA rows: the fast-blurred source, the luma derivative
// of its 3 x 3 neighbourhood into a half-float edge image, that image fast-blurred in place and
// copied bilinearly into the destination.

#include "fast_blur_reference.hpp"
#include "resample_reference.hpp"

#include "celluvia/gpu/edges.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace celluvia::test {

inline float edge_luma(const Texel4& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// "kernel_derivative_edges" over a destination of the source's size: the 3 x 3 lumas read with
// normalised, linear, clamped reads `radius` texels apart, weighted by the texel's own luma.
inline std::vector<float> derivative_edges_reference(const std::vector<float>& source, size_t width, size_t height,
                                                     float radius, float strength)
{
    std::vector<float> out(source.size());
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / (w - 1.0f), v = static_cast<float>(y) / (h - 1.0f);
            float l[3][3];
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const float su = u + static_cast<float>(i) * radius / w;
                    const float sv = v + static_cast<float>(j) * radius / h;
                    l[j + 1][i + 1] = edge_luma(bilinear_fetch(source, width, height, su * w, sv * h));
                }
            const float luma =
                edge_luma(texel_clamped(source, width, height, static_cast<int>(x), static_cast<int>(y)));
            const float mask = std::clamp(std::exp(1.0f - luma * luma), 0.0f, 1.0f);
            const float vd = (l[2][0] + l[2][1] + l[2][2]) - (l[0][0] + l[0][1] + l[0][2]);
            const float hd = (l[0][2] + l[1][2] + l[2][2]) - (l[0][0] + l[1][0] + l[2][0]);
            const float ex = hd * hd * strength * mask, ey = vd * vd * strength * mask;
            float z = ex * ey;
            const float o = z;
            if (z > 0.02f) z = 1.0f;
            const float e[4] = {ex, ey, z, o};
            for (size_t c = 0; c < 4; ++c)
                out[(y * width + x) * 4 + c] = std::clamp(std::clamp(e[c], 0.0f, 1.0f) * 3.0f, 0.0f, 1.0f);
        }
    return out;
}

// The whole EdgesDetector from a source into a destination of dw x dh.
inline std::vector<float> edges_reference(const std::vector<float>& source, size_t width, size_t height,
                                          const EdgesDetector::Options& options, size_t dw, size_t dh)
{
    const auto blurred = fast_blur(source, width, height, (1.0f - options.pre_blur) * 15.0f + 1.0f);
    auto edges = half_rounded(derivative_edges_reference(blurred, width, height, options.radius,
                                                         options.edge_strength));
    if (options.post_blur != 0.0f) edges = half_rounded(fast_blur(edges, width, height, options.post_blur));
    return resample(edges, width, height, dw, dh, ResampleFilter::bilinear, true);
}

inline std::vector<float> edges_reference(const std::vector<float>& source, size_t width, size_t height,
                                          const EdgesDetector::Options& options)
{
    return edges_reference(source, width, height, options, width, height);
}

} // namespace celluvia::test
