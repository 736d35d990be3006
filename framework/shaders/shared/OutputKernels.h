#ifndef CELLUVIA_FRAMEWORK_SHADERS_OUTPUT_KERNELS_H
#define CELLUVIA_FRAMEWORK_SHADERS_OUTPUT_KERNELS_H
// What follows the film look: the blend over the untouched source, and the projector's gate weave.

#include "celluvia/gpu/kernels/Library.h"
#include "KernelUtils.h"
#include "ImageTransfer.h"

// The blend over the untouched source. The source is made finite as at the chain's entry (NaN to 0,
// an infinity to the largest half float) but every finite value stays as it is: the chain's hold is
// for its half-float textures, and the source and the result here are float. Beyond the hold the
// difference form would lose the film result to the size of the source (1e8 - 1e8 leaves nothing of
// it): the two weights instead, exact at either end. No impact gives the source itself; the
// difference form would turn -0 into +0. Alpha is the source's.
#ifdef CLVA_OPENCL
// Selects over whole vectors rather than branches per channel or per texel: the kernel runs in every
// render, and on a CPU device the branches nearly doubled its time.
CLVA_FUNC float4 output_blend(float4 film, float4 source, float opacity)
{
    const float4 s = select(clva_finite(source), source, isfinite(source));
    float4 mixed = select(s + (film - s) * opacity, s * (1.0f - opacity) + film * opacity,
                          isgreater(fabs(source), (float4)(CLVA_FINITE_LIMIT)));
    mixed.w = s.w;
    return select(mixed, s, (int4)(opacity == 0.0f ? -1 : 0));
}
#else
CLVA_FUNC float output_blend_source(float v)
{
    return isinf(v) ? clva_finite(v) : (isnan(v) ? 0.0f : v);
}

CLVA_FUNC float output_blend_channel(float film, float source, float opacity)
{
    const float s = output_blend_source(source);
    if (opacity == 0.0f) return s;
    if (fabsf(source) > CLVA_FINITE_LIMIT) return s * (1.0f - opacity) + film * opacity;
    return s + (film - s) * opacity;
}

CLVA_FUNC float4 output_blend(float4 film, float4 source, float opacity)
{
    return make_float4(output_blend_channel(film.x, source.x, opacity),
                       output_blend_channel(film.y, source.y, opacity),
                       output_blend_channel(film.z, source.z, opacity), output_blend_source(source.w));
}
#endif

CLVA_KERNEL void kernel_celluvia_output_blend(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                              CLVA_READ_IMAGE2D source, float opacity)
{
    Texel2d tx = make_texel2d(clva_image_size(outTexture));
    if (!get_texel_boundary(tx)) return;
    write_image(outTexture,
                output_blend(sampled_color(inTexture, tx.size, tx.gid), sampled_color(source, tx.size, tx.gid),
                             opacity),
                tx);
}

CLVA_KERNEL void kernel_gate_weave(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float scale, float x,
                                   float y, float angle, float pixel_aspect)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float w = (float)tx.size.x;
    const float h = (float)tx.size.y;
    const float4 c0 = sampled_color(source, tx.size, tx.gid);
    // The texel's centre from the picture's middle, in display units (a texel is pixel_aspect
    // wide), so zoom and rotation act as they would on screen and circles stay circles in any
    // frame. No weave maps every centre exactly onto itself.
    // Square pixels take no step of it, so they keep their bits in the unsafe-math build.
    const bool square = pixel_aspect == 1.0f;
    float2 d = make_float2((float)tx.gid.x + 0.5f - 0.5f * w, (float)tx.gid.y + 0.5f - 0.5f * h);
    if (!square) d.x = d.x * pixel_aspect;
    d = mat2x2_mul_vec2(make_float4(scale, 0.0f, 0.0f, scale), d);
    const float co = cosf(angle);
    const float si = sinf(angle);
    d = mat2x2_mul_vec2(make_float4(co, si, -si, co), d);
    if (!square) d.x = d.x / pixel_aspect;
    // The offsets are in units of the picture's width and height.
    const float2 p = make_float2(d.x + x * w + 0.5f * w, d.y + y * h + 0.5f * h);
    // Outside the picture there is nothing to sample: black, keeping the texel's alpha, so the
    // result never depends on what the texture held before.
    float4 color = make_float4(0.0f, 0.0f, 0.0f, c0.w);
    if (p.x >= 0.0f && p.x <= w && p.y >= 0.0f && p.y <= h) {
        color = tex2D_bilinear(source, p.x, p.y);
        color.w = c0.w;
    }
    write_image(destination, color, tx);
}

#endif
