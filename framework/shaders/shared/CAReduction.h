#ifndef CELLUVIA_FRAMEWORK_SHADERS_CA_REDUCTION_H
#define CELLUVIA_FRAMEWORK_SHADERS_CA_REDUCTION_H
// Chromatic-aberration reduction: a fringe mask found on a reduced copy of the frame, then the
// fringe's chroma replaced by a local average at full resolution, its L* kept.

#include "KernelUtils.h"
#include "ColorUtils.h"

// The fringe mask: edges next to bright areas, gated by how far each channel lies above a
// desaturated form of the colour.
CLVA_KERNEL void kernel_ca_reduction_overlay(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                             CLVA_READ_IMAGE2D ca_path, CLVA_READ_IMAGE2D ca_highlights,
                                             float ca_reduction, float ca_details)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const float4 s = sampled_color(source, tid.size, tid.gid);
    const float4 c = sampled_color(ca_path, tid.size, tid.gid);
    const float4 h = sampled_color(ca_highlights, tid.size, tid.gid);

    const float L = lum(to_float3(h));
    const float P = c.x + c.y + c.z;
    const float t = clva_smoothstep(0.5f, 1.0f, L);
    const float u = mix(0.0f, 1.0f - (t - clva_smoothstep(0.0f, 0.2f, 1.0f - L)), t);
    const float m = mix(0.0f, clva_smoothstep(0.2f, 1.0f, P), u);

    const float3 hsv = IMPrgb2hsv(to_float3(s));
    const float lx = clamp(4.0f * hsv.x, 0.0f, 1.0f);
    const float3 r = IMPhsv2rgb(make_float3(0.0f, hsv.y, hsv.z));
    const float grey = dot(to_float3(s), kIMP_Y_YCbCr_factor);
    const float3 d = mix(r, make_float3(grey, grey, grey), lx);

    const float hue3 = hsv.x * hsv.x * hsv.x;
    const float k = mix(0.0f, m, clamp(2.0f * ca_reduction * clamp(1.0f - 0.7f * hue3, 0.0f, 1.0f), 0.0f, 1.0f));
    const float3 e = mix(to_float3(s), d, k);
    const float3 diff = (to_float3(s) - e) * (ca_details * 8.0f);
    write_image(destination,
                make_float4(clva_smoothstep(0.0f, 1.0f, diff.x), clva_smoothstep(0.0f, 1.0f, diff.y),
                            clva_smoothstep(0.0f, 1.0f, diff.z), s.w),
                tid.gid);
}

// The correction at full size: a* and b* move toward the reduced copy's averaged chroma by the
// mask's weight; L* stays.
CLVA_KERNEL void kernel_ca_reduction(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                     CLVA_READ_IMAGE2D ca_path, CLVA_READ_IMAGE2D average_text)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const float4 c = sampled_color(ca_path, tid.size, tid.gid);
    const float4 s = sampled_color(source, tid.size, tid.gid);
    const float4 a = sampled_color(average_text, tid.size, tid.gid);
    const float w = clva_smoothstep(0.5f, 1.0f, dot(to_float3(c), make_float3(1.1f, 0.8f, 1.1f)));
    float3 ls = IMPrgb2lab(to_float3(s));
    const float3 la = IMPrgb2lab(to_float3(a));
    ls.y = mix(ls.y, la.y, w);
    ls.z = mix(ls.z, la.z, w);
    write_image(destination, to_float4(IMPlab2rgb(ls), s.w), tid.gid);
}

#endif
