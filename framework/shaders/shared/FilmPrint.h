/*
 * Bakes exposure, contrast and colour density into a 3D table and then applies it per pixel.
 * kernel_film_print_lut must fill print_table from the identity image before kernel_film_print
 * reads it. For each node the lattice coordinate is run through solve_print_exposure_value, then
 * solve_print_contrast_value, then the colour density step. The frame kernel only looks up the
 * finished table and mixes it by opacity.
 */
#ifndef CELLUVIA_FRAMEWORK_SHADERS_FILM_PRINT_H
#define CELLUVIA_FRAMEWORK_SHADERS_FILM_PRINT_H
// The print corrections (exposure, tonal contrast, colour density, print model) baked into a 3D
// table once per node, and the per-pixel lookup that blends the table over the frame.

#include "celluvia/gpu/kernels/Library.h"
#include "celluvia/gpu/kernels/blend_kernels.h"
#include "KernelUtils.h"

// Rows for print exposures -3 to +3 stops; each row {a, b, c} is the curve a * v^b + c.
CLVA_CONSTANT float CLVA_PrintExposureContrastWeights[7][3] = {
    {0.6838f, 3.058f, 0.02276f}, {0.8579f, 2.281f, 0.02686f}, {0.9322f, 1.593f, 0.02472f},
    {0.9869f, 1.0f, 0.004725f},  {1.027f, 0.6384f, -0.03297f}, {1.066f, 0.4477f, -0.07084f},
    {1.22f, 0.2479f, -0.2258f}};
CLVA_CONSTANT float CLVA_PrintExposureNormalWeights[7][3] = {
    {0.9647f, 2.609f, 0.02078f}, {0.9676f, 2.007f, 0.01665f}, {0.9751f, 1.532f, 0.01114f},
    {1.0f, 1.0f, 0.0f},          {0.9958f, 0.7448f, -0.002207f}, {1.024f, 0.485f, -0.03509f},
    {1.169f, 0.2702f, -0.174f}};
// These full-range rows have no offset, so 0 stays 0. Their middle row {1, 1, 0} is the identity
// curve.
CLVA_CONSTANT float CLVA_PrintExposureContrastFullRangeWeights[7][3] = {
    {0.6503f, 2.619f, 0.0f}, {0.8853f, 2.148f, 0.0f}, {0.9461f, 1.489f, 0.0f}, {1.0f, 1.0f, 0.0f},
    {0.999f, 0.6845f, 0.0f}, {1.004f, 0.5129f, 0.0f}, {1.012f, 0.3574f, 0.0f}};
CLVA_CONSTANT float CLVA_PrintExposureNormalFullRangeWeights[7][3] = {
    {0.9832f, 2.505f, 0.0f}, {0.9814f, 1.934f, 0.0f}, {0.9838f, 1.489f, 0.0f}, {1.0f, 1.0f, 0.0f},
    {0.9939f, 0.7486f, 0.0f}, {0.9923f, 0.5206f, 0.0f}, {1.008f, 0.365f, 0.0f}};
// Print proofing: the emulated curve is scaled by (1 - x) and lifted by y.
#define CLVA_PrintExposureProofWeights make_float2(0.11403f, 0.0516f)

#define CLVA_PRINT_ROW(table, row) make_float3(table[row][0], table[row][1], table[row][2])

// With emulation the rows come from the lifted, offset tables. Without it they come from the
// full-range ones. Any model other than the contrast model uses the normal rows.
CLVA_FUNC float3 clva_print_exposure_row(bool emulation, int model, int row)
{
    if (emulation)
        return model == CLVA_ContrastPrintModel ? CLVA_PRINT_ROW(CLVA_PrintExposureContrastWeights, row)
                                                : CLVA_PRINT_ROW(CLVA_PrintExposureNormalWeights, row);
    return model == CLVA_ContrastPrintModel ? CLVA_PRINT_ROW(CLVA_PrintExposureContrastFullRangeWeights, row)
                                            : CLVA_PRINT_ROW(CLVA_PrintExposureNormalFullRangeWeights, row);
}

// The value is interpolated between the row of the whole stop and the neighbouring row away from
// zero. For example, e = 1.5 gives index 4, next 5 and f = 0.5, so the result lies halfway between
// rows +1 and +2. For e = -1.5 the rows are 2 and 1.
CLVA_FUNC float solve_print_exposure_value(float exposure, bool emulation, int model, float v)
{
    // The tables end at +-3 stops: both rows stay inside them whatever the exposure.
    const float e = clva_clamp(exposure, -3.0f, 3.0f);
    const float whole = truncf(e);
    const int index = clamp((int)whole + 3, 0, 6);
    // At ±3 the neighbour clamps onto the same row, so both curves agree.
    const int next = clamp(e >= 0.0f ? index + 1 : index - 1, 0, 6);
    // f is 1 minus the fractional stop, so a whole stop uses row index alone.
    const float f = 1.0f - (fabsf(e) - fabsf(whole));
    const float3 l = clva_print_exposure_row(emulation, model, index);
    const float3 r = clva_print_exposure_row(emulation, model, next);
    const float p = l.x * powf(v, l.y) + l.z;
    const float q = r.x * powf(v, r.y) + r.z;
    float result = q + (p - q) * f;
    if (emulation) {
        const float2 proof = CLVA_PrintExposureProofWeights;
        result = result * (1.0f - proof.x) + proof.y;
    }
    return result;
}

// Positive contrast is doubled. k is the reciprocal of print_density and sets how strongly the
// curve is weighted.
CLVA_FUNC float solve_print_contrast_value(float contrast, float print_density, float v)
{
    const float c = contrast > 0.0f ? 2.0f * contrast : contrast;
    const float k = 1.0f / print_density;
    float w;
    if (c >= 0.0f) {
        // This steepens the curve about 0.5. The v^k or (1 - v)^k weight eases the change towards
        // the ends. For example, with c = 1, k = 1 and v = 0.25, w goes to 0 and then eases back
        // to 0.1875.
        w = (v - 0.5f) * (c + 1.0f) + 0.5f;
        w = w < 0.5f ? v + (w - v) * powf(v, k) : v + (w - v) * powf(1.0f - v, k);
    } else {
        // Negative contrast lifts blacks and lowers whites. For example, with c = -0.5, k = 1 and
        // v = 0, r = 0.25 and w = 0.125.
        const float r = (powf(v, k) - c) / ((1.0f - c) - c);
        w = v + (r - v) * fabsf(c);
    }
    return clamp(w, 0.0f, 1.0f);
}

CLVA_KERNEL void kernel_film_print_lut(CLVA_READ_IMAGE3D identity, CLVA_WRITE_IMAGE3D print_table,
                                       float effective_exposure, CLVA_Flag print_film_emulation,
                                       float effective_contrast, float print_density, float color_density,
                                       int model)
{
    Texel3d tx = make_texel3d(clva_image_size(print_table));
    if (!get_texel_boundary(tx)) return;
    // Each node of the identity image holds its own lattice coordinate in rgb.
    const float4 node = read_image(identity, tx.gid);
    const bool emulation = print_film_emulation != 0;
    const float3 exposed = make_float3(solve_print_exposure_value(effective_exposure, emulation, model, node.x),
                                       solve_print_exposure_value(effective_exposure, emulation, model, node.y),
                                       solve_print_exposure_value(effective_exposure, emulation, model, node.z));
    float3 rgb = to_float3(blend(node, to_float4(exposed, 1.0f), CLVA_Normal, 1.0f));
    rgb = make_float3(solve_print_contrast_value(effective_contrast, print_density, rgb.x),
                      solve_print_contrast_value(effective_contrast, print_density, rgb.y),
                      solve_print_contrast_value(effective_contrast, print_density, rgb.z));
    const float l = lum(rgb);
    const float m = max_component(rgb);
    // The weight grows with the gap between the largest channel and the luminance. Positive
    // color_density makes it negative, which pushes the channels away from their maximum.
    const float a = (m - l) * (-color_density);
    rgb = clamp(mix(rgb, to_float3(m), a), 0.0f, 1.0f);
    write_image(print_table, to_float4(rgb, 1.0f), tx);
}

CLVA_KERNEL void kernel_film_print(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                   CLVA_READ_IMAGE3D print_table, float opacity)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    const float4 input = sampled_color(source, tx.size, tx.gid);
    // The input rgb is the lookup coordinate, so sampling the table between nodes interpolates the
    // baked correction.
    const float4 printed = read_image(print_table, to_float3(input));
    float4 result = mix(input, printed, opacity);
    // Alpha is restored so that opacity only mixes colour.
    result.w = input.w;
    write_image(destination, result, tx);
}

#endif
