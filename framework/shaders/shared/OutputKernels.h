#ifndef CELLUVIA_FRAMEWORK_SHADERS_OUTPUT_KERNELS_H
#define CELLUVIA_FRAMEWORK_SHADERS_OUTPUT_KERNELS_H
// What follows the film look: the blend over the untouched source, and the projector's gate weave.

#include "celluvia/gpu/kernels/Library.h"
#include "KernelUtils.h"
#include "ImageTransfer.h"

CLVA_KERNEL void kernel_celluvia_output_blend(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                              CLVA_READ_IMAGE2D source, float opacity)
{
    Texel2d tx = make_texel2d(clva_image_size(outTexture));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(inTexture, tx.size, tx.gid);
    // The untouched source, made finite as the chain's entry made the film result's input.
    const float4 s = clva_finite(sampled_color(source, tx.size, tx.gid));
    const float3 rgb = to_float3(s) + (to_float3(c) - to_float3(s)) * opacity;
    write_image(outTexture, to_float4(rgb, s.w), tx);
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
