#ifndef CELLUVIA_FRAMEWORK_SHADERS_HALATION_BLOOM_MIXER_H
#define CELLUVIA_FRAMEWORK_SHADERS_HALATION_BLOOM_MIXER_H
// Halation and bloom together: the complete halation image `h` and the bloom glow alone `b`, mixed
// by the user's mask views. Differences are not clamped; alpha is the source's.

#include "KernelUtils.h"

CLVA_FUNC float4 clva_halation_bloom_mix(float4 in, float4 b, float4 h, CLVA_Flag bloom_enabled,
                                         CLVA_Flag halation_enabled, CLVA_Flag bloom_mask_mode,
                                         CLVA_Flag halation_mask_mode)
{
    float4 r = in;
    if (halation_enabled && bloom_enabled) {
        if (bloom_mask_mode) r = halation_mask_mode ? fmax(h - in, b) : b;
        else r = halation_mask_mode ? h - in : h + b;
    } else if (halation_enabled) {
        r = halation_mask_mode ? h - in : h;
    } else if (bloom_enabled) {
        r = bloom_mask_mode ? b : b + in;
    }
    r.w = in.w;
    return r;
}

CLVA_KERNEL void kernel_halation_bloom_mixer(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                             CLVA_READ_IMAGE2D bloom_source, CLVA_READ_IMAGE2D halation_source,
                                             CLVA_Flag bloom_enabled, CLVA_Flag halation_enabled,
                                             CLVA_Flag bloom_mask_mode, CLVA_Flag halation_mask_mode)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 in = sampled_color(source, tx.size, tx.gid);
    // A disabled effect's texture was never written: it is not read.
    const float4 zero = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    const float4 b = bloom_enabled ? sampled_color(bloom_source, tx.size, tx.gid) : zero;
    const float4 h = halation_enabled ? sampled_color(halation_source, tx.size, tx.gid) : zero;
    write_image(destination,
                clva_halation_bloom_mix(in, b, h, bloom_enabled, halation_enabled, bloom_mask_mode,
                                        halation_mask_mode),
                tx);
}

#endif
