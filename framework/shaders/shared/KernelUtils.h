#ifndef CELLUVIA_FRAMEWORK_SHADERS_KERNEL_UTILS_H
#define CELLUVIA_FRAMEWORK_SHADERS_KERNEL_UTILS_H
// Neighbourhood samples and small matrix helpers shared by the effect kernels.

#include "celluvia/gpu/kernels/Library.h"
// CLVA_Flag: flag arguments are bool in the CUDA build and 32-bit unsigned in the OpenCL build.
#include "celluvia/state/stream_space.h"

// Three samples of one row.
typedef struct {
    float3 left;
    float3 center;
    float3 right;
} CLVA_LineColors;

// A 3 x 3 neighbourhood.
typedef struct {
    CLVA_LineColors top;
    CLVA_LineColors mid;
    CLVA_LineColors bottom;
} CLVA_Kernel3x3Colors;

// m holds a 2 x 2 matrix row by row.
CLVA_FUNC float2 mat2x2_mul_vec2(float4 m, float2 v)
{
    return make_float2(m.x * v.x + m.y * v.y, m.z * v.x + m.w * v.y);
}

CLVA_FUNC float3 mat3x3_mul_vec3(float3x3 m, float3 v) { return matrix_mul(m, v); }

// Samples at coord + (-r, y), coord + (0, y) and coord + (r, y), r = radius / width, in normalised
// coordinates: a radius of 1 steps one texel.
CLVA_FUNC CLVA_LineColors make_LineColors(CLVA_READ_IMAGE2D texture, float2 coord, float y, float radius)
{
    const float x = radius / (float)clva_image_size(texture).x;
    CLVA_LineColors c;
    c.left = to_float3(read_image(texture, make_float2(coord.x - x, coord.y + y)));
    c.center = to_float3(read_image(texture, make_float2(coord.x, coord.y + y)));
    c.right = to_float3(read_image(texture, make_float2(coord.x + x, coord.y + y)));
    return c;
}

CLVA_FUNC CLVA_Kernel3x3Colors make_Kernel3x3Colors(CLVA_READ_IMAGE2D texture, float2 coord, float radius)
{
    const float y = radius / (float)clva_image_size(texture).y;
    CLVA_Kernel3x3Colors c;
    c.top = make_LineColors(texture, coord, -y, radius);
    c.mid = make_LineColors(texture, coord, 0.0f, radius);
    c.bottom = make_LineColors(texture, coord, y, radius);
    return c;
}

// A stream's gamma curve: linear below its break, a power above it. The three channels take their
// powers as one vector (the stream list's breaks are 0, so a power's base is never negative); a
// channel below the break discards its power.
CLVA_FUNC float3 gamma_forward(float3 v, CLVA_GammaParameters g)
{
    const float3 p = g.lin_side_slope * clva_pow_positive(v, g.base) - g.lin_side_offset;
    return make_float3(v.x < g.lin_side_break ? v.x * g.lin_side_coeff : p.x,
                       v.y < g.lin_side_break ? v.y * g.lin_side_coeff : p.y,
                       v.z < g.lin_side_break ? v.z * g.lin_side_coeff : p.z);
}

CLVA_FUNC float3 gamma_inverse(float3 v, CLVA_GammaParameters g)
{
    const float3 p = clva_pow_positive((v + g.lin_side_offset) / g.lin_side_slope, 1.0f / g.base);
    return make_float3(v.x < g.gamma_side_break ? v.x / g.lin_side_coeff : p.x,
                       v.y < g.gamma_side_break ? v.y / g.lin_side_coeff : p.y,
                       v.z < g.gamma_side_break ? v.z / g.lin_side_coeff : p.z);
}

// smoothstep that stays defined when the edges meet or cross (OpenCL leaves that undefined): a hard
// step, 0 at or below edge0 and 1 above it. fmin/fmax keep a NaN from passing.
CLVA_FUNC float clva_smoothstep(float edge0, float edge1, float x)
{
    if (!(edge0 < edge1))
        return x > edge0 ? 1.0f : 0.0f;
    const float t = fmin(fmax((x - edge0) / (edge1 - edge0), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// clamp that lets no NaN through (OpenCL leaves clamp of a NaN undefined): a NaN becomes lo.
CLVA_FUNC float clva_clamp(float v, float lo, float hi) { return fmin(fmax(v, lo), hi); }
CLVA_FUNC float3 clva_clamp(float3 v, float lo, float hi) { return fmin(fmax(v, lo), hi); }
CLVA_FUNC float4 clva_clamp(float4 v, float lo, float hi) { return fmin(fmax(v, lo), hi); }

CLVA_FUNC float left_luma(CLVA_LineColors c) { return lum(c.left); }
CLVA_FUNC float center_luma(CLVA_LineColors c) { return lum(c.center); }
CLVA_FUNC float right_luma(CLVA_LineColors c) { return lum(c.right); }

#endif
