/*
 * Gives tests a host-side trilinear read of a 3D table, so a device result can be checked against
 * the table it was read from; only the first three channels are returned, and alpha is not read.
 */
#pragma once
// CPU reference of the device's 3D table read: normalised coordinates, linear filtering, clamp to
// edge, no half-texel correction. Tables are N^3 RGBA floats, red fastest.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace celluvia::test {

inline std::array<float, 3> lut_lookup(const std::vector<float>& table, size_t n, float r, float g, float b)
{
    auto axis = [n](float u, size_t& i0, size_t& i1, float& f) {
        // Texel i has its centre at (i + 0.5) / n, so x is measured from centres; with n = 16, u =
        // 0.5 gives x = 7.5, i0 = 7, i1 = 8, f = 0.5.
        const float x = u * float(n) - 0.5f;
        const float fl = std::floor(x);
        f = x - fl;
        const long i = long(fl);
        // Clamping both indices makes u = 0 (x = -0.5) read table[0] twice, whatever f is.
        i0 = size_t(std::clamp(i, 0L, long(n) - 1));
        i1 = size_t(std::clamp(i + 1, 0L, long(n) - 1));
    };
    size_t r0, r1, g0, g1, b0, b1;
    float fr, fg, fb;
    axis(r, r0, r1, fr);
    axis(g, g0, g1, fg);
    axis(b, b0, b1, fb);
    // Red is the fastest axis: the texel (x, y, z) starts at ((z * n + y) * n + x) * 4.
    auto at = [&](size_t x, size_t y, size_t z, int c) { return table[((z * n + y) * n + x) * 4 + size_t(c)]; };
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
        auto lerp = [](float a, float bb, float t) { return a + (bb - a) * t; };
        const float c00 = lerp(at(r0, g0, b0, c), at(r1, g0, b0, c), fr);
        const float c10 = lerp(at(r0, g1, b0, c), at(r1, g1, b0, c), fr);
        const float c01 = lerp(at(r0, g0, b1, c), at(r1, g0, b1, c), fr);
        const float c11 = lerp(at(r0, g1, b1, c), at(r1, g1, b1, c), fr);
        // Red is blended first, then green, then blue.
        out[size_t(c)] = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
    }
    return out;
}

} // namespace celluvia::test
