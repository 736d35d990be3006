#ifndef CELLUVIA_FRAMEWORK_SHADERS_STREAM_TRANSFORM_H
#define CELLUVIA_FRAMEWORK_SHADERS_STREAM_TRANSFORM_H
// A frame between its source stream and the working space: the stream's gamma curve, then its
// lookup table for the direction.

#include "KernelUtils.h"

CLVA_KERNEL void kernel_stream_transform(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                         CLVA_READ_IMAGE3D lut, CLVA_StreamSpace space, int direction,
                                         CLVA_Flag lut_enabled, CLVA_Flag transform_enabled, float impact)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const float4 input = sampled_color(source, tid.size, tid.gid);
    float4 color = input;

    if (transform_enabled) {
        const CLVA_GammaParameters gamma = space.transform_func.cs_params.gamma;
        // Alpha leaves with the input's value, so only the colour goes through the curve.
        if (gamma.enabled)
            color = to_float4(direction == CLVA_Forward ? gamma_forward(to_float3(color), gamma)
                                                        : gamma_inverse(to_float3(color), gamma),
                              color.w);
    }

    if (lut_enabled) {
        float3 rgb = to_float3(color);
        // The forward tables cover [-0.01, 1.009].
        if (direction == CLVA_Forward) rgb = (rgb + make_float3(0.01f, 0.01f, 0.01f)) / 1.019f;
        rgb = clamp(rgb, 0.0f, 1.0f);
        color = read_image(lut, rgb);
    }

    const float4 result = mix(clamp(input, 0.0f, 1.0f), color, impact);
    write_image(destination, make_float4(result.x, result.y, result.z, input.w), tid.gid);
}

#endif
