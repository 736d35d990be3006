#ifndef CELLUVIA_FRAMEWORK_SHADERS_HALATION_H
#define CELLUVIA_FRAMEWORK_SHADERS_HALATION_H
// Halation: a red-orange glow around highlights. The mask and contrast passes run on reduced
// textures; the layer pass composes the glow onto the full-size frame.

#include "KernelUtils.h"

// 1 in dark areas, 0 in highlights.
CLVA_KERNEL void kernel_halation_mask(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float low,
                                      float high)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(source, tx.size, tx.gid);
    const float lo = clva_clamp(low, 0.0f, 1.0f);
    const float hi = clva_clamp(high, 0.0f, 1.0f);
    write_image(destination,
                make_float4(1.0f - clva_smoothstep(lo, hi, c.x), 1.0f - clva_smoothstep(lo, hi, c.y),
                            1.0f - clva_smoothstep(lo, hi, c.z), c.w),
                tx);
}

// The highlights that will glow; `high` is part of the arguments but not used.
CLVA_KERNEL void kernel_halation_contrast(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float low,
                                          float high)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(source, tx.size, tx.gid);
    write_image(destination,
                make_float4(clva_smoothstep(low, 1.0f, c.x), clva_smoothstep(low, 1.0f, c.y),
                            clva_smoothstep(low, 1.0f, c.z), c.w),
                tx);
    (void)high;
}

// The glow over the frame `in`, from the softened reduction `ir`, the highlight layer `h` and the
// mask `hm` (all four sampled at the destination's size).
CLVA_FUNC float4 clva_halation_layer(float4 in, float4 ir, float4 h, float4 hm, CLVA_Flag mask_mode, float impact,
                                     float scattering, float scattering_amp, float defringe)
{
    const float ml = lum(to_float3(hm));
    const float4 color = fmax(fmax(ir, h), in);
    float4 a = clva_clamp(color - in, 0.0f, 1.0f);
    a.x = clva_clamp(fmax(1.2f * a.x, a.y), 0.0f, 1.0f);
    a.y = fmin(0.892f * a.x, a.y);
    // a is clamped to [0, 1] already, and its alpha never reaches the result.
    a = to_float4(clva_clamp(clva_pow_positive(to_float3(a), (1.87f - scattering / 1.8f) / 1.2f), 0.0f, 1.0f), a.w);
    float4 result = mix(in, in + a, ml);

    const float l = dot(to_float3(in), make_float3(0.631f, 0.1845f, 0.1845f));
    const float sm = mix(l, 0.0f, 1.0f - scattering);
    const float4 t = result;
    // Powers of a negative value would be NaN: they are taken of the value clamped at 0.
    const float ri = clva_pow_positive(fmax(result.x, 0.0f), 2.4f);
    result.x = mix(result.x, clva_clamp(clva_pow_positive(fmax(result.x, 0.0f), 0.20f * scattering_amp), 0.0f, 1.0f), sm);
    result.y = mix(result.y, clva_clamp(clva_pow_positive(fmax(result.y, 0.0f), 0.95f), 0.0f, 1.0f), sm);
    result.z = mix(result.z, clva_clamp(clva_pow_positive(fmax(result.z, 0.0f), 1.1f), 0.0f, 1.0f), sm);
    result = mix(t, result, ri);

    float4 f = clva_clamp(result - in, 0.0f, 1.0f);
    f.y = mix(0.732f * fmin(f.x, f.y), f.y, f.x);
    result = in + f;
    if (defringe > 0.0f) result.z = mix(result.z, 0.0f, defringe * f.x);
    result = mix(in, result, impact);
    if (mask_mode) result = clva_clamp(result - in, 0.0f, 1.0f);
    result.w = in.w;
    return result;
}

// `threshold`, `low`, `high` and `power` are part of the arguments but not used.
CLVA_KERNEL void kernel_halation_layer(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                       CLVA_READ_IMAGE2D resampled, CLVA_READ_IMAGE2D halation,
                                       CLVA_READ_IMAGE2D halation_mask, CLVA_Flag mask_mode, float impact,
                                       float threshold, float low, float high, float scattering,
                                       float scattering_amp, float defringe, float power)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 in = sampled_color(source, tx.size, tx.gid);
    const float4 ir = sampled_color(resampled, tx.size, tx.gid);
    const float4 h = sampled_color(halation, tx.size, tx.gid);
    const float4 hm = sampled_color(halation_mask, tx.size, tx.gid);
    write_image(destination,
                clva_halation_layer(in, ir, h, hm, mask_mode, impact, scattering, scattering_amp, defringe), tx);
    (void)threshold;
    (void)low;
    (void)high;
    (void)power;
}

#endif
