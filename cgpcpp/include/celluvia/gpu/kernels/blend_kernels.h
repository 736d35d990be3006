/*
 * Each mode combines a base and an overlay colour, weighted by a per-channel mask whose alpha acts
 * as the overlay's opacity. kernel_blend samples the source and the overlay at the destination
 * size with the chosen interpolation. It builds the mask from an optional mask image times the
 * opacity and pre-mixes the overlay into the base by the overlay's own alpha. It then writes the
 * blended result. The scalar-opacity and float3 overloads all lead into the float4 form.
 */
#ifndef CELLUVIA_GPU_KERNELS_BLEND_KERNELS_H
#define CELLUVIA_GPU_KERNELS_BLEND_KERNELS_H
// Blending of an overlay over a base colour in the CLVA_BlendingMode modes.

#include "Library.h"

// Moves c to luma l, then pulls components outside [0, 1] back toward l. A neutral colour has
// nothing to pull (its smallest or largest component is l itself), so it is left as it is.
CLVA_FUNC float3 setlum(float3 c, float l)
{
    float d = l - lum(c);
    c = c + d;
    float n = fminf(c.x, fminf(c.y, c.z));
    float x = fmaxf(c.x, fmaxf(c.y, c.z));
    // Scales the offsets from l so the smallest component lands on 0: with l = 0.5 and c = (1.5,
    // 0.5, -0.5) the factor is 0.5 / 1, and c becomes (1, 0.5, 0), which the next step leaves
    // alone.
    if (n < 0.0f && l - n > 0.0f) c = l + (c - l) * (l / (l - n));
    // Does the same for the largest component, which is brought down to 1; the positive-difference
    // tests keep both divisors above zero.
    if (x > 1.0f && x - l > 0.0f) c = l + (c - l) * ((1.0f - l) / (x - l));
    return c;
}

CLVA_FUNC float clva_overlay_channel(float b, float r, float ba, float ra)
{
    // b is the base channel and ba its alpha, r and ra are the overlay's channel and alpha; the
    // branch depends on whether the base lies below half its alpha.
    if (2.0f * b < ba) return 2.0f * r * b + r * (1.0f - ba) + b * (1.0f - ra);
    return ra * ba - 2.0f * (ba - b) * (ra - r) + r * (1.0f - ba) + b * (1.0f - ra);
}

// The mode applied to (base, overlay) with r = (overlay rgb, m.w), then mixed into the base by
// clamp(m.rgb, 0, 1), the alpha taken from the mode's result.
CLVA_FUNC float4 blend(float4 base, float4 overlay, int mode, float4 m)
{
    float ra = m.w;
    float3 b3 = to_float3(base);
    float3 r3 = to_float3(overlay);
    float4 result;
    switch (mode) {
    case CLVA_Normal: {
        float a = ra + base.w * (1.0f - ra);
        // When the combined alpha is not positive, the divisor becomes a + 1, so a fully
        // transparent pair (a = 0) divides by 1 rather than 0.
        float d = a > 0.0f ? a : a + 1.0f;
        float3 rgb = (r3 * ra + b3 * (base.w * (1.0f - ra))) / d;
        result = clamp(to_float4(rgb, a), 0.0f, 1.0f);
        break;
    }
    case CLVA_Luminosity:
        // The base colour is moved to the overlay's luma and mixed in by ra; the base alpha is
        // kept.
        result = to_float4(b3 * (1.0f - ra) + setlum(b3, lum(r3)) * ra, base.w);
        break;
    case CLVA_Color:
        // The overlay's colour is carried at the base's luma and mixed in by ra; the base alpha is
        // kept.
        result = to_float4(b3 * (1.0f - ra) + setlum(r3, lum(b3)) * ra, base.w);
        break;
    case CLVA_Mix:
        // Mixes the alpha as well as the colour by ra.
        result = mix(base, overlay, ra);
        break;
    case CLVA_Overlay:
        // The alpha of the result is set to 1 whatever the inputs' alphas are.
        result = make_float4(clva_overlay_channel(base.x, overlay.x, base.w, ra),
                             clva_overlay_channel(base.y, overlay.y, base.w, ra),
                             clva_overlay_channel(base.z, overlay.z, base.w, ra), 1.0f);
        break;
    case CLVA_Min:
        result = mix(base, fmin(overlay, base), ra);
        break;
    case CLVA_Max:
        result = mix(base, fmax(overlay, base), ra);
        break;
    case CLVA_Add:
        result = clamp(to_float4(mix(b3, clamp(b3 + r3, 0.0f, 1.0f), ra), 1.0f), 0.0f, 1.0f);
        break;
    case CLVA_Subtract:
        result = clamp(to_float4(mix(b3, clamp(b3 - r3, 0.0f, 1.0f), ra), 1.0f), 0.0f, 1.0f);
        break;
    // An unknown mode yields the base, so the final mix returns the base unchanged.
    default:
        result = base;
        break;
    }
    // The alpha weight is 1, so the result's alpha replaces the base alpha. Worked example: Normal
    // with base (1, 0, 0, 1), overlay (0, 0, 1) and every m component 0.5 gives a = 1 and rgb
    // (0.5, 0, 0.5). This mix then halves that again to (0.75, 0, 0.25).
    float4 weight = make_float4(clamp(m.x, 0.0f, 1.0f), clamp(m.y, 0.0f, 1.0f), clamp(m.z, 0.0f, 1.0f), 1.0f);
    return mix(base, result, weight);
}

CLVA_FUNC float4 blend(float4 base, float4 overlay, int mode, float opacity)
{
    return blend(base, overlay, mode, to_float4(opacity));
}

CLVA_FUNC float3 blend(float3 base, float3 overlay, int mode, float4 opacity)
{
    return to_float3(blend(to_float4(base, 1.0f), to_float4(overlay, 1.0f), mode, opacity));
}

CLVA_FUNC float3 blend(float3 base, float3 overlay, int mode, float opacity)
{
    return blend(base, overlay, mode, to_float4(opacity));
}

CLVA_FUNC float4 clva_interpolated_color(CLVA_READ_IMAGE2D source, int2 size, int2 gid, int int_mode)
{
    // Any int_mode other than bicubic and box average falls back to sampled_color.
    if (int_mode == CLVA_Bicubic) return bicubic_sampled_color(source, size, gid);
    if (int_mode == CLVA_BoxAverage) return box_average_sampled_color(source, size, gid);
    return sampled_color(source, size, gid);
}

CLVA_KERNEL void kernel_blend(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, CLVA_READ_IMAGE2D overlay,
                              uint has_mask, float opacity, int mode, int int_mode, CLVA_READ_IMAGE2D mask)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    float4 base = clva_interpolated_color(source, tx.size, tx.gid, int_mode);
    float4 over = clva_interpolated_color(overlay, tx.size, tx.gid, int_mode);
    // With a mask, each mask channel scales the opacity of the matching colour channel, and the
    // mask alpha scales ra.
    float4 m = has_mask != 0u ? bicubic_sampled_color(mask, tx.size, tx.gid) * opacity : to_float4(opacity);
    // Pre-mixes the overlay toward the base by the overlay's own alpha, so an overlay texel with
    // alpha 0 enters the mode as the base colour.
    over = mix(base, over, over.w);
    write_image(destination, blend(base, over, mode, m), tx);
}

#endif
