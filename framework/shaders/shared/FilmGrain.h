#ifndef CELLUVIA_FRAMEWORK_SHADERS_FILM_GRAIN_H
#define CELLUVIA_FRAMEWORK_SHADERS_FILM_GRAIN_H
// Film grain: a procedural gradient-noise pattern made at the film canvas resolution, then laid
// over the picture weighted by tone.

#include "KernelUtils.h"

#ifdef CLVA_CUDA
#define grain_fma(a, b, c) fmaf((a), (b), (c))
#define grain_floor(x) floorf(x)
#else
#define grain_fma(a, b, c) fma((a), (b), (c))
#define grain_floor(x) floor(x)
#endif
#define grain_splat(T, c) ((T)(c))

// The noise hashes lattice points by the fraction of a sine times 43758.5453, where one ulp of the
// sine or of its argument changes the pattern. So the sine is built from exactly rounded steps
// only (a reduction by 2 pi in three parts, then a Taylor polynomial, all fused multiply-adds) and
// every device, whatever its math library and contraction, gives the same bits. The same steps on
// a vector give each lane the bits of the scalar form.
#define GRAIN_SIN(T)                                                                      \
    CLVA_FUNC T grain_sin(T x)                                                            \
    {                                                                                     \
        const T k = grain_floor(grain_fma(x, grain_splat(T, 0.15915494f), grain_splat(T, 0.5f))); \
        T r = grain_fma(-k, grain_splat(T, 6.28125f), x);                                 \
        r = grain_fma(-k, grain_splat(T, 1.9353072e-3f), r);                              \
        r = grain_fma(-k, grain_splat(T, 1.0253132e-11f), r);                             \
        const T r2 = r * r;                                                               \
        T p = grain_splat(T, -7.6471636e-13f);                                            \
        p = grain_fma(p, r2, grain_splat(T, 1.6059044e-10f));                             \
        p = grain_fma(p, r2, grain_splat(T, -2.5052108e-8f));                             \
        p = grain_fma(p, r2, grain_splat(T, 2.7557319e-6f));                              \
        p = grain_fma(p, r2, grain_splat(T, -1.9841270e-4f));                             \
        p = grain_fma(p, r2, grain_splat(T, 8.3333338e-3f));                              \
        p = grain_fma(p, r2, grain_splat(T, -1.6666667e-1f));                             \
        return grain_fma(r * r2, p, r);                                                   \
    }
GRAIN_SIN(float)

// A lattice corner's part of the noise: its point hashed to a permutation, that hashed with the
// depth to a gradient, the gradient dotted with the offset to the corner. The hash fractions are
// the sine times 43758.5453, then x 1.2154 and 1.3647 more; each is one product with the constants
// premultiplied, as a compiler that reassociates would fold them. Each product is a statement of
// its own, so that no contraction fuses it into the fraction taken of it.
#define GRAIN_CORNER(T)                                                                   \
    CLVA_FUNC T grain_corner(T x, T y, T depth, T timer, T dx, T dy)                      \
    {                                                                                     \
        const T s = grain_sin(grain_fma(x + timer, grain_splat(T, 12.9898f), (y + timer) * 78.233f)); \
        const T up = s * 59717.2890625f;                                                  \
        const T perm = 2.0f * (up - grain_floor(up)) - 1.0f;                              \
        const T g = grain_sin(grain_fma(perm + timer, grain_splat(T, 12.9898f), (depth + timer) * 78.233f)); \
        const T ux = g * 43758.546875f;                                                   \
        const T uy = g * 53184.13671875f;                                                 \
        const T gx = 4.0f * (2.0f * (ux - grain_floor(ux)) - 1.0f) - 1.0f;                \
        const T gy = 4.0f * (2.0f * (uy - grain_floor(uy)) - 1.0f) - 1.0f;                \
        return gx * dx + gy * dy;                                                         \
    }
GRAIN_CORNER(float)

// A texel has sixteen corners to hash: on a CPU device they go as one vector.
#ifdef CLVA_CUDA
CLVA_FUNC void grain_corners16(const float* x, const float* y, const float* depth, const float* timer,
                               const float* dx, const float* dy, float* corner)
{
    for (int k = 0; k < 16; ++k)
        corner[k] = grain_corner(x[k], y[k], depth[k], timer[k], dx[k], dy[k]);
}
#else
GRAIN_SIN(float16)
GRAIN_CORNER(float16)
CLVA_FUNC void grain_corners16(const float* x, const float* y, const float* depth, const float* timer,
                               const float* dx, const float* dy, float* corner)
{
    vstore16(grain_corner(vload16(0, x), vload16(0, y), vload16(0, depth), vload16(0, timer), vload16(0, dx),
                          vload16(0, dy)),
             0, corner);
}
#endif

CLVA_FUNC float grain_fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

// Four gradient noises on a lattice of spacing `unit`, each at its own point, timer and integer
// depth z. On an integer depth the depth fraction and its fade are 0, so only the four corners of
// the lower layer count, and their gradients' depth part is multiplied by 0: the upper corners and
// the depth gradient are not made.
CLVA_FUNC void grain_noises(const float2* at, const float* timer, const float* z, float unit, float* noise)
{
    float x[16], y[16], depth[16], t[16], dx[16], dy[16], corner[16];
    for (int n = 0; n < 4; ++n) {
        const float2 fl = make_float2(floorf(at[n].x), floorf(at[n].y));
        const float ax = grain_fma(unit, fl.x, 0.5f * unit);
        const float ay = grain_fma(unit, fl.y, 0.5f * unit);
        const float az = grain_fma(unit, z[n], 0.5f * unit);
        for (int k = 0; k < 4; ++k) {
            const int i = k & 1;
            const int j = k >> 1;
            x[n * 4 + k] = ax + (float)i * unit;
            y[n * 4 + k] = ay + (float)j * unit;
            depth[n * 4 + k] = az;
            t[n * 4 + k] = timer[n];
            dx[n * 4 + k] = (at[n].x - fl.x) - (float)i;
            dy[n * 4 + k] = (at[n].y - fl.y) - (float)j;
        }
    }
    grain_corners16(x, y, depth, t, dx, dy, corner);
    for (int n = 0; n < 4; ++n) {
        const float fx = grain_fade(dx[n * 4]);
        noise[n] = mix(mix(corner[n * 4], corner[n * 4 + 1], fx), mix(corner[n * 4 + 2], corner[n * 4 + 3], fx),
                       grain_fade(dy[n * 4]));
    }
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
    // Clustered grain turns all three patterns by one angle: the turn is made once.
    float2 pg = p;
    float2 pb = p;
    if (colored != 0u) {
        if (o.y != o.x) {
            const float2 qg = grain_coord_rot(pos, o.y, width, height);
            pg = make_float2(qg.x * m.x, qg.y * m.y);
        }
        if (o.z != o.x) {
            const float2 qb = grain_coord_rot(pos, o.z, width, height);
            pb = make_float2(qb.x * m.x, qb.y * m.y);
        }
    }
    // The luma blend of two noises, then the green and blue noises.
    const float2 at[4] = {p, p, pg, pb};
    const float noise_timer[4] = {timer, timer / 2.0f, timer, timer};
    const float noise_z[4] = {0.0f, 1.0f, 1.0f, 2.0f};
    float noise[4];
    grain_noises(at, noise_timer, noise_z, unit, noise);
    const float gr = noise[0] + (noise[1] - noise[0]) * L;
    float3 g = make_float3(gr, gr, gr);
    if (colored != 0u) {
        g.y = g.x + (noise[2] - g.x) * color;
        g.z = g.x + (noise[3] - g.x) * color;
    }
    write_image(outTexture, make_float4(g.x + 0.5f, g.y + 0.5f, g.z + 0.5f, 1.0f), tid.gid);
}

CLVA_FUNC float grain_overlay(float b, float x)
{
    return clamp(b <= 0.5f ? 2.0f * b * x : 1.0f - 2.0f * (1.0f - b) * (1.0f - x), 0.0f, 1.0f);
}

// The shadow, midtone and highlight weights of a luma: Gaussians of width 0.2 around 0, 0.5 and 1,
// as one vector on CPU devices.
CLVA_FUNC float3 grain_tones(float L)
{
    const float3 d = (make_float3(L, L, L) - make_float3(0.0f, 0.5f, 1.0f)) / 0.2f;
#ifdef CLVA_CUDA
    return make_float3(expf(-0.5f * d.x * d.x), expf(-0.5f * d.y * d.y), expf(-0.5f * d.z * d.z));
#else
    return exp(-0.5f * d * d);
#endif
}

// One channel through the three tonal overlays; `lifted` is the channel's 0.8th power, a negative
// channel taken as 0 there, so no NaN reaches the result.
CLVA_FUNC float grain_channel(float v, float lifted, float G, float3 weight)
{
    v += (grain_overlay(lifted, G) - v) * weight.x;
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

// The grain texel under picture texel i of `size`, the picture spanning `extent` grain texels;
// a one-texel picture sits at the middle.
CLVA_FUNC int grain_texel(int i, int size, float extent)
{
    const float u = size > 1 ? (float)i / (float)(size - 1) : 0.5f;
    return (int)floorf(u * fmaxf(extent - 1.0f, 0.0f) + 0.5f);
}

CLVA_KERNEL void kernel_film_grain_resampler(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                             CLVA_READ_IMAGE2D grainTexture, float scale, float amount, float shadows,
                                             float midtones, float highlights)
{
    Texel2d tid = make_texel2d(clva_image_size(outTexture));
    if (!get_texel_boundary(tid)) return;
    const float4 c = sampled_color(inTexture, tid.size, tid.gid);

    // The grain texel nearest the texel's centre, mapped as the generator sampled the picture:
    // first and last centres onto the first and last centres of the grain's first 1 / scale.
    const int2 grain_size = clva_image_size(grainTexture);
    const int qx = grain_texel(tid.gid.x, tid.size.x, (float)grain_size.x / scale);
    const int qy = grain_texel(tid.gid.y, tid.size.y, (float)grain_size.y / scale);
    float3 sum = make_float3(0.0f, 0.0f, 0.0f);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            sum += to_float3(read_image(grainTexture, make_int2(qx + dx, qy + dy)));
    const float3 G = sum / 9.0f;

    const float3 rgb = to_float3(c);
    const float L = dot(rgb, kIMP_Y_YUV_factor);
    const float3 tone = grain_tones(L);
    const float3 weight = make_float3(shadows * amount * tone.x * 2.0f, midtones * amount * tone.y,
                                      highlights * amount * tone.z * 2.0f);
    const float3 lifted = clva_pow_positive(fmax(rgb, make_float3(0.0f, 0.0f, 0.0f)), 0.8f);
    const float3 result = make_float3(grain_channel(rgb.x, lifted.x, G.x, weight),
                                      grain_channel(rgb.y, lifted.y, G.y, weight),
                                      grain_channel(rgb.z, lifted.z, G.z, weight));
    write_image(outTexture, grain_normal_over(c, result, 0.5f), tid.gid);
}

#endif
