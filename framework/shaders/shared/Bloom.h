#ifndef CELLUVIA_FRAMEWORK_SHADERS_BLOOM_H
#define CELLUVIA_FRAMEWORK_SHADERS_BLOOM_H
// Bloom: the highlights that emit light are found and spread on a reduced copy of the frame; the
// glow pass adds them to the full-size frame. Colours are read at the destination's size.

#include "KernelUtils.h"

// Pixels whose luma is at or above `upper` keep their colour; the others keep 1 - falloff of it.
CLVA_KERNEL void kernel_glowUpperThreshold(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float upper,
                                           float falloff)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(source, tx.size, tx.gid);
    const float a = step(upper, lum(to_float3(c)));
    const float k = mix(clva_clamp(4.0f * a, 0.0f, 1.0f), 1.0f, 1.0f - falloff);
    write_image(destination, to_float4(to_float3(c) * k, c.w), tx);
}

CLVA_KERNEL void kernel_glowReveresedEdges(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                           CLVA_Flag is_inverse)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    float4 c = sampled_color(source, tx.size, tx.gid);
    if (is_inverse) c = to_float4(make_float3(1.0f, 1.0f, 1.0f) - to_float3(c), c.w);
    write_image(destination, c, tx);
}

CLVA_KERNEL void kernel_glowBrightness(CLVA_READ_IMAGE2D blured, CLVA_WRITE_IMAGE2D destination, float level)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(blured, tx.size, tx.gid);
    float4 r = c * exp2f(level);
    r.w = c.w;
    write_image(destination, r, tx);
}

// Weakens the emitted light inside large bright areas: `inverse` is their widely blurred inverse.
CLVA_KERNEL void kernel_glowBlendInverseMask(CLVA_READ_IMAGE2D blured, CLVA_WRITE_IMAGE2D destination,
                                             CLVA_READ_IMAGE2D inverse)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(blured, tx.size, tx.gid);
    const float o = lum(clva_clamp(to_float3(sampled_color(inverse, tx.size, tx.gid)), 0.0f, 1.0f));
    float4 r = c * o;
    r.w = c.w;
    write_image(destination, r, tx);
}

CLVA_KERNEL void kernel_glowMaskBlender(CLVA_READ_IMAGE2D blured, CLVA_WRITE_IMAGE2D destination,
                                        CLVA_READ_IMAGE2D mask)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(blured, tx.size, tx.gid);
    const float4 m = sampled_color(mask, tx.size, tx.gid);
    float4 r = c * fmax(m.x, m.y);
    r.w = c.w;
    write_image(destination, r, tx);
}

// Share of the glow a texel of luma `luma` keeps: bright texels are spared. A negative luma has no
// fourth root: it spares nothing, as a luma of 0 does.
CLVA_FUNC float clva_lights_mask(float luma, float lights_mask_level)
{
    return clva_clamp(1.0f - mix(0.0f, clva_pow_positive(fmax(luma, 0.0f), 0.25f), lights_mask_level), 0.0f, 1.0f);
}

// The glow `b` (edge-weighted by `m`) over the frame `in`; with `mode` the glow alone.
CLVA_FUNC float4 clva_glow_blend(float4 in, float4 b, float4 m, CLVA_Flag mode, float lights_mask_level,
                                 float impact, float saturation)
{
    const float mo = clva_clamp(fmax(m.x, m.y), 0.0f, 1.0f);
    const float lm = clva_lights_mask(lum(to_float3(in)), lights_mask_level);
    float4 g = b * (mo * lm);
    g = fmax(g, b);
    float4 r = in + g;
    r = mix(in, fmax(in, r), lm);
    r = mix(in, r, impact);
    r = clva_clamp(r - in, 0.0f, 1.0f);
    // A dark ground ends no darker than a black texel under the same glow: the lights mask's fourth
    // root is steep near black (luma 0.05 kept 0.6 of the glow, black all of it), and a dark rim
    // hugged highlights. Below the luma a black texel reaches, the glow's weight fades from 1 at black
    // to the lights mask at that luma, so the result rises from the black texel's to where the mask
    // takes over; the glow is raised as a whole to keep its hue. A texel counts by its luma, as the
    // lights mask does: counted by its brightest channel, a dark blue took too little and a seam ran
    // through the halo where it met black. A saturated colour brighter than the black texel's result
    // keeps the lights mask's share.
    const float4 black = clva_clamp(fmax(g, to_float4(0.0f)) * impact, 0.0f, 1.0f);
    const float masked = lum(to_float3(r)), full = lum(to_float3(black));
    const float own = lum(to_float3(in));
    const float need = full - own * (1.0f - clva_lights_mask(full, lights_mask_level));
    if (own < full && need > masked && full > masked)
        r = mix(r, black, fmin((need - masked) / (full - masked), 1.0f));
    const float3 rgb = to_float3(r);
    const float grey = dot(rgb, make_float3(0.299f, 0.587f, 0.114f));
    r = to_float4(mix(make_float3(grey, grey, grey), rgb, saturation), r.w);
    if (!mode) r = r + in;
    r.w = in.w;
    return r;
}

CLVA_KERNEL void kernel_glowBlender(CLVA_READ_IMAGE2D blured, CLVA_WRITE_IMAGE2D destination,
                                    CLVA_READ_IMAGE2D source, CLVA_READ_IMAGE2D mask, CLVA_Flag mode,
                                    float lights_mask_level, float impact, float saturation)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 in = sampled_color(source, tx.size, tx.gid);
    const float4 b = sampled_color(blured, tx.size, tx.gid);
    const float4 m = sampled_color(mask, tx.size, tx.gid);
    write_image(destination, clva_glow_blend(in, b, m, mode, lights_mask_level, impact, saturation), tx);
}

#endif
