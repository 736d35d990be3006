#ifndef CELLUVIA_FRAMEWORK_SHADERS_VIGNETTE_H
#define CELLUVIA_FRAMEWORK_SHADERS_VIGNETTE_H
// Darkens or brightens the picture towards its edges along a smooth ramp around a centre.

#include "celluvia/gpu/kernels/Library.h"
#include "celluvia/gpu/kernels/blend_kernels.h"
#include "KernelUtils.h"

// The ramp at one texel, `scale` being the picture's height over its width as it shows.
CLVA_FUNC float4 vignette_texel(float4 c, Texel2d tx, float w, float h, float scale, float2 center_point,
                                float start_point, float end_point, float exposure, float ratio, float opacity)
{
    // Radii are in units of the picture height; the ratio stretches one axis into an ellipse.
    const float2 stretch = ratio < 0.0f ? make_float2(1.0f, scale * (1.0f - ratio)) : make_float2(1.0f + ratio, scale);
    const float start = start_point * scale;
    const float end = end_point * scale;
    const float2 p = make_float2((float)tx.gid.x / w * stretch.x, (float)tx.gid.y / h * stretch.y);
    const float2 centre = make_float2(center_point.x * stretch.x, center_point.y * stretch.y);
    // A feather of 0 makes the edges meet: the ramp becomes a hard step.
    const float t = clva_smoothstep(start, end, distance(p, centre));
    const float3 rgb = to_float3(c);
    const float3 exposed = rgb + (rgb * exp2f(exposure) - rgb) * t;
    return blend(c, to_float4(exposed, c.w), CLVA_Normal, opacity);
}

CLVA_KERNEL void kernel_vignette(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float2 center_point,
                                 float start_point, float end_point, float exposure, float ratio, float opacity,
                                 float pixel_aspect)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 c = sampled_color(source, tx.size, tx.gid);
    const float w = (float)tx.size.x;
    const float h = (float)tx.size.y;
    // The picture as it shows: a texel is pixel_aspect times as wide as high. Square pixels take
    // the ratio as it was, so the unsafe-math build folds it as before and they keep their bits.
    const float4 out = pixel_aspect == 1.0f
        ? vignette_texel(c, tx, w, h, h / w, center_point, start_point, end_point, exposure, ratio, opacity)
        : vignette_texel(c, tx, w, h, h / (w * pixel_aspect), center_point, start_point, end_point, exposure, ratio,
                         opacity);
    write_image(destination, out, tx);
}

#endif
