#ifndef CELLUVIA_FRAMEWORK_SHADERS_FILM_GRAIN_H
#define CELLUVIA_FRAMEWORK_SHADERS_FILM_GRAIN_H
// Film grain: a procedural gradient-noise pattern made at the film canvas resolution, then laid
// over the picture weighted by tone.

#include "KernelUtils.h"

#ifdef CLVA_CUDA
#define grain_fma(a, b, c) fmaf((a), (b), (c))
#else
#define grain_fma(a, b, c) fma((a), (b), (c))
#endif

// The noise hashes lattice points by the fraction of a sine times 43758.5453, where one ulp of the
// sine or of its argument changes the pattern. So the sine is built from exactly rounded steps
// only (a reduction by 2 pi in three parts, then a Taylor polynomial, all fused multiply-adds) and
// every device, whatever its math library and contraction, gives the same bits.
CLVA_FUNC float grain_sin(float x)
{
    const float k = floorf(grain_fma(x, 0.15915494f, 0.5f));
    float r = grain_fma(-k, 6.28125f, x);
    r = grain_fma(-k, 1.9353072e-3f, r);
    r = grain_fma(-k, 1.0253132e-11f, r);
    const float r2 = r * r;
    float p = -7.6471636e-13f;
    p = grain_fma(p, r2, 1.6059044e-10f);
    p = grain_fma(p, r2, -2.5052108e-8f);
    p = grain_fma(p, r2, 2.7557319e-6f);
    p = grain_fma(p, r2, -1.9841270e-4f);
    p = grain_fma(p, r2, 8.3333338e-3f);
    p = grain_fma(p, r2, -1.6666667e-1f);
    return grain_fma(r * r2, p, r);
}

// The four scaled sines are sin x 43758.5453, then x 1.2154, 1.3453 and 1.3647; each is one
// product with the constants premultiplied, as a compiler that reassociates would fold them anyway.
CLVA_FUNC float4 grain_rnm(float2 tc, float timer)
{
    const float v = grain_sin(grain_fma(tc.x + timer, 12.9898f, (tc.y + timer) * 78.233f));
    return make_float4(2.0f * fracf(v * 43758.546875f) - 1.0f, 2.0f * fracf(v * 53184.13671875f) - 1.0f,
                       2.0f * fracf(v * 58868.37109375f) - 1.0f, 2.0f * fracf(v * 59717.2890625f) - 1.0f);
}

CLVA_FUNC float grain_fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

CLVA_FUNC float grain_corner(float2 ij, float l, float3 a, float3 f, float3 corner, float timer, float unit)
{
    const float perm = grain_rnm(make_float2(a.x + ij.x * unit, a.y + ij.y * unit), timer).w;
    const float4 r = grain_rnm(make_float2(perm, a.z + l * unit), timer);
    const float3 grad = make_float3(4.0f * r.x - 1.0f, 4.0f * r.y - 1.0f, 4.0f * r.z - 1.0f);
    return dot(grad, f - corner);
}

// Gradient noise on a lattice of spacing `unit`.
CLVA_FUNC float grain_pnoise3D(float3 p, float timer, float unit)
{
    const float3 fl = make_float3(floorf(p.x), floorf(p.y), floorf(p.z));
    const float3 a = make_float3(grain_fma(unit, fl.x, 0.5f * unit), grain_fma(unit, fl.y, 0.5f * unit),
                                 grain_fma(unit, fl.z, 0.5f * unit));
    const float3 f = make_float3(p.x - fl.x, p.y - fl.y, p.z - fl.z);
    float n[8];
    for (int l = 0; l < 2; ++l)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                n[l * 4 + j * 2 + i] = grain_corner(make_float2((float)i, (float)j), (float)l, a, f,
                                                    make_float3((float)i, (float)j, (float)l), timer, unit);
    const float fx = grain_fade(f.x);
    const float fy = grain_fade(f.y);
    const float fz = grain_fade(f.z);
    const float x00 = mix(n[0], n[1], fx);
    const float x10 = mix(n[2], n[3], fx);
    const float x01 = mix(n[4], n[5], fx);
    const float x11 = mix(n[6], n[7], fx);
    return mix(mix(x00, x10, fy), mix(x01, x11, fy), fz);
}

CLVA_FUNC float2 grain_coord_rot(float2 tc, float angle, float w, float h)
{
    const float aspect = w / h;
    const float sx = (2.0f * tc.x - 1.0f) * aspect;
    const float sy = 2.0f * tc.y - 1.0f;
    const float x = sx * cosf(angle) - sy * sinf(angle);
    const float y = sy * cosf(angle) + sx * sinf(angle);
    return make_float2((x / aspect) * 0.5f + 0.5f, y * 0.5f + 0.5f);
}

CLVA_FUNC float3 grain_grad4(float j, float4 ip)
{
    return make_float3(floorf(fracf(j * ip.x) * 7.0f) * ip.z - 1.0f, floorf(fracf(j * ip.y) * 7.0f) * ip.z - 1.0f,
                       floorf(fracf(j * ip.z) * 7.0f) * ip.z - 1.0f);
}

CLVA_FUNC float3 grain_snoise(float t, float4 v)
{
    const float r = random(v);
    const float q = random(make_float4(grain_fma(t - r, t * v.x, r), grain_fma(t - r, t * v.y, r),
                                       grain_fma(t - r, t * v.z, r), grain_fma(t - r, t * v.w, r)));
    return grain_grad4(0.5f, make_float4(q, q, q, q));
}

CLVA_KERNEL void kernel_film_grain_generator(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                             uint is_clustered, float cluster_size, float scale, uint colored,
                                             float color, float rotation, float timer)
{
    Texel2d tid = make_texel2d(clva_image_size(outTexture));
    if (!get_texel_boundary(tid)) return;
    const float3 c = to_float3(sampled_color(inTexture, tid.size, tid.gid));
    const float L = dot(c, kIMP_Y_YUV_factor);

    const float width = (float)tid.size.x * scale;
    const float height = (float)tid.size.y * scale;
    const float2 pos = make_float2((float)tid.gid.x / width, (float)tid.gid.y / height);

    float3 o = make_float3(1.425f * rotation * scale, 3.892f * rotation * scale, 5.835f * rotation * scale);
    if (is_clustered != 0u) {
        const float3 s = grain_snoise(timer, make_float4(pos.x, timer, pos.y, timer));
        o = make_float3(s.x * rotation, s.y * rotation, s.z * rotation);
    }

    const float2 m = make_float2(width / cluster_size / scale, height / cluster_size / scale);
    const float unit = 1.0f / 256.0f / cluster_size;
    const float2 pr = grain_coord_rot(pos, o.x, width, height);
    const float2 p = make_float2(pr.x * m.x, pr.y * m.y);
    const float g1 = grain_pnoise3D(make_float3(p.x, p.y, 0.0f), timer, unit);
    const float g2 = grain_pnoise3D(make_float3(p.x, p.y, 1.0f), timer / 2.0f, unit);
    const float gr = g1 + (g2 - g1) * L;
    float3 g = make_float3(gr, gr, gr);
    if (colored != 0u) {
        const float2 qg = grain_coord_rot(pos, o.y, width, height);
        const float2 pg = make_float2(qg.x * m.x, qg.y * m.y);
        g.y = g.x + (grain_pnoise3D(make_float3(pg.x, pg.y, 1.0f), timer, unit) - g.x) * color;
        const float2 qb = grain_coord_rot(pos, o.z, width, height);
        const float2 pb = make_float2(qb.x * m.x, qb.y * m.y);
        g.z = g.x + (grain_pnoise3D(make_float3(pb.x, pb.y, 2.0f), timer, unit) - g.x) * color;
    }
    write_image(outTexture, make_float4(g.x + 0.5f, g.y + 0.5f, g.z + 0.5f, 1.0f), tid.gid);
}

CLVA_FUNC float grain_overlay(float b, float x)
{
    return clamp(b <= 0.5f ? 2.0f * b * x : 1.0f - 2.0f * (1.0f - b) * (1.0f - x), 0.0f, 1.0f);
}

CLVA_FUNC float grain_tone(float L, float mu)
{
    const float d = (L - mu) / 0.2f;
    return expf(-0.5f * d * d);
}

// One channel through the three tonal overlays. A negative channel has no real 0.8th power: it
// is taken as 0 there, so no NaN reaches the result.
CLVA_FUNC float grain_channel(float v, float G, float3 weight)
{
    v += (grain_overlay(clva_pow_positive(fmaxf(v, 0.0f), 0.8f), G) - v) * weight.x;
    v += (grain_overlay(v, G) - v) * weight.y;
    v += (grain_overlay(v - 0.2f, G) - v) * weight.z;
    return v;
}

// Normal "over" at a fixed opacity: the opacity applies once, unlike the library blend whose mix
// by opacity would apply it a second time.
CLVA_FUNC float4 grain_normal_over(float4 base, float3 overlay, float opacity)
{
    const float a = opacity + base.w * (1.0f - opacity);
    const float d = a > 0.0f ? a : 1.0f;
    const float3 rgb = (overlay * opacity + to_float3(base) * (base.w * (1.0f - opacity))) / d;
    return clamp(to_float4(rgb, a), 0.0f, 1.0f);
}

CLVA_KERNEL void kernel_film_grain_resampler(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                             CLVA_READ_IMAGE2D grainTexture, float scale, float amount, float shadows,
                                             float midtones, float highlights)
{
    Texel2d tid = make_texel2d(clva_image_size(outTexture));
    if (!get_texel_boundary(tid)) return;
    // One-texel extents map to 0 rather than dividing by zero.
    const float2 u = get_texel_coords(tid);
    const float4 c = read_image(inTexture, u);

    const int2 grain_size = clva_image_size(grainTexture);
    const int qx = (int)truncf(u.x * ((float)grain_size.x / scale));
    const int qy = (int)truncf(u.y * ((float)grain_size.y / scale));
    float3 sum = make_float3(0.0f, 0.0f, 0.0f);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            sum += to_float3(read_image(grainTexture, make_int2(qx + dx, qy + dy)));
    const float3 G = sum / 9.0f;

    const float3 rgb = to_float3(c);
    const float L = dot(rgb, kIMP_Y_YUV_factor);
    const float3 weight = make_float3(shadows * amount * grain_tone(L, 0.0f) * 2.0f,
                                      midtones * amount * grain_tone(L, 0.5f),
                                      highlights * amount * grain_tone(L, 1.0f) * 2.0f);
    const float3 result = make_float3(grain_channel(rgb.x, G.x, weight), grain_channel(rgb.y, G.y, weight),
                                      grain_channel(rgb.z, G.z, weight));
    write_image(outTexture, grain_normal_over(c, result, 0.5f), tid.gid);
}

#endif
