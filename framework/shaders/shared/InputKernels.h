/*
 * Three per-pixel kernels of the input stage, each reading one texel of `source` and writing one
 * texel of `destination`: an exposure gain, a 3D lookup table applied to the colour, and a white
 * balance done as von Kries gains in LMS. Each one clamps or looks up only the colour and always
 * writes the input's alpha back unchanged. Every texel is worked on its own, so the order of
 * texels does not matter.
 */
#ifndef CELLUVIA_FRAMEWORK_SHADERS_INPUT_KERNELS_H
#define CELLUVIA_FRAMEWORK_SHADERS_INPUT_KERNELS_H
// The input stage: camera exposure, the camera profile's table and white balance.

#include "KernelUtils.h"

CLVA_KERNEL void kernel_celluvia_camera_exposure_comp(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                                      float exposure)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const float4 input = sampled_color(source, tid.size, tid.gid);
    // The gain is 2^exposure, clamped to [0, 1]. With exposure 1 a channel at 0.3 becomes 0.6, and
    // one at 0.6 becomes 1.2, which is held at 1.
    const float3 rgb = clamp(to_float3(input) * exp2(exposure), 0.0f, 1.0f);
    write_image(destination, make_float4(rgb.x, rgb.y, rgb.z, input.w), tid.gid);
}

CLVA_KERNEL void kernel_celluvia_camera_profile(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                                CLVA_READ_IMAGE3D lut)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const float4 input = sampled_color(source, tid.size, tid.gid);
    // The colour itself is the coordinate into the table, and the table's alpha is dropped.
    const float4 c = read_image(lut, to_float3(input));
    write_image(destination, make_float4(c.x, c.y, c.z, input.w), tid.gid);
}

// Moves the white point to the chromaticity that temperature and tint pick, by von Kries gains
// in LMS.
CLVA_KERNEL void kernel_white_balance(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float temperature,
                                      float tint)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const float4 input = sampled_color(source, tid.size, tid.gid);

    // Cooler and warmer settings move x at different rates. Temperature -1 gives x = 0.41271, and
    // temperature +1 gives x = 0.26271.
    const float x = 0.31271f - temperature * (temperature < 0.0f ? 0.1f : 0.05f);
    const float y = (2.87f * x - 3.0f * x * x - 0.27509507f) + tint * 0.05f;
    const float X = x / y;
    const float Y = 1.0f;
    const float Z = (1.0f - x - y) / y;
    const float L = 0.7328f * X + 0.4296f * Y - 0.1624f * Z;
    const float M = -0.7036f * X + 1.6975f * Y + 0.0061f * Z;
    const float S = 0.0030f * X + 0.0136f * Y + 0.9834f * Z;
    // At temperature 0 and tint 0: x = 0.31271, y ≈ 0.32902, X ≈ 0.95043, Z ≈ 1.08890. That gives
    // L ≈ 0.94924 and M ≈ 1.03542, so the first two gains come out near 1 and a neutral setting
    // leaves colours about where they were.
    const float3 balance = make_float3(0.949237f / L, 1.03542f / M, 1.08728f / S);

    const float3x3 to_lms = make_float3x3(make_float3(0.390405f, 0.549941f, 0.00892632f),
                                          make_float3(0.0708416f, 0.963172f, 0.00135775f),
                                          make_float3(0.0231082f, 0.128021f, 0.936245f));
    const float3x3 from_lms = make_float3x3(make_float3(2.85847f, -1.62879f, -0.0248910f),
                                            make_float3(-0.210182f, 1.15820f, 0.000324281f),
                                            make_float3(-0.0418120f, -0.118169f, 1.06867f));
    // RGB goes to LMS, each cone channel is scaled by its gain, then the result goes back to RGB
    // and is clamped to [0, 1].
    const float3 lms = matrix_mul(to_lms, to_float3(input)) * balance;
    const float3 rgb = clamp(matrix_mul(from_lms, lms), 0.0f, 1.0f);
    write_image(destination, make_float4(rgb.x, rgb.y, rgb.z, input.w), tid.gid);
}

#endif
