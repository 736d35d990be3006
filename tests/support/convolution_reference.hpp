#pragma once
// CPU form of the separable convolution and the Gaussian blur built on it, over packed RGBA rows:
// each convolved channel split into a float plane (reduced bilinearly when its weights ask for a
// smaller size, and encoded by its channel transform), convolved along rows and then columns, and
// merged back (decoded, enlarged bicubically when smaller, first and last centres on the plane's
// first and last centres). Channels without taps keep what the destination held.

#include "resample_reference.hpp"

#include "celluvia/gpu/channels.hpp"
#include "celluvia/gpu/convolution.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace celluvia::test {

// One pass of the device convolution over a plane of w x h: taps position - half .. position +
// half - 1, the last weight unused.
inline std::vector<float> convolve_line_reference(const std::vector<float>& scl, int w, int h,
                                                  const std::vector<float>& weights, int address, bool horizontal)
{
    std::vector<float> out(scl.size());
    const int size = static_cast<int>(weights.size());
    if (size == 0) return scl;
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
                val += scl[static_cast<size_t>(l1)] * weights[static_cast<size_t>(i + half)] * f
                    + scl[static_cast<size_t>(l2)] * weights[static_cast<size_t>(i)] * f;
            }
            out[static_cast<size_t>(y * w + x)] = val;
        }
    return out;
}

// A forward transform of the given type, slopes, offsets and enabled channels.
inline ChannelTransform forward_transform(int type, const std::array<float, 4>& slope,
                                          const std::array<float, 4>& offset, const std::array<uint32_t, 4>& enabled)
{
    ChannelTransform t;
    t.type = type;
    t.slope = slope;
    t.offset = offset;
    t.enabled = enabled;
    t.direction = CLVA_Forward;
    return t;
}

// A channel's transform: log encoding 2^(v slope - offset) forwards and (log2(v) + offset) / slope
// back, or the power v^slope and v^(1 / slope); `forward` picks the way.
inline float channel_transform_reference(float v, const ChannelTransform& t, size_t channel, bool forward)
{
    const float slope = t.slope[channel], offset = t.offset[channel];
    if (t.type == CLVA_pow_linear) return std::pow(v, forward ? slope : 1.0f / slope);
    if (slope == 0.0f) return v;
    return forward ? std::exp2(v * slope - offset) : (std::log2(v) + offset) / slope;
}

// Whether the split (input) or the merge transforms the channel, and which way.
inline bool transforms_channel(const ChannelTransform& t, size_t channel, bool input)
{
    return t.direction != CLVA_None && t.enabled[channel] != 0 && (input ? t.on_input : t.on_output);
}

// One channel of the image as a plane of cw x ch, bilinear when the size differs, encoded.
inline std::vector<float> split_channel_reference(const std::vector<float>& image, size_t width, size_t height,
                                                  size_t channel, size_t cw, size_t ch, const ChannelTransform& t)
{
    const auto sampled = resample(image, width, height, cw, ch, ResampleFilter::bilinear, true);
    const bool encode = transforms_channel(t, channel, true);
    const bool forward = t.direction == CLVA_Forward;
    std::vector<float> plane(cw * ch);
    for (size_t i = 0; i < plane.size(); ++i) {
        const float v = sampled[i * 4 + channel];
        plane[i] = encode ? channel_transform_reference(v, t, channel, forward) : v;
    }
    return plane;
}

// The plane written back into one channel of the image, enlarged bicubically when smaller and
// decoded the other way round from the split.
inline void merge_channel_reference(std::vector<float>& image, size_t width, size_t height, size_t channel,
                                    const std::vector<float>& plane, size_t cw, size_t ch, const ChannelTransform& t)
{
    const bool decode = transforms_channel(t, channel, false);
    const bool forward = t.direction == CLVA_Inverse;
    const auto fetch = [&](int x, int y) {
        const int cx = std::clamp(x, 0, static_cast<int>(cw) - 1), cy = std::clamp(y, 0, static_cast<int>(ch) - 1);
        return plane[static_cast<size_t>(cy) * cw + static_cast<size_t>(cx)];
    };
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            float v = 0.0f;
            if (cw == width && ch == height) {
                v = plane[y * cw + x];
            } else {
                // Centres on centres, as the split reduced them.
                const int ix = static_cast<int>(x), iy = static_cast<int>(y);
                const float px = resample_coord(ix, static_cast<int>(width), static_cast<int>(cw)) - 0.5f;
                const float py = resample_coord(iy, static_cast<int>(height), static_cast<int>(ch)) - 0.5f;
                const int u = static_cast<int>(std::floor(px)), w = static_cast<int>(std::floor(py));
                const float fx = px - std::floor(px), fy = py - std::floor(py);
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                        v += fetch(u - 1 + i, w - 1 + j) * bspline_weight(i, fx) * bspline_weight(j, fy);
            }
            image[(y * width + x) * 4 + channel] = decode ? channel_transform_reference(v, t, channel, forward) : v;
        }
}

// A UnaryKernel from `source` into `destination`, both width x height, with the taps and scale that
// `weights_of` gives each channel; what the destination holds beforehand stays in the channels
// without taps.
inline std::vector<float> unary_reference(const std::vector<float>& source, std::vector<float> destination,
                                          size_t width, size_t height,
                                          const UnaryKernel::WeightsFunction& weights_of,
                                          const std::optional<std::any>& options, const ChannelTransform& transform,
                                          int edge_mode)
{
    for (size_t c = 0; c < 4; ++c) {
        std::vector<float> weights;
        const float scale = weights_of(static_cast<int>(c), weights, options);
        if (weights.empty()) continue;
        const auto cw = static_cast<size_t>(std::floor(static_cast<float>(width) * scale));
        const auto ch = static_cast<size_t>(std::floor(static_cast<float>(height) * scale));
        if (cw == 0 || ch == 0) continue;
        auto plane = split_channel_reference(source, width, height, c, cw, ch, transform);
        const int w = static_cast<int>(cw), h = static_cast<int>(ch);
        plane = convolve_line_reference(plane, w, h, weights, edge_mode, true);
        plane = convolve_line_reference(plane, w, h, weights, edge_mode, false);
        merge_channel_reference(destination, width, height, c, plane, cw, ch, transform);
    }
    return destination;
}

// GaussianBlur from `source` into `destination`, both width x height.
inline std::vector<float> gaussian_blur_reference(const std::vector<float>& source, std::vector<float> destination,
                                                  size_t width, size_t height, const float4& radius,
                                                  const ChannelTransform& transform, int edge_mode, float accuracy)
{
    return unary_reference(source, std::move(destination), width, height, gaussian_blur_weights,
                           GaussianBlurOptions{radius, accuracy}, transform, edge_mode);
}

} // namespace celluvia::test
