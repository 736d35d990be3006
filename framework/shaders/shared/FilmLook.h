#ifndef CELLUVIA_FRAMEWORK_SHADERS_FILM_LOOK_H
#define CELLUVIA_FRAMEWORK_SHADERS_FILM_LOOK_H
// The kernels that close the print stage: range expansion, the enlarger's colour head and the print
// saturation.

#include "celluvia/gpu/kernels/Library.h"
#include "celluvia/gpu/kernels/blend_kernels.h"
#include "ColorUtils.h"

// Maps black_point to 0 and white_point to 1, clamped. Points that meet or cross would divide by
// zero: the range becomes a step at the black point.
CLVA_FUNC float clva_expand_channel(float v, float black_point, float white_point)
{
    if (!(white_point > black_point))
        return v > black_point ? 1.0f : 0.0f;
    return clamp((v - black_point) / (white_point - black_point), 0.0f, 1.0f);
}

CLVA_KERNEL void kernel_film_expand(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float black_point,
                                    float white_point, float impact, int mode)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 input = sampled_color(source, tx.size, tx.gid);
    float4 e = make_float4(clva_expand_channel(input.x, black_point, white_point),
                           clva_expand_channel(input.y, black_point, white_point),
                           clva_expand_channel(input.z, black_point, white_point),
                           clva_expand_channel(input.w, black_point, white_point));
    e = blend(input, e, mode, impact);
    write_image(destination, to_float4(to_float3(e), input.w), tx);
}

CLVA_KERNEL void kernel_color_head(CLVA_READ_IMAGE2D input, CLVA_WRITE_IMAGE2D output, float yellow, float magenta,
                                   float cyan, float compensation, float preserve_exposure, float opacity,
                                   int blending)
{
    Texel2d tx = make_texel2d(clva_image_size(output));
    if (!get_texel_boundary(tx)) return;
    const float4 color = sampled_color(input, tx.size, tx.gid);
    const float3 rgb = to_float3(color);
    // Filter densities: the complement of each filter's colour, scaled by its strength.
    const float3 c = (to_float3(1.0f) - make_float3(29.0f, 203.0f, 234.0f) / 255.0f) * cyan;
    const float3 m = (to_float3(1.0f) - make_float3(227.0f, 24.0f, 227.0f) / 255.0f) * magenta;
    const float3 y = (to_float3(1.0f) - make_float3(249.0f, 227.0f, 28.0f) / 255.0f) * yellow;
    float3 r = rgb;
    // With no filter the Lab round trip gives the colour back, rounded and clamped to [0, 1], and
    // the normal blend at full opacity clamps it anyway: the round trip is left out.
    if (yellow != 0.0f || magenta != 0.0f || cyan != 0.0f || blending != CLVA_Normal || opacity != 1.0f) {
        r = to_float3(1.0f) - ((to_float3(1.0f) - rgb) - (c + m + y) / 3.0f);
        float3 lab = IMPrgb2lab(r);
        lab.x = mix(lab.x, IMPrgb2lab(rgb).x, preserve_exposure);
        r = mix(r, IMPlab2rgb(lab), compensation);
    }
    r = blend(rgb, r, blending, opacity);
    write_image(output, to_float4(r, color.w), tx);
}

CLVA_KERNEL void kernel_film_saturation(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float level,
                                        float saturation)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 input = sampled_color(source, tx.size, tx.gid);
    const float g = lum(to_float3(input));
    const float4 base = to_float4(mix(to_float3(g), to_float3(input), level), 1.0f);
    write_image(destination, blend(base, input, CLVA_Normal, saturation), tx);
}

#endif
