/*
 * The sRGB, Rec.709 and L*a*b* curves choose per channel between a linear segment and a power by a
 * threshold; each power is taken for all three channels at once and dropped where the linear
 * segment wins. L*a*b* goes through XYZ on a 0 to 100 scale, and the way back ends clamped to
 * 0..1.
 */
#ifndef CELLUVIA_FRAMEWORK_SHADERS_COLOR_UTILS_H
#define CELLUVIA_FRAMEWORK_SHADERS_COLOR_UTILS_H
// Colour conversions shared by the effect kernels: sRGB, CIE XYZ and L*a*b*, HSV, Rec.709.

#include "celluvia/gpu/kernels/Library.h"

// Each curve takes the powers of its three channels as one vector; a channel on the linear
// segment discards its power.
CLVA_FUNC float3 rec709_gamma22_to_rec709_linear(float3 rgb)
{
    // A negative channel gets no number from the power, yet lies below 0.081 and takes the linear
    // branch; 0.5 gives about 0.26 on the curve.
    const float3 p = clva_pow_positive((rgb + 0.099f) / 1.099f, 1.0f / 0.45f);
    return make_float3(rgb.x < 0.081f ? rgb.x / 4.5f : p.x, rgb.y < 0.081f ? rgb.y / 4.5f : p.y,
                       rgb.z < 0.081f ? rgb.z / 4.5f : p.z);
}

CLVA_FUNC float3 rec709_linear_to_rec709_gamma22(float3 rgb)
{
    const float3 p = 1.099f * clva_pow_positive(rgb, 0.45f) - 0.099f;
    return make_float3(rgb.x < 0.018f ? 4.5f * rgb.x : p.x, rgb.y < 0.018f ? 4.5f * rgb.y : p.y,
                       rgb.z < 0.018f ? 4.5f * rgb.z : p.z);
}

// Powers with an exponent of each channel's own, for bases at or above 0; a channel whose base is
// below 0 gives no number, for its caller to discard.
CLVA_FUNC float3 clva_pow_positive(float3 a, float3 b)
{
#ifdef CLVA_CUDA
    return make_float3(powf(a.x, b.x), powf(a.y, b.y), powf(a.z, b.z));
#else
    // log2 of a negative base is NaN; a base of 0 gives -inf and, for an exponent above 0, a
    // result of 0.
    return exp2(b * log2(a));
#endif
}

// The Rec.709 decoding, then the sRGB encoding, in one power a channel: on the decoding's curved
// segment (whose values all lie above the encoding's linear segment) the encoding's power of the
// decoding's power is one power; on its linear segment only the encoding's power is left.
CLVA_FUNC float rec709_gamma22_to_srgb_base(float v, float linear)
{
    return v < 0.081f ? linear : (v + 0.099f) / 1.099f;
}
CLVA_FUNC float rec709_gamma22_to_srgb_exponent(float v)
{
    return v < 0.081f ? 1.0f / kIMP_RGB2SRGB_Gamma : 1.0f / (0.45f * kIMP_RGB2SRGB_Gamma);
}
CLVA_FUNC float rec709_gamma22_to_srgb_select(float v, float linear, float curved)
{
    // The sRGB linear segment applies only when the Rec.709 linear segment gave a value at or
    // below 0.0031308: v = 0.01 gives 0.00222, then 12.92 times that, about 0.0287.
    return v < 0.081f && linear <= 0.0031308f ? 12.92f * linear : curved;
}
CLVA_FUNC float3 rec709_gamma22_to_srgb(float3 rgb)
{
    const float3 linear = rgb / 4.5f;
    const float3 base = make_float3(rec709_gamma22_to_srgb_base(rgb.x, linear.x),
                                    rec709_gamma22_to_srgb_base(rgb.y, linear.y),
                                    rec709_gamma22_to_srgb_base(rgb.z, linear.z));
    const float3 exponent = make_float3(rec709_gamma22_to_srgb_exponent(rgb.x),
                                        rec709_gamma22_to_srgb_exponent(rgb.y),
                                        rec709_gamma22_to_srgb_exponent(rgb.z));
    const float3 p = 1.055f * clva_pow_positive(base, exponent) - 0.055f;
    return make_float3(rec709_gamma22_to_srgb_select(rgb.x, linear.x, p.x),
                       rec709_gamma22_to_srgb_select(rgb.y, linear.y, p.y),
                       rec709_gamma22_to_srgb_select(rgb.z, linear.z, p.z));
}

CLVA_FUNC float3 IMPsrgb2rgb(float3 rgb)
{
    const float3 p = clva_pow_positive((rgb + 0.055f) / 1.055f, kIMP_RGB2SRGB_Gamma);
    return make_float3(rgb.x <= 0.04045f ? rgb.x / 12.92f : p.x, rgb.y <= 0.04045f ? rgb.y / 12.92f : p.y,
                       rgb.z <= 0.04045f ? rgb.z / 12.92f : p.z);
}

CLVA_FUNC float3 IMPrgb2srgb(float3 rgb)
{
    const float3 p = 1.055f * clva_pow_positive(rgb, 1.0f / kIMP_RGB2SRGB_Gamma) - 0.055f;
    return make_float3(rgb.x <= 0.0031308f ? 12.92f * rgb.x : p.x, rgb.y <= 0.0031308f ? 12.92f * rgb.y : p.y,
                       rgb.z <= 0.0031308f ? 12.92f * rgb.z : p.z);
}

CLVA_FUNC float3 IMPrgb_2_XYZ(float3 rgb)
{
    const float3 l = IMPsrgb2rgb(rgb);
    // White (1, 1, 1) gives X = 95.05, Y = 100 exactly and Z = 108.9.
    return make_float3(41.24f * l.x + 35.76f * l.y + 18.05f * l.z,
                       21.26f * l.x + 71.52f * l.y + 7.22f * l.z,
                       1.93f * l.x + 11.92f * l.y + 95.05f * l.z);
}

CLVA_FUNC float3 IMPXYZ_2_Lab(float3 xyz)
{
    // An XYZ whose Y equals the reference white's gives L* = 116 - 16 = 100.
    const float3 v = make_float3(xyz.x / kIMP_Cielab_X, xyz.y / kIMP_Cielab_Y, xyz.z / kIMP_Cielab_Z);
    const float3 p = clva_pow_positive(v, 1.0f / 3.0f);
    const float x = v.x > 0.008856f ? p.x : 7.787f * v.x + 16.0f / 116.0f;
    const float y = v.y > 0.008856f ? p.y : 7.787f * v.y + 16.0f / 116.0f;
    const float z = v.z > 0.008856f ? p.z : 7.787f * v.z + 16.0f / 116.0f;
    return make_float3(116.0f * y - 16.0f, 500.0f * (x - y), 200.0f * (y - z));
}

CLVA_FUNC float clva_lab_inverse(float v)
{
    const float cube = v * v * v;
    // The cube is tested instead of v, and both splits agree: the forward linear form reaches
    // 0.2069 at 0.008856, whose cube root is also 0.2069.
    return cube > 0.008856f ? cube : (v - 16.0f / 116.0f) / 7.787f;
}

CLVA_FUNC float3 IMPLab_2_XYZ(float3 lab)
{
    const float y = (lab.x + 16.0f) / 116.0f;
    const float x = lab.y / 500.0f + y;
    const float z = y - lab.z / 200.0f;
    return make_float3(clva_lab_inverse(x) * kIMP_Cielab_X, clva_lab_inverse(y) * kIMP_Cielab_Y,
                       clva_lab_inverse(z) * kIMP_Cielab_Z);
}

CLVA_FUNC float3 IMPXYZ_2_rgb(float3 xyz)
{
    const float x = xyz.x / 100.0f;
    const float y = xyz.y / 100.0f;
    const float z = xyz.z / 100.0f;
    const float3 c = make_float3(3.2406f * x - 1.5372f * y - 0.4986f * z, -0.9689f * x + 1.8758f * y + 0.0415f * z,
                                 0.0557f * x - 0.2040f * y + 1.0570f * z);
    // Colours outside the sRGB gamut are clamped after encoding, so a round trip through Lab does
    // not return them unchanged.
    return clamp(IMPrgb2srgb(c), 0.0f, 1.0f);
}

CLVA_FUNC float3 IMPrgb2lab(float3 rgb) { return IMPXYZ_2_Lab(IMPrgb_2_XYZ(rgb)); }
CLVA_FUNC float3 IMPlab2rgb(float3 lab) { return IMPXYZ_2_rgb(IMPLab_2_XYZ(lab)); }

CLVA_FUNC float clva_mix_scalar(float a, float b, float t) { return a + (b - a) * t; }

CLVA_FUNC float3 IMPrgb2hsv(float3 c)
{
    // K = (0, -1/3, 2/3, -1)
    const float kx = 0.0f, ky = -1.0f / 3.0f, kz = 2.0f / 3.0f, kw = -1.0f;
    // s1 and s2 order the channels so qx is the largest; e keeps grey and black from dividing by
    // zero. Pure red gives d = 1, hue 0, saturation about 1 and value 1; grey 0.5 gives hue 0 and
    // saturation 0.
    const float e = 1.0e-10f;
    const float s1 = c.y >= c.z ? 1.0f : 0.0f;
    const float px = clva_mix_scalar(c.z, c.y, s1);
    const float py = clva_mix_scalar(c.y, c.z, s1);
    const float pz = clva_mix_scalar(kw, kx, s1);
    const float pw = clva_mix_scalar(kz, ky, s1);
    const float s2 = c.x >= px ? 1.0f : 0.0f;
    const float qx = clva_mix_scalar(px, c.x, s2);
    const float qy = py;
    const float qz = clva_mix_scalar(pw, pz, s2);
    const float qw = clva_mix_scalar(c.x, px, s2);
    const float d = qx - fminf(qw, qy);
    return make_float3(fabsf(qz + (qw - qy) / (6.0f * d + e)), d / (qx + e), qx);
}

CLVA_FUNC float clva_hsv_channel(float h, float k, float s, float v)
{
    // A triangle wave of the hue shifted by k: for hue 0 and s = 1, red (k = 1) gets p = 3 and
    // keeps v, green (k = 2/3) gets p = 1 and gives 0.
    const float p = fabsf(fracf(h + k) * 6.0f - 3.0f);
    return v * clva_mix_scalar(1.0f, clamp(p - 1.0f, 0.0f, 1.0f), s);
}

CLVA_FUNC float3 IMPhsv2rgb(float3 c)
{
    return make_float3(clva_hsv_channel(c.x, 1.0f, c.y, c.z), clva_hsv_channel(c.x, 2.0f / 3.0f, c.y, c.z),
                       clva_hsv_channel(c.x, 1.0f / 3.0f, c.y, c.z));
}

#endif
