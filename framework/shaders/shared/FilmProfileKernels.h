#ifndef CELLUVIA_FRAMEWORK_SHADERS_FILM_PROFILE_KERNELS_H
#define CELLUVIA_FRAMEWORK_SHADERS_FILM_PROFILE_KERNELS_H
// Film and print profiles: three tables taken at under, normal and over exposure, blended by the
// push/pull index, with an optional range compression around the lookup.

#include "KernelUtils.h"
#include "ColorUtils.h"

CLVA_FUNC float3 film_paper_compensation(float3 r)
{
    return 1.004f * r * r * r - 1.52f * r * r + 1.506f * r - make_float3(0.0004737f, 0.0004737f, 0.0004737f);
}

CLVA_FUNC float3 film_range_expansion(float3 c)
{
    return -0.4416f * c * c * c + 0.9426f * c * c + 0.4978f * c - make_float3(0.0003523f, 0.0003523f, 0.0003523f);
}

CLVA_KERNEL void kernel_celluvia_film_profile(CLVA_READ_IMAGE2D input, CLVA_WRITE_IMAGE2D output,
                                              CLVA_READ_IMAGE3D under, CLVA_READ_IMAGE3D normal,
                                              CLVA_READ_IMAGE3D over, float opacity, float iso_index,
                                              float mixing_opacity, CLVA_Flag compression_enabled,
                                              float compression_impact, CLVA_Flag compensate_paper)
{
    Texel2d tid = make_texel2d(clva_image_size(output));
    if (!get_texel_boundary(tid)) return;
    const float4 source = sampled_color(input, tid.size, tid.gid);
    const float3 in = to_float3(source);

    float3 rgb = in;
    if (compression_enabled) rgb = mix(in, 0.9f * in + make_float3(0.1f, 0.1f, 0.1f), compression_impact);

    // Only the table on the side of the ISO index is looked up, and none at an index of 0, where it
    // weighs nothing.
    const float3 n = to_float3(read_image(normal, rgb));
    const float w = 1.0f - mixing_opacity;
    float3 result = n;
    if (w != 0.0f) {
        if (iso_index <= 0.0f)
            result = mix(n, to_float3(read_image(under, rgb)), w);
        else
            result = mix(n, to_float3(read_image(over, rgb)), w);
    }

    if (compensate_paper) result = film_paper_compensation(result);

    float3 color = mix(in, result, opacity);
    if (compression_enabled) color = mix(color, film_range_expansion(color), compression_impact);
    write_image(output, make_float4(color.x, color.y, color.z, source.w), tid.gid);
}

// Direction false: Rec.709 decoding, then the sRGB encoding; true: the way back.
CLVA_KERNEL void kernel_celluvia_clut_normalize(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                                uint direction)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const float4 input = sampled_color(source, tid.size, tid.gid);
    float3 rgb = to_float3(input);
    rgb = direction ? IMPsrgb2rgb(rec709_linear_to_rec709_gamma22(rgb)) : rec709_gamma22_to_srgb(rgb);
    write_image(destination, make_float4(rgb.x, rgb.y, rgb.z, input.w), tid.gid);
}

#endif
