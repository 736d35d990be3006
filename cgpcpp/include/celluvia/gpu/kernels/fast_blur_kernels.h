#ifndef CELLUVIA_GPU_KERNELS_FAST_BLUR_KERNELS_H
#define CELLUVIA_GPU_KERNELS_FAST_BLUR_KERNELS_H
// One pass of the fast blur: pairs of Gaussian taps folded into bilinear fetches.

#include "Library.h"

// Bilinear footprint of a position in texel units (texel i has its centre at i + 0.5): the two
// columns and rows, neighbours beyond the edge repeating the edge texel, and the two fractions.
CLVA_FUNC int4 clva_bilinear_footprint(int2 size, float px, float py, float2* f)
{
    float x = px - 0.5f;
    float y = py - 0.5f;
    float fx0 = floorf(x);
    float fy0 = floorf(y);
    *f = make_float2(x - fx0, y - fy0);
    return make_int4(clamp((int)fx0, 0, size.x - 1), clamp((int)fx0 + 1, 0, size.x - 1),
                     clamp((int)fy0, 0, size.y - 1), clamp((int)fy0 + 1, 0, size.y - 1));
}

// The sum of the bilinear fetches at p + o and p - o. Both often fall between the same four
// texels (always for offsets under half a texel), which are then read once.
CLVA_FUNC float4 clva_fetch_bilinear_pair(CLVA_READ_IMAGE2D image, int2 size, float2 p, float2 o)
{
    float2 fa;
    float2 fb;
    int4 a = clva_bilinear_footprint(size, p.x + o.x, p.y + o.y, &fa);
    int4 b = clva_bilinear_footprint(size, p.x - o.x, p.y - o.y, &fb);
    float4 c00 = clva_read_texel(image, make_int2(a.x, a.z));
    float4 c10 = clva_read_texel(image, make_int2(a.y, a.z));
    float4 c01 = clva_read_texel(image, make_int2(a.x, a.w));
    float4 c11 = clva_read_texel(image, make_int2(a.y, a.w));
    float4 first = mix(mix(c00, c10, fa.x), mix(c01, c11, fa.x), fa.y);
    if (b.x != a.x || b.y != a.y || b.z != a.z || b.w != a.w) {
        c00 = clva_read_texel(image, make_int2(b.x, b.z));
        c10 = clva_read_texel(image, make_int2(b.y, b.z));
        c01 = clva_read_texel(image, make_int2(b.x, b.w));
        c11 = clva_read_texel(image, make_int2(b.y, b.w));
    }
    return first + mix(mix(c00, c10, fb.x), mix(c01, c11, fb.x), fb.y);
}

// A pass along a row or a column: the texel's centre sits on a texel centre across the line, so a
// bilinear fetch at offset o along it weighs just two texels, n = floor(o) and n + 1 from the
// centre, by 1 - f and f (f = o - n); its mirror at -o weighs texels -n and -n - 1 alike. A
// fraction of 0 leaves the outer texels unread, whose product with 0 could be no number.
CLVA_FUNC void clva_line_tap(float weight, float offset, int* n, float* inner, float* outer)
{
    const float m = floorf(offset);
    const float f = offset - m;
    *n = (int)m;
    *inner = weight * (1.0f - f);
    *outer = weight * f;
}

#ifdef CLVA_BUFFER_TEXTURES
// Texel i of the line is texel base + i * stride of the texture; positions clamp to [0, length - 1].
CLVA_FUNC float4 clva_line_sum(__global const struct clva_texture_header* h, bool half_texels, int base, int stride,
                               int length, int position, CLVA_GLOBAL const float* weights,
                               CLVA_GLOBAL const float* offsets, int count, float scale)
{
    float4 sum = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < count; ++k) {
        int n;
        float inner, outer;
        clva_line_tap(weights[k], scale * offsets[k], &n, &inner, &outer);
        const int4 at = clamp(make_int4(position + n, position - n, position + n + 1, position - n - 1), 0, length - 1) *
                            stride + base;
        sum += inner * (clva_texel_load(h, half_texels, at.x) + clva_texel_load(h, half_texels, at.y));
        if (outer != 0.0f)
            sum += outer * (clva_texel_load(h, half_texels, at.z) + clva_texel_load(h, half_texels, at.w));
    }
    return sum;
}

CLVA_FUNC float4 clva_line_pass(CLVA_READ_IMAGE2D source, int2 gid, bool along_x, CLVA_GLOBAL const float* weights,
                                CLVA_GLOBAL const float* offsets, int count, float scale)
{
    const struct clva_texture_header h = source->h;
    const int x = clamp(gid.x, 0, h.width - 1);
    const int y = clamp(gid.y, 0, h.height - 1);
    const int base = along_x ? y * h.width : x;
    const int stride = along_x ? 1 : h.width;
    const int length = along_x ? h.width : h.height;
    const int position = along_x ? gid.x : gid.y;
    // One loop for each texel format, so that no read tests the format.
    if (h.format == CLVA_TEXTURE_FLOAT16)
        return clva_line_sum(&source->h, true, base, stride, length, position, weights, offsets, count, scale);
    return clva_line_sum(&source->h, false, base, stride, length, position, weights, offsets, count, scale);
}
#else
CLVA_FUNC float4 clva_line_pass(CLVA_READ_IMAGE2D source, int2 gid, bool along_x, CLVA_GLOBAL const float* weights,
                                CLVA_GLOBAL const float* offsets, int count, float scale)
{
    const int2 step = along_x ? make_int2(1, 0) : make_int2(0, 1);
    float4 sum = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < count; ++k) {
        int n;
        float inner, outer;
        clva_line_tap(weights[k], scale * offsets[k], &n, &inner, &outer);
        const int2 along = make_int2(step.x * n, step.y * n);
        sum += inner * (clva_read_texel(source, gid + along) + clva_read_texel(source, gid - along));
        if (outer != 0.0f)
            sum += outer * (clva_read_texel(source, gid + along + step) + clva_read_texel(source, gid - along - step));
    }
    return sum;
}
#endif

CLVA_KERNEL void kernel_convolve2_line(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                       CLVA_GLOBAL const float* weights, CLVA_GLOBAL const float* offsets, int count,
                                       float2 direction)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    float4 sum;
    if (direction.y == 0.0f) {
        sum = clva_line_pass(source, tx.gid, true, weights, offsets, count, direction.x);
    } else if (direction.x == 0.0f) {
        sum = clva_line_pass(source, tx.gid, false, weights, offsets, count, direction.y);
    } else {
        // Any other direction: the general footprints. The texel's centre: tap pairs fall
        // symmetrically about it, so the pass blurs without shifting.
        int2 size = clva_image_size(source);
        float2 p = make_float2((float)tx.gid.x + 0.5f, (float)tx.gid.y + 0.5f);
        sum = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
        for (int k = 0; k < count; ++k) {
            float2 o = make_float2(direction.x * offsets[k], direction.y * offsets[k]);
            sum += weights[k] * clva_fetch_bilinear_pair(source, size, p, o);
        }
    }
    write_image(destination, sum, tx);
}

// Fixed-count forms of the same pass in normalised coordinates; they never read past `count`.
CLVA_FUNC void clva_convolve2_line_fixed(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                         CLVA_GLOBAL const float* weights, CLVA_GLOBAL const float* offsets,
                                         float2 direction, int count)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    int2 size = clva_image_size(source);
    float2 texel = make_float2(1.0f / (float)size.x, 1.0f / (float)size.y);
    float2 p = make_float2(((float)tx.gid.x + 0.5f) * texel.x, ((float)tx.gid.y + 0.5f) * texel.y);
    float4 sum = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < count; ++k) {
        float2 o = make_float2(direction.x * offsets[k] * texel.x, direction.y * offsets[k] * texel.y);
        sum += weights[k] * (read_image(source, p + o) + read_image(source, p - o));
    }
    write_image(destination, sum, tx);
}

CLVA_KERNEL void kernel_convolve2_line_unrolled_5(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                                  CLVA_GLOBAL const float* weights, CLVA_GLOBAL const float* offsets,
                                                  int count, float2 direction)
{
    clva_convolve2_line_fixed(source, destination, weights, offsets, direction, min(count, 5));
}

CLVA_KERNEL void kernel_convolve2_line_unrolled_7(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                                  CLVA_GLOBAL const float* weights, CLVA_GLOBAL const float* offsets,
                                                  int count, float2 direction)
{
    clva_convolve2_line_fixed(source, destination, weights, offsets, direction, min(count, 7));
}

CLVA_KERNEL void kernel_convolve2_line_unrolled_9(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                                  CLVA_GLOBAL const float* weights, CLVA_GLOBAL const float* offsets,
                                                  int count, float2 direction)
{
    clva_convolve2_line_fixed(source, destination, weights, offsets, direction, min(count, 9));
}

CLVA_KERNEL void kernel_convolve2_line_unrolled_17(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                                   CLVA_GLOBAL const float* weights, CLVA_GLOBAL const float* offsets,
                                                   int count, float2 direction)
{
    clva_convolve2_line_fixed(source, destination, weights, offsets, direction, min(count, 17));
}

#endif
