#ifndef CELLUVIA_FRAMEWORK_SHADERS_OUTPUT_KERNELS_H
#define CELLUVIA_FRAMEWORK_SHADERS_OUTPUT_KERNELS_H
// What follows the film look: the blend over the untouched source, and the projector's gate weave.

#include "celluvia/gpu/kernels/Library.h"
#include "KernelUtils.h"
#include "ImageTransfer.h"

// The untouched source made finite for the blend: NaN becomes 0 and an infinity the largest half
// float, as at the chain's entry, but every finite value stays as it is. The chain's hold is for its
// half-float textures; the source and the result here are float.
CLVA_FUNC float output_blend_source(float v)
{
    return isinf(v) ? clva_finite(v) : (isnan(v) ? 0.0f : v);
}

CLVA_FUNC float output_blend_channel(float film, float source, float opacity)
{
    const float s = output_blend_source(source);
    // Beyond the hold the difference form would lose the film result to the size of the source
    // (1e8 - 1e8 leaves nothing of it): the two weights instead, exact at either end.
    if (fabsf(source) > CLVA_FINITE_LIMIT) return s * (1.0f - opacity) + film * opacity;
    return s + (film - s) * opacity;
}

CLVA_KERNEL void kernel_celluvia_output_blend(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                              CLVA_READ_IMAGE2D source, float opacity)
{
    Texel2d tx = make_texel2d(clva_image_size(outTexture));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(inTexture, tx.size, tx.gid);
    const float4 s = sampled_color(source, tx.size, tx.gid);
    write_image(outTexture,
                make_float4(output_blend_channel(c.x, s.x, opacity), output_blend_channel(c.y, s.y, opacity),
                            output_blend_channel(c.z, s.z, opacity), output_blend_source(s.w)),
                tx);
}

CLVA_KERNEL void kernel_gate_weave(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float scale, float x,
                                   float y, float angle)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float w = (float)tx.size.x;
    const float h = (float)tx.size.y;
    const float4 c0 = sampled_color(source, tx.size, tx.gid);
    // The texel's centre from the picture's middle, in texels: texels are square, so zoom and
    // rotation act here as they would in square units and circles stay circles in any frame. No
    // weave maps every centre exactly onto itself.
    float2 d = make_float2((float)tx.gid.x + 0.5f - 0.5f * w, (float)tx.gid.y + 0.5f - 0.5f * h);
    d = mat2x2_mul_vec2(make_float4(scale, 0.0f, 0.0f, scale), d);
    const float co = cosf(angle);
    const float si = sinf(angle);
    d = mat2x2_mul_vec2(make_float4(co, si, -si, co), d);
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
