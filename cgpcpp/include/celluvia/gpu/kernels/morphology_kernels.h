/*
 * Converts between sRGB and CIE L*a*b*, and runs three passes over a line of 2 x size + 1 source
 * texels spaced by step. The passes are a per-channel maximum, a per-channel minimum, and an
 * average of a* and b* that keeps L* and alpha from the centre texel. Each pass finds its source
 * texel through clva_morph_origin, so the destination may differ in size from the source.
 */
#ifndef CELLUVIA_GPU_KERNELS_MORPHOLOGY_KERNELS_H
#define CELLUVIA_GPU_KERNELS_MORPHOLOGY_KERNELS_H
// Separable maximum, minimum and chroma averaging along one step direction.

#include "Library.h"

// sRGB (IEC 61966-2-1) to CIE 1976 L*a*b* under D65, and back clamped to [0, 1].
CLVA_FUNC float clva_srgb_to_linear(float c)
{
    return c > 0.04045f ? powf((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
}

CLVA_FUNC float clva_linear_to_srgb(float c)
{
    return c > 0.0031308f ? 1.055f * powf(c, 1.0f / 2.4f) - 0.055f : 12.92f * c;
}

CLVA_FUNC float clva_lab_f(float t)
{
    return t > 0.008856f ? powf(t, 1.0f / 3.0f) : 7.787f * t + 16.0f / 116.0f;
}

CLVA_FUNC float clva_lab_f_inverse(float f)
{
    float t = f * f * f;
    // The test is made on t = f cubed, the same quantity clva_lab_f compared with 0.008856, so
    // each branch inverts the matching branch of the forward curve.
    return t > 0.008856f ? t : (f - 16.0f / 116.0f) / 7.787f;
}

CLVA_FUNC float3 clva_rgb_to_lab(float3 rgb)
{
    float r = clva_srgb_to_linear(rgb.x);
    float g = clva_srgb_to_linear(rgb.y);
    float b = clva_srgb_to_linear(rgb.z);
    // These coefficients are the linear-sRGB-to-XYZ matrix times 100; clva_lab_to_rgb divides its
    // inverse products by 100, so the two scales agree.
    float x = (41.24f * r + 35.76f * g + 18.05f * b) / kIMP_Cielab_X;
    float y = (21.26f * r + 71.52f * g + 7.22f * b) / kIMP_Cielab_Y;
    float z = (1.93f * r + 11.92f * g + 95.05f * b) / kIMP_Cielab_Z;
    float fx = clva_lab_f(x);
    float fy = clva_lab_f(y);
    float fz = clva_lab_f(z);
    return make_float3(116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz));
}

CLVA_FUNC float3 clva_lab_to_rgb(float3 lab)
{
    float fy = (lab.x + 16.0f) / 116.0f;
    float fx = lab.y / 500.0f + fy;
    float fz = fy - lab.z / 200.0f;
    float x = clva_lab_f_inverse(fx) * kIMP_Cielab_X;
    float y = clva_lab_f_inverse(fy) * kIMP_Cielab_Y;
    float z = clva_lab_f_inverse(fz) * kIMP_Cielab_Z;
    float r = (3.2406f * x - 1.5372f * y - 0.4986f * z) / 100.0f;
    float g = (-0.9689f * x + 1.8758f * y + 0.0415f * z) / 100.0f;
    float b = (0.0557f * x - 0.2040f * y + 1.0570f * z) / 100.0f;
    return clamp(make_float3(clva_linear_to_srgb(r), clva_linear_to_srgb(g), clva_linear_to_srgb(b)), 0.0f, 1.0f);
}

// The source texel under destination texel gid: gid / (size - 1) x source size, truncated.
CLVA_FUNC int2 clva_morph_origin(int2 gid, int2 size, int2 source_size)
{
    // max(size - 1, 1) keeps a one-texel-wide destination from dividing by zero. Example: with
    // destination width 5 and source width 10, gid.x 2 maps to 2 / 4 x 10 = 5.
    float x = (float)gid.x / (float)max(size.x - 1, 1) * (float)source_size.x;
    float y = (float)gid.y / (float)max(size.y - 1, 1) * (float)source_size.y;
    return make_int2((int)x, (int)y);
}

CLVA_KERNEL void kernel_dilate(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, int size, int2 step)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    int2 p = clva_morph_origin(tx.gid, tx.size, clva_image_size(source));
    // Because the maximum starts at 0, no channel of the result falls below 0. A negative size
    // runs the loop zero times, and 0 is written.
    float4 result = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int j = -size; j <= size; ++j)
        result = fmax(result, read_image(source, make_int2(p.x + j * step.x, p.y + j * step.y)));
    write_image(destination, result, tx);
}

CLVA_KERNEL void kernel_erode(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, int size, int2 step)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    int2 p = clva_morph_origin(tx.gid, tx.size, clva_image_size(source));
    // Because the minimum starts at 1, every channel is capped at 1. A negative size leaves the
    // result at 1.
    float4 result = make_float4(1.0f, 1.0f, 1.0f, 1.0f);
    for (int j = -size; j <= size; ++j)
        result = fmin(result, read_image(source, make_int2(p.x + j * step.x, p.y + j * step.y)));
    write_image(destination, result, tx);
}

// Each texel in CIE L*a*b*, alpha kept: made once per pass, so that the average converts no tap.
CLVA_KERNEL void kernel_saturation_average_lab(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    float4 color = read_image(source, tx.gid);
    write_image(destination, to_float4(clva_rgb_to_lab(to_float3(color)), color.w), tx);
}

// Reads the L*a*b* form of the pass's source (kernel_saturation_average_lab) and writes colour.
CLVA_KERNEL void kernel_saturation_average(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, int size,
                                           int2 step)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    int2 p = clva_morph_origin(tx.gid, tx.size, clva_image_size(source));
    float4 lab = read_image(source, p);
    float a = 0.0f;
    float b = 0.0f;
    for (int j = -size; j <= size; ++j) {
        float4 tap = read_image(source, make_int2(p.x + j * step.x, p.y + j * step.y));
        a += tap.y;
        b += tap.z;
    }
    // n counts the loop's taps: size 2 reads j = -2 to 2, five taps, so a and b are each divided
    // by 5.
    float n = (float)(2 * size + 1);
    write_image(destination, to_float4(clva_lab_to_rgb(make_float3(lab.x, a / n, b / n)), lab.w), tx);
}

#endif
