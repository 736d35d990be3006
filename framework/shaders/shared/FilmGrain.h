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

// A work item makes GRAIN_SPAN texels of one row, one texel per lane of `grain_lanes`. On OpenCL
// that is a run of sixteen as a float16, so that all the arithmetic runs as vectors (a CPU device
// runs the work items of a kernel that reads images one by one); on CUDA it is one texel as a
// float. Every lane takes the same exactly rounded steps, so a texel's bits do not depend on it.
#ifdef CLVA_CUDA
#define GRAIN_SPAN 1
typedef float grain_lanes;
typedef uint grain_ulanes;
#define grain_as_uint(v) clva_float_as_uint(v)
#define grain_as_float(v) clva_uint_as_float(v)
#define grain_any(c) (c)
#define grain_sincos(a, s, c) sincosf((a), (s), (c))
#define grain_load(p) ((p)[0])
#define grain_store(v, p) ((p)[0] = (v))
#define grain_exp(v) expf(v)
#define grain_select(a, b, c) ((c) ? (b) : (a))
#define grain_first(v) (v)
#define grain_last(v) (v)
#define GRAIN_LANE_INDEX 0.0f
#else
// Sixteen lanes are wider than the vector registers of a CPU without AVX-512, where the device
// compiler warns at every call that takes them that the call convention changes. No call here
// crosses two conventions (the helpers are inlined, the runtime's library is built for the same
// CPU), so the warning is off for the grain code. The sixteen lanes stay: split over two or four
// registers they give more independent work per step and measured faster than eight.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"
#define GRAIN_SPAN 16
typedef float16 grain_lanes;
typedef uint16 grain_ulanes;
#define grain_as_uint(v) as_uint16(v)
#define grain_as_float(v) as_float16(v)
#define grain_any(c) any(c)
#define grain_sincos(a, s, c) (*(s) = sincos((a), (c)))
#define grain_load(p) vload16(0, (p))
#define grain_store(v, p) vstore16((v), 0, (p))
#define grain_exp(v) exp(v)
#define grain_select(a, b, c) select((a), (b), (c))
#define grain_first(v) ((v).s0)
#define grain_last(v) ((v).sf)
#define GRAIN_LANE_INDEX \
    (float16)(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f)
#endif
GRAIN_SIN(grain_lanes)
#define grain_v(c) grain_splat(grain_lanes, c)

CLVA_FUNC grain_ulanes grain_hash(grain_ulanes x)
{
    CLVA_HASH_STEPS(x);
    return x;
}

// The library's random of the four-vector (a, b, c, d), per lane.
CLVA_FUNC grain_lanes grain_random4(grain_lanes a, grain_lanes b, grain_lanes c, grain_lanes d)
{
    const grain_ulanes h = grain_hash(grain_as_uint(a) ^ grain_hash(grain_as_uint(b)) ^ grain_hash(grain_as_uint(c))
                                      ^ grain_hash(grain_as_uint(d)));
    return grain_as_float((h & ieeeMantissa) | ieeeOne) - 1.0f;
}

// x / d rounded as one division is: a compiler that reassociates turns the division of many lanes
// by one value into a product with its reciprocal, a unit of the last place off in some lanes, and
// the position is hashed bit by bit. One step with the exact remainder rounds it back.
CLVA_FUNC grain_lanes grain_div(grain_lanes x, float d)
{
    const grain_lanes y = grain_v(1.0f / d);
    const grain_lanes q = x * y;
    return grain_fma(grain_fma(-q, grain_v(d), x), y, q);
}

// The clustered turn: grad4(0.5, q) of the hashed position, whose three parts are equal.
CLVA_FUNC grain_lanes grain_snoise(float t, grain_lanes x, grain_lanes y)
{
    const grain_lanes tv = grain_v(t);
    const grain_lanes r = grain_random4(x, tv, y, tv);
    const grain_lanes q = grain_random4(grain_fma(t - r, t * x, r), grain_fma(t - r, grain_v(t * t), r),
                                        grain_fma(t - r, t * y, r), grain_fma(t - r, grain_v(t * t), r));
    return grain_floor((0.5f * q - grain_floor(0.5f * q)) * 7.0f) * q - 1.0f;
}

// The position turned by `angle` about the centre and scaled by m.
CLVA_FUNC void grain_coord_rot(grain_lanes tx, grain_lanes ty, grain_lanes angle, float w, float h, float mx,
                               float my, grain_lanes* x, grain_lanes* y)
{
    const float aspect = w / h;
    const grain_lanes sx = (2.0f * tx - 1.0f) * aspect;
    const grain_lanes sy = 2.0f * ty - 1.0f;
    grain_lanes sa, ca;
    grain_sincos(angle, &sa, &ca);
    const grain_lanes rx = sx * ca - sy * sa;
    const grain_lanes ry = sy * ca + sx * sa;
    *x = (grain_div(rx, aspect) * 0.5f + 0.5f) * mx;
    *y = (ry * 0.5f + 0.5f) * my;
}

// The permutation hashes of a cell's four lower corners. They depend on the point and the timer
// only, so noises that share both share them.
//
// The corner loops here are unrolled: each corner's sine is a long chain of dependent steps, and a
// CPU device overlaps the chains of the four corners only when they stand side by side in the code.
// Without it the grain generator waited on them, a fifth slower on a CPU without AVX-512.
CLVA_FUNC void grain_perms(grain_lanes px, grain_lanes py, float t, float unit, grain_lanes* perm)
{
    const grain_lanes ax = grain_fma(grain_v(unit), grain_floor(px), grain_v(0.5f * unit));
    const grain_lanes ay = grain_fma(grain_v(unit), grain_floor(py), grain_v(0.5f * unit));
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const grain_lanes x = (k & 1) ? ax + unit : ax;
        const grain_lanes y = (k >> 1) ? ay + unit : ay;
        // Each product is a statement of its own, so that no contraction fuses it into the
        // fraction taken of it; the constants are premultiplied as a reassociating compiler would.
        const grain_lanes s = grain_sin(grain_fma(x + t, grain_v(12.9898f), (y + t) * 78.233f));
        const grain_lanes up = s * 59717.2890625f;
        perm[k] = 2.0f * (up - grain_floor(up)) - 1.0f;
    }
}

// The corner of gradient noise whose permutation hash is `perm` at depth az, (dx, dy) from the
// point.
CLVA_FUNC grain_lanes grain_corner(grain_lanes perm, float t, float az, grain_lanes dx, grain_lanes dy)
{
    const grain_lanes g = grain_sin(grain_fma(perm + t, grain_v(12.9898f), grain_v((az + t) * 78.233f)));
    const grain_lanes ux = g * 43758.546875f;
    const grain_lanes uy = g * 53184.13671875f;
    const grain_lanes gx = 4.0f * (2.0f * (ux - grain_floor(ux)) - 1.0f) - 1.0f;
    const grain_lanes gy = 4.0f * (2.0f * (uy - grain_floor(uy)) - 1.0f) - 1.0f;
    return gx * dx + gy * dy;
}

CLVA_FUNC grain_lanes grain_fade(grain_lanes f)
{
    return f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f);
}

// Gradient noise at p on the integer depth z. On an integer depth the depth fraction and its fade
// are 0, so only the four corners of the lower layer count, and their gradients' depth part is
// multiplied by 0: the upper corners and the depth gradient are not made.
CLVA_FUNC grain_lanes grain_noise(grain_lanes px, grain_lanes py, const grain_lanes* perm, float t, float z,
                                  float unit)
{
    const float az = grain_fma(unit, z, 0.5f * unit);
    const grain_lanes fx = px - grain_floor(px);
    const grain_lanes fy = py - grain_floor(py);
    grain_lanes corner[4];
#pragma unroll
    for (int k = 0; k < 4; ++k)
        corner[k] = grain_corner(perm[k], t, az, (k & 1) ? fx - 1.0f : fx, (k >> 1) ? fy - 1.0f : fy);
    const grain_lanes wx = grain_fade(fx);
    const grain_lanes wy = grain_fade(fy);
    return mix(mix(corner[0], corner[1], wx), mix(corner[2], corner[3], wx), wy);
}

// grain_noise at the depths 0, 1 and 2 on one set of hashes, the same bits. Made corner by corner
// for the three depths, each pair mixed when made, so that a hash is dropped after its corner and
// fewer vectors are held: on a CPU with sixteen vector registers, separate noises spill.
CLVA_FUNC void grain_noise3(grain_lanes px, grain_lanes py, const grain_lanes* perm, float t, float unit,
                            grain_lanes* n)
{
    const grain_lanes fx = px - grain_floor(px);
    const grain_lanes fy = py - grain_floor(py);
    const grain_lanes wx = grain_fade(fx);
    grain_lanes low[3];
#pragma unroll
    for (int k = 0; k < 4; ++k) {
        const grain_lanes dx = (k & 1) ? fx - 1.0f : fx;
        const grain_lanes dy = (k >> 1) ? fy - 1.0f : fy;
#pragma unroll
        for (int z = 0; z < 3; ++z) {
            const grain_lanes c = grain_corner(perm[k], t, grain_fma(unit, (float)z, 0.5f * unit), dx, dy);
            if (k == 0 || k == 2)
                low[z] = c;
            else if (k == 1)
                n[z] = mix(low[z], c, wx);
            else
                n[z] = mix(n[z], mix(low[z], c, wx), grain_fade(fy));
        }
    }
}

// A colour pattern at the point q turned by angle o, which is not the luma pattern's turn.
CLVA_FUNC grain_lanes grain_colour_noise(grain_lanes o, grain_lanes posx, grain_lanes posy, float w, float h, float mx,
                                         float my, float t, float z, float unit)
{
    grain_lanes qx, qy, own[4];
    grain_coord_rot(posx, posy, o, w, h, mx, my, &qx, &qy);
    grain_perms(qx, qy, t, unit, own);
    return grain_noise(qx, qy, own, t, z, unit);
}

// The luma of the picture under each lane's texel of the run at x0 on row gy of a texture of
// `size`: the bilinear read of sampled_color, its columns mixed after the luma is taken (the same
// up to rounding). A run's lanes share one pair of picture rows and their taps fall on a short
// span of picture columns, so each column of the span is read and mixed once and handed to the
// lanes whose taps it is, instead of four reads and their index arithmetic per lane.
CLVA_FUNC grain_lanes grain_luma(CLVA_READ_IMAGE2D picture, int2 size, int x0, int gy)
{
    const int2 source = clva_image_size(picture);
    const float y = clva_resample_coord(gy, size.y, source.y) - 0.5f;
    const float fy = y - floorf(y);
    const int y0 = (int)floorf(y);
    const int y1 = y0 + 1;

    // clva_resample_coord of each lane, the lanes past the texture's edge held at its last texel.
    const grain_lanes i = fmin((float)x0 + GRAIN_LANE_INDEX, (float)(size.x - 1));
    grain_lanes x = i;
    if (size.x != source.x)
        x = size.x > 1 ? i / (float)(size.x - 1) * (float)(source.x - 1) : grain_v(0.5f * (float)(source.x - 1));
    x = (x + 0.5f) - 0.5f;
    const grain_lanes u = grain_floor(x);
    const grain_lanes fx = x - u;

    // Reads past an edge clamp to it, as the bilinear read's own do.
    grain_lanes left = grain_v(0.0f), right = grain_v(0.0f);
    const int last = (int)grain_last(u) + 1;
    for (int j = (int)grain_first(u); j <= last; ++j) {
        const float4 c = mix(clva_read_texel(picture, make_int2(j, y0)), clva_read_texel(picture, make_int2(j, y1)), fy);
        const grain_lanes l = grain_v(dot(to_float3(c), kIMP_Y_YUV_factor));
        const float fj = (float)j;
        left = grain_select(left, l, u == fj);
        right = grain_select(right, l, u + 1.0f == fj);
    }
    return mix(left, right, fx);
}

#ifdef CLVA_BUFFER_TEXTURES
// Lanes i to l of a run as four RGBA texels.
#define GRAIN_QUAD(R, G, B, A, i, j, k, l)                                                                    \
    (float16)(R.s##i, G.s##i, B.s##i, A.s##i, R.s##j, G.s##j, B.s##j, A.s##j, R.s##k, G.s##k, B.s##k, A.s##k, \
              R.s##l, G.s##l, B.s##l, A.s##l)

// A run of a buffer-kept texture that lies wholly inside it moves as four vectors of four texels,
// not texel by texel with a bounds and a format test each. These give false for any other run.
CLVA_FUNC bool grain_load_run(CLVA_READ_IMAGE2D texture, int x0, int y, grain_lanes* r, grain_lanes* g,
                              grain_lanes* b, grain_lanes* a)
{
    const struct clva_texture_header h = texture->h;
    if (x0 + GRAIN_SPAN > h.width || y >= h.height) return false;
    const int first = y * h.width + x0;
    float16 q[4];
    for (int k = 0; k < 4; ++k)
        q[k] = clva_texels4_load(&texture->h, first + 4 * k);
    *r = (float16)(q[0].s048c, q[1].s048c, q[2].s048c, q[3].s048c);
    *g = (float16)(q[0].s159d, q[1].s159d, q[2].s159d, q[3].s159d);
    *b = (float16)(q[0].s26ae, q[1].s26ae, q[2].s26ae, q[3].s26ae);
    *a = (float16)(q[0].s37bf, q[1].s37bf, q[2].s37bf, q[3].s37bf);
    return true;
}

CLVA_FUNC bool grain_store_run(CLVA_WRITE_IMAGE2D texture, int x0, int y, grain_lanes r, grain_lanes g,
                               grain_lanes b, grain_lanes a)
{
    const struct clva_texture_header h = texture->h;
    if (x0 + GRAIN_SPAN > h.width || y >= h.height) return false;
    const int first = y * h.width + x0;
    clva_texels4_store(&texture->h, first, GRAIN_QUAD(r, g, b, a, 0, 1, 2, 3));
    clva_texels4_store(&texture->h, first + 4, GRAIN_QUAD(r, g, b, a, 4, 5, 6, 7));
    clva_texels4_store(&texture->h, first + 8, GRAIN_QUAD(r, g, b, a, 8, 9, a, b));
    clva_texels4_store(&texture->h, first + 12, GRAIN_QUAD(r, g, b, a, c, d, e, f));
    return true;
}
#endif

// Writes the run's texels that lie inside the texture.
CLVA_FUNC void grain_write_run(CLVA_WRITE_IMAGE2D texture, int2 size, int x0, int y, grain_lanes r, grain_lanes g,
                               grain_lanes b, grain_lanes a)
{
#ifdef CLVA_BUFFER_TEXTURES
    if (grain_store_run(texture, x0, y, r, g, b, a)) return;
#endif
    float cr[GRAIN_SPAN], cg[GRAIN_SPAN], cb[GRAIN_SPAN], ca[GRAIN_SPAN];
    grain_store(r, cr);
    grain_store(g, cg);
    grain_store(b, cb);
    grain_store(a, ca);
    for (int k = 0; k < GRAIN_SPAN && x0 + k < size.x; ++k)
        write_image(texture, make_float4(cr[k], cg[k], cb[k], ca[k]), make_int2(x0 + k, y));
}

CLVA_KERNEL void kernel_film_grain_generator(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                             uint is_clustered, float cluster_size, float scale, uint colored,
                                             float color, float rotation, float timer)
{
    const int2 size = clva_image_size(outTexture);
    const int x0 = (int)get_global_id(0) * GRAIN_SPAN;
    const int gy = (int)get_global_id(1);
    if (x0 >= size.x || gy >= size.y) return;
    const grain_lanes L = grain_luma(inTexture, size, x0, gy);

    const float width = (float)size.x * scale;
    const float height = (float)size.y * scale;
    const grain_lanes posx = grain_div((float)x0 + GRAIN_LANE_INDEX, width);
    const grain_lanes posy = grain_v((float)gy / height);

    grain_lanes ox = grain_v(1.425f * rotation * scale);
    grain_lanes oy = grain_v(3.892f * rotation * scale);
    grain_lanes oz = grain_v(5.835f * rotation * scale);
    if (is_clustered != 0u) {
        ox = grain_snoise(timer, posx, posy) * rotation;
        oy = ox;
        oz = ox;
    }
    const float mx = width / cluster_size / scale;
    const float my = height / cluster_size / scale;
    const float unit = 1.0f / 256.0f / cluster_size;
    grain_lanes px, py, perm[4], perm_half[4];
    grain_coord_rot(posx, posy, ox, width, height, mx, my, &px, &py);
    // Both timers' hashes at once, and the half timer's noise with the timer's ones, for the same
    // reason the corners are unrolled: independent sines side by side.
    grain_perms(px, py, timer, unit, perm);
    grain_perms(px, py, timer / 2.0f, unit, perm_half);
    grain_lanes n_half;
    // The luma's noise and the green and blue noises on the timer's hashes. A colour noise shares
    // the luma's point and hashes when its turn is the same (always so for clustered grain); one
    // turned otherwise (unclustered grain only) is made again at its own point.
    grain_lanes n[3];
    if (colored != 0u) {
        grain_noise3(px, py, perm, timer, unit, n);
        n_half = grain_noise(px, py, perm_half, timer / 2.0f, 1.0f, unit);
        if (grain_any(oy != ox))
            n[1] = grain_colour_noise(oy, posx, posy, width, height, mx, my, timer, 1.0f, unit);
        if (grain_any(oz != ox))
            n[2] = grain_colour_noise(oz, posx, posy, width, height, mx, my, timer, 2.0f, unit);
    } else {
        n[0] = grain_noise(px, py, perm, timer, 0.0f, unit);
        n_half = grain_noise(px, py, perm_half, timer / 2.0f, 1.0f, unit);
    }
    // The luma blend of two noises, then the green and blue noises.
    const grain_lanes gr = n[0] + (n_half - n[0]) * L;
    grain_lanes gg = gr;
    grain_lanes gb = gr;
    if (colored != 0u) {
        gg = gr + (n[1] - gr) * color;
        gb = gr + (n[2] - gr) * color;
    }
    grain_write_run(outTexture, size, x0, gy, gr + 0.5f, gg + 0.5f, gb + 0.5f, grain_v(1.0f));
}

CLVA_FUNC grain_lanes grain_overlay(grain_lanes b, grain_lanes x)
{
    return clamp(grain_select(1.0f - 2.0f * (1.0f - b) * (1.0f - x), 2.0f * b * x, b <= 0.5f), 0.0f, 1.0f);
}

// A tone's weight of a luma: a Gaussian of width 0.2 around its centre (shadows 0, midtones 0.5,
// highlights 1).
CLVA_FUNC grain_lanes grain_tone(grain_lanes L, float centre)
{
    const grain_lanes d = (L - centre) / 0.2f;
    return grain_exp(-0.5f * d * d);
}

// One channel through the three tonal overlays; `lifted` is the channel's 0.8th power, a negative
// channel taken as 0 there, so no NaN reaches the result.
CLVA_FUNC grain_lanes grain_channel(grain_lanes v, grain_lanes G, grain_lanes shadows, grain_lanes midtones,
                                    grain_lanes highlights)
{
    // clva_pow_positive, lane by lane.
#ifdef CLVA_CUDA
    const grain_lanes lifted = powf(fmaxf(v, 0.0f), 0.8f);
#else
    const grain_lanes lifted = exp2(0.8f * log2(fmax(v, 0.0f)));
#endif
    v += (grain_overlay(lifted, G) - v) * shadows;
    v += (grain_overlay(v, G) - v) * midtones;
    v += (grain_overlay(v - 0.2f, G) - v) * highlights;
    return v;
}

// The grain texel under picture texel i of `size`, the picture spanning `extent` grain texels;
// a one-texel picture sits at the middle.
CLVA_FUNC grain_lanes grain_texel(grain_lanes i, int size, float extent)
{
    const grain_lanes u = size > 1 ? grain_div(i, (float)(size - 1)) : grain_v(0.5f);
    return grain_floor(u * fmaxf(extent - 1.0f, 0.0f) + 0.5f);
}

// The sum of the 3 x 3 grain texels around (qx, qy), mirrored at the edges; `inside` says the
// whole box lies inside the texture, where a buffer-kept one is read without the edge handling.
CLVA_FUNC float3 grain_box(CLVA_READ_IMAGE2D grain, int qx, int qy, bool inside)
{
    float3 sum = make_float3(0.0f, 0.0f, 0.0f);
#ifdef CLVA_BUFFER_TEXTURES
    if (inside) {
        const struct clva_texture_header h = grain->h;
        const bool half_texels = h.format == CLVA_TEXTURE_FLOAT16;
        for (int dy = -1; dy <= 1; ++dy) {
            const int row = (qy + dy) * h.width + qx;
            for (int dx = -1; dx <= 1; ++dx)
                sum += to_float3(clva_texel_load(&grain->h, half_texels, row + dx));
        }
        return sum;
    }
#endif
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            sum += to_float3(read_image(grain, make_int2(qx + dx, qy + dy)));
    return sum;
}

// A work item lays the grain over a run of GRAIN_SPAN texels of a row, as the generator makes
// them: the tonal arithmetic runs on all lanes at once, and only the reads of the grain are
// made texel by texel.
CLVA_KERNEL void kernel_film_grain_resampler(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                             CLVA_READ_IMAGE2D grainTexture, float scale, float amount, float shadows,
                                             float midtones, float highlights, float strength)
{
    const int2 size = clva_image_size(outTexture);
    const int x0 = (int)get_global_id(0) * GRAIN_SPAN;
    const int y = (int)get_global_id(1);
    if (x0 >= size.x || y >= size.y) return;
    // Lanes past the texture's edge are held at its last texel and not written.
    const grain_lanes i = fmin((float)x0 + GRAIN_LANE_INDEX, (float)(size.x - 1));

    grain_lanes r, g, b, a;
#ifdef CLVA_BUFFER_TEXTURES
    const int2 source = clva_image_size(inTexture);
    const bool same_size = source.x == size.x && source.y == size.y;
    if (!same_size || !grain_load_run(inTexture, x0, y, &r, &g, &b, &a))
#endif
    {
        float cr[GRAIN_SPAN], cg[GRAIN_SPAN], cb[GRAIN_SPAN], ca[GRAIN_SPAN];
        for (int k = 0; k < GRAIN_SPAN; ++k) {
            const float4 c = sampled_color(inTexture, size, make_int2(min(x0 + k, size.x - 1), y));
            cr[k] = c.x;
            cg[k] = c.y;
            cb[k] = c.z;
            ca[k] = c.w;
        }
        r = grain_load(cr);
        g = grain_load(cg);
        b = grain_load(cb);
        a = grain_load(ca);
    }

    // The grain texel nearest each texel's centre, mapped as the generator sampled the picture:
    // first and last centres onto the first and last centres of the grain's first 1 / scale.
    const int2 grain_size = clva_image_size(grainTexture);
    float qx[GRAIN_SPAN];
    grain_store(grain_texel(i, size.x, (float)grain_size.x / scale), qx);
    const int qy = (int)grain_first(grain_texel(grain_v((float)y), size.y, (float)grain_size.y / scale));
    const bool inside = qx[0] >= 1.0f && qx[GRAIN_SPAN - 1] <= (float)(grain_size.x - 2) && qy >= 1
        && qy <= grain_size.y - 2;
    float sr[GRAIN_SPAN], sg[GRAIN_SPAN], sb[GRAIN_SPAN];
    for (int k = 0; k < GRAIN_SPAN; ++k) {
        const float3 sum = grain_box(grainTexture, (int)qx[k], qy, inside);
        sr[k] = sum.x;
        sg[k] = sum.y;
        sb[k] = sum.z;
    }

    const float3 luma = kIMP_Y_YUV_factor;
    const grain_lanes L = r * luma.x + g * luma.y + b * luma.z;
    const grain_lanes ws = shadows * amount * grain_tone(L, 0.0f) * 2.0f;
    const grain_lanes wm = midtones * amount * grain_tone(L, 0.5f);
    const grain_lanes wh = highlights * amount * grain_tone(L, 1.0f) * 2.0f;
    // A proxy's grain is the full frame's averaged over the texels one of its own covers: weaker
    // about mid grey. A strength of 1 takes no step, so the grain keeps its bits.
    grain_lanes gr = grain_load(sr) / 9.0f, gg = grain_load(sg) / 9.0f, gb = grain_load(sb) / 9.0f;
    if (strength != 1.0f) {
        const float lift = 0.5f * (1.0f - strength);
        gr = grain_fma(gr, grain_v(strength), grain_v(lift));
        gg = grain_fma(gg, grain_v(strength), grain_v(lift));
        gb = grain_fma(gb, grain_v(strength), grain_v(lift));
    }
    const grain_lanes xr = grain_channel(r, gr, ws, wm, wh);
    const grain_lanes xg = grain_channel(g, gg, ws, wm, wh);
    const grain_lanes xb = grain_channel(b, gb, ws, wm, wh);

    // Normal "over" at opacity one half: the opacity applies once, unlike the library blend whose
    // mix by opacity would apply it a second time.
    const float opacity = 0.5f;
    const grain_lanes alpha = opacity + a * (1.0f - opacity);
    const grain_lanes d = grain_select(grain_v(1.0f), alpha, alpha > 0.0f);
    const grain_lanes keep = a * (1.0f - opacity);
    grain_write_run(outTexture, size, x0, y, clamp((xr * opacity + r * keep) / d, 0.0f, 1.0f),
                    clamp((xg * opacity + g * keep) / d, 0.0f, 1.0f), clamp((xb * opacity + b * keep) / d, 0.0f, 1.0f),
                    clamp(alpha, 0.0f, 1.0f));
}

#ifndef CLVA_CUDA
#pragma clang diagnostic pop
#endif

#endif
