#ifndef CELLUVIA_FRAMEWORK_SHADERS_FALSE_COLOR_H
#define CELLUVIA_FRAMEWORK_SHADERS_FALSE_COLOR_H
// The false-colour view: an image composited over the frame, and the luminance zones.

#include "celluvia/gpu/kernels/blend_kernels.h"
#include "KernelUtils.h"

// The fitted overlay's first texel lies at `offset`; outside it the overlay is transparent. With
// opacity 1 the normal blend leaves the frame clamped to [0, 1] and opaque everywhere.
CLVA_KERNEL void kernel_overlay_image(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                      CLVA_READ_IMAGE2D overlay, float opacity, CLVA_Flag is_h_flipped,
                                      CLVA_Flag is_v_flipped, float2 offset)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const float4 base = sampled_color(source, tid.size, tid.gid);
    const int2 fitted = clva_image_size(overlay);
    int cx = tid.gid.x - (int)offset.x;
    int cy = tid.gid.y - (int)offset.y;
    float4 ovr = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    if (cx >= 0 && cx < fitted.x && cy >= 0 && cy < fitted.y) {
        if (is_h_flipped) cx = fitted.x - 1 - cx;
        if (is_v_flipped) cy = fitted.y - 1 - cy;
        ovr = read_image(overlay, make_int2(cx, cy));
    }
    const float4 mixed = base + (ovr - base) * ovr.w;
    write_image(destination, blend(base, mixed, CLVA_Normal, opacity), tid.gid);
}

// Zone i = trunc(Y (levels - 1)) of the Rec.709 luminance, coloured from color_map (three floats
// per level); alpha passes through.
CLVA_KERNEL void kernel_falseColor(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                   CLVA_GLOBAL const float* color_map, int levels)
{
    Texel2d tid = make_texel2d(clva_image_size(outTexture));
    if (!get_texel_boundary(tid)) return;
    const float4 c = sampled_color(inTexture, tid.size, tid.gid);
    const float y = dot(to_float3(c), kIMP_Y_YUV_factor);
    const int i = clamp((int)(y * (float)(levels - 1)), 0, levels - 1);
    write_image(outTexture, make_float4(color_map[3 * i], color_map[3 * i + 1], color_map[3 * i + 2], c.w), tid.gid);
}

#endif
