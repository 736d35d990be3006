#ifndef CELLUVIA_GPU_KERNELS_LIBRARY_H
#define CELLUVIA_GPU_KERNELS_LIBRARY_H
// Device-code library shared by every kernel of the system: texel addressing, reads and writes,
// resampling, constants, hashing and small math overloads.

#include "Portability.h"
#include "Enums.h"

// ---------------------------------------------------------------- records

typedef struct { int gid; int size; } Texel1d;
typedef struct { int2 gid; int2 size; } Texel2d;
typedef struct { int3 gid; int3 size; } Texel3d;

// Nine floats in row order: the 36 bytes that the encoders pass for a 3 x 3 matrix. CUDA's float3
// is 12 bytes, so there the rows alias the floats too; OpenCL's is 16, so portable code reads rows
// with float3x3_row.
typedef union {
    struct { float m11, m12, m13, m21, m22, m23, m31, m32, m33; };
    float entries[9];
    float entries2[3][3];
#ifdef CLVA_CUDA
    struct { float3 s1, s2, s3; };
    float3 v[3];
#endif
} float3x3;

// ---------------------------------------------------------------- constants

#define kIMP_Std_Gamma 2.2f
#define kIMP_RGB2SRGB_Gamma 2.4f
#define kIMP_Cielab_X 95.047f
#define kIMP_Cielab_Y 100.000f
#define kIMP_Cielab_Z 108.883f
#define kIMP_COLOR_TEMP 5000.0f
#define kIMP_COLOR_TINT 0.0f
#define kIMP_Y_YUV_factor make_float3(0.2125f, 0.7154f, 0.0721f)
#define kIMP_Y_YCbCr_factor make_float3(0.299f, 0.587f, 0.114f)
#define kIMP_Y_mean_factor make_float3(0.3333f, 0.3333f, 0.3333f)
#define kIMP_HSV_K0 make_float4(0.0f, -1.0f / 3.0f, 2.0f / 3.0f, -1.0f)
#define kIMP_HSV_K1 make_float4(0.0f, -1.0f / 3.0f, 2.0f / 3.0f, -1.0f)
#define kIMP_Reds make_float4(315.0f, 345.0f, 15.0f, 45.0f)
#define kIMP_Yellows make_float4(15.0f, 45.0f, 75.0f, 105.0f)
#define kIMP_Greens make_float4(75.0f, 105.0f, 135.0f, 165.0f)
#define kIMP_Cyans make_float4(135.0f, 165.0f, 195.0f, 225.0f)
#define kIMP_Blues make_float4(195.0f, 225.0f, 255.0f, 285.0f)
#define kIMP_Magentas make_float4(255.0f, 285.0f, 315.0f, 345.0f)

#define ieeeMantissa 0x007FFFFFu
#define ieeeOne 0x3F800000u

// ---------------------------------------------------------------- conversions

CLVA_FUNC float2 to_float2(float v) { return make_float2(v, v); }
CLVA_FUNC float3 to_float3(float v) { return make_float3(v, v, v); }
CLVA_FUNC float4 to_float4(float v) { return make_float4(v, v, v, v); }
CLVA_FUNC float2 to_float2(int2 v) { return make_float2((float)v.x, (float)v.y); }
CLVA_FUNC float3 to_float3(int3 v) { return make_float3((float)v.x, (float)v.y, (float)v.z); }
CLVA_FUNC float4 to_float4(int4 v) { return make_float4((float)v.x, (float)v.y, (float)v.z, (float)v.w); }
CLVA_FUNC float2 to_float2(uint2 v) { return make_float2((float)v.x, (float)v.y); }
CLVA_FUNC float3 to_float3(uint3 v) { return make_float3((float)v.x, (float)v.y, (float)v.z); }
CLVA_FUNC float4 to_float4(uint4 v) { return make_float4((float)v.x, (float)v.y, (float)v.z, (float)v.w); }
CLVA_FUNC float3 to_float3(float4 v) { return make_float3(v.x, v.y, v.z); }
CLVA_FUNC float4 to_float4(float3 v, float w) { return make_float4(v.x, v.y, v.z, w); }
CLVA_FUNC int2 to_int2(int v) { return make_int2(v, v); }
CLVA_FUNC int3 to_int3(int v) { return make_int3(v, v, v); }
CLVA_FUNC int4 to_int4(int v) { return make_int4(v, v, v, v); }
CLVA_FUNC int2 to_int2(float2 v) { return make_int2((int)v.x, (int)v.y); }
CLVA_FUNC int3 to_int3(float3 v) { return make_int3((int)v.x, (int)v.y, (int)v.z); }
CLVA_FUNC int4 to_int4(float4 v) { return make_int4((int)v.x, (int)v.y, (int)v.z, (int)v.w); }
CLVA_FUNC uint2 to_uint2(uint v) { return make_uint2(v, v); }
CLVA_FUNC uint3 to_uint3(uint v) { return make_uint3(v, v, v); }
CLVA_FUNC uint4 to_uint4(uint v) { return make_uint4(v, v, v, v); }
CLVA_FUNC uint2 to_uint2(float2 v) { return make_uint2((uint)v.x, (uint)v.y); }
CLVA_FUNC uint3 to_uint3(float3 v) { return make_uint3((uint)v.x, (uint)v.y, (uint)v.z); }
CLVA_FUNC uint4 to_uint4(float4 v) { return make_uint4((uint)v.x, (uint)v.y, (uint)v.z, (uint)v.w); }

// ---------------------------------------------------------------- texel addressing

CLVA_FUNC Texel1d make_texel1d(int size)
{
    Texel1d t;
    t.gid = (int)get_global_id(0);
    t.size = size;
    return t;
}
CLVA_FUNC Texel2d make_texel2d(int2 size)
{
    Texel2d t;
    t.gid = make_int2((int)get_global_id(0), (int)get_global_id(1));
    t.size = size;
    return t;
}
CLVA_FUNC Texel3d make_texel3d(int3 size)
{
    Texel3d t;
    t.gid = make_int3((int)get_global_id(0), (int)get_global_id(1), (int)get_global_id(2));
    t.size = size;
    return t;
}

CLVA_FUNC bool get_texel_boundary(Texel1d t) { return t.gid < t.size; }
CLVA_FUNC bool get_texel_boundary(Texel2d t) { return t.gid.x < t.size.x && t.gid.y < t.size.y; }
CLVA_FUNC bool get_texel_boundary(Texel3d t)
{
    return t.gid.x < t.size.x && t.gid.y < t.size.y && t.gid.z < t.size.z;
}

// A one-texel extent has a single centre: it maps to 0 instead of dividing by zero.
CLVA_FUNC float clva_texel_coord(int gid, int size) { return size > 1 ? (float)gid / (float)(size - 1) : 0.0f; }

CLVA_FUNC float get_texel_coords(Texel1d t) { return clva_texel_coord(t.gid, t.size); }
CLVA_FUNC float2 get_texel_coords(Texel2d t)
{
    return make_float2(clva_texel_coord(t.gid.x, t.size.x), clva_texel_coord(t.gid.y, t.size.y));
}
CLVA_FUNC float3 get_texel_coords(Texel3d t)
{
    return make_float3(clva_texel_coord(t.gid.x, t.size.x), clva_texel_coord(t.gid.y, t.size.y),
                       clva_texel_coord(t.gid.z, t.size.z));
}

// ---------------------------------------------------------------- reads and writes

CLVA_FUNC int clva_mirror(int c, int n)
{
    if (c < 0) c = -c;
    if (c >= n) c = 2 * n - c - 1;
    return clamp(c, 0, n - 1);
}

CLVA_FUNC float4 read_image(CLVA_READ_IMAGE1D image, int x) { return clva_read_texel(image, x); }
CLVA_FUNC float4 read_image(CLVA_READ_IMAGE2D image, int2 p)
{
    int2 size = clva_image_size(image);
    return clva_read_texel(image, make_int2(clva_mirror(p.x, size.x), clva_mirror(p.y, size.y)));
}
CLVA_FUNC float4 read_image(CLVA_READ_IMAGE3D image, int3 p) { return clva_read_texel(image, p); }

CLVA_FUNC float4 read_image(CLVA_READ_IMAGE1D image, float x) { return clva_read_normalized(image, x); }
CLVA_FUNC float4 read_image(CLVA_READ_IMAGE2D image, float2 p) { return clva_read_normalized(image, p); }
CLVA_FUNC float4 read_image(CLVA_READ_IMAGE3D image, float3 p) { return clva_read_normalized(image, p); }
CLVA_FUNC float4 read_image(CLVA_READ_IMAGE3D image, float4 p)
{
    return clva_read_normalized(image, make_float3(p.x, p.y, p.z));
}
// Per-channel curve lookup: red, green and blue each at their own coordinate; w passes through.
CLVA_FUNC float4 read_image(CLVA_READ_IMAGE1D image, float4 p)
{
    return make_float4(clva_read_normalized(image, p.x).x, clva_read_normalized(image, p.y).y,
                       clva_read_normalized(image, p.z).z, p.w);
}

CLVA_FUNC void write_image(CLVA_WRITE_IMAGE1D image, float4 color, int x) { clva_write_texel(image, color, x); }
CLVA_FUNC void write_image(CLVA_WRITE_IMAGE2D image, float4 color, int2 p) { clva_write_texel(image, color, p); }
CLVA_FUNC void write_image(CLVA_WRITE_IMAGE3D image, float4 color, int3 p) { clva_write_texel(image, color, p); }
CLVA_FUNC void write_image(CLVA_WRITE_IMAGE1D image, float4 color, Texel1d t) { clva_write_texel(image, color, t.gid); }
CLVA_FUNC void write_image(CLVA_WRITE_IMAGE2D image, float4 color, Texel2d t) { clva_write_texel(image, color, t.gid); }
CLVA_FUNC void write_image(CLVA_WRITE_IMAGE3D image, float4 color, Texel3d t) { clva_write_texel(image, color, t.gid); }

// ---------------------------------------------------------------- math overloads

CLVA_FUNC float fracf(float v) { return v - floorf(v); }
CLVA_FUNC float2 fracf(float2 v) { return v - floor(v); }
CLVA_FUNC float3 fracf(float3 v) { return v - floor(v); }
CLVA_FUNC float4 fracf(float4 v) { return v - floor(v); }
#ifndef CLVA_OPENCL
CLVA_FUNC float fract(float v) { return v - floorf(v); }
#endif
CLVA_FUNC float2 fract(float2 v) { return v - floor(v); }
CLVA_FUNC float3 fract(float3 v) { return v - floor(v); }
CLVA_FUNC float4 fract(float4 v) { return v - floor(v); }

CLVA_FUNC float2 fminf(float2 a, float2 b) { return fmin(a, b); }
CLVA_FUNC float3 fminf(float3 a, float3 b) { return fmin(a, b); }
CLVA_FUNC float4 fminf(float4 a, float4 b) { return fmin(a, b); }
CLVA_FUNC float2 fmaxf(float2 a, float2 b) { return fmax(a, b); }
CLVA_FUNC float3 fmaxf(float3 a, float3 b) { return fmax(a, b); }
CLVA_FUNC float4 fmaxf(float4 a, float4 b) { return fmax(a, b); }
CLVA_FUNC float2 floorf(float2 v) { return floor(v); }
CLVA_FUNC float3 floorf(float3 v) { return floor(v); }
CLVA_FUNC float4 floorf(float4 v) { return floor(v); }
CLVA_FUNC float2 fmodf(float2 a, float2 b) { return fmod(a, b); }
CLVA_FUNC float3 fmodf(float3 a, float3 b) { return fmod(a, b); }
CLVA_FUNC float4 fmodf(float4 a, float4 b) { return fmod(a, b); }
CLVA_FUNC float2 powf(float2 a, float2 b) { return pow(a, b); }
CLVA_FUNC float3 powf(float3 a, float3 b) { return pow(a, b); }
CLVA_FUNC float4 powf(float4 a, float4 b) { return pow(a, b); }
CLVA_FUNC float2 powf(float2 a, float b) { return pow(a, make_float2(b, b)); }
CLVA_FUNC float3 powf(float3 a, float b) { return pow(a, make_float3(b, b, b)); }
CLVA_FUNC float4 powf(float4 a, float b) { return pow(a, make_float4(b, b, b, b)); }
CLVA_FUNC float2 log2f(float2 v) { return log2(v); }
CLVA_FUNC float3 log2f(float3 v) { return log2(v); }
CLVA_FUNC float4 log2f(float4 v) { return log2(v); }
CLVA_FUNC float2 log10f(float2 v) { return log10(v); }
CLVA_FUNC float3 log10f(float3 v) { return log10(v); }
CLVA_FUNC float4 log10f(float4 v) { return log10(v); }
CLVA_FUNC float lerp(float a, float b, float t) { return a + t * (b - a); }
CLVA_FUNC float2 lerp(float2 a, float2 b, float t) { return a + t * (b - a); }
CLVA_FUNC float3 lerp(float3 a, float3 b, float t) { return a + t * (b - a); }
CLVA_FUNC float4 lerp(float4 a, float4 b, float t) { return a + t * (b - a); }
CLVA_FUNC float2 abs(float2 v) { return fabs(v); }
CLVA_FUNC float3 abs(float3 v) { return fabs(v); }
CLVA_FUNC float4 abs(float4 v) { return fabs(v); }
CLVA_FUNC float3 reflect(float3 i, float3 n) { return i - 2.0f * n * dot(n, i); }
CLVA_FUNC float max_component(float3 v) { return fmaxf(v.x, fmaxf(v.y, v.z)); }

// a^b for a base the caller keeps at or above 0. On CPU OpenCL devices (PoCL) the library's pow is
// about ten times slower than exp2 and log2; this form stays within 1e-6 of it, relatively, and
// gives 0 for a base of 0. CUDA keeps powf.
CLVA_FUNC float clva_pow_positive(float a, float b)
{
#ifdef CLVA_CUDA
    return powf(a, b);
#else
    return exp2(b * log2(a));
#endif
}

// Three powers at once: on CPU OpenCL devices one vector exp2 and log2 cost about as much as one.
CLVA_FUNC float3 clva_pow_positive(float3 a, float b)
{
#ifdef CLVA_CUDA
    return make_float3(powf(a.x, b), powf(a.y, b), powf(a.z, b));
#else
    return exp2(b * log2(a));
#endif
}

CLVA_FUNC float lum(float3 c) { return dot(c, kIMP_Y_YCbCr_factor); }

CLVA_FUNC float3 float3x3_row(float3x3 m, int row)
{
    return make_float3(m.entries2[row][0], m.entries2[row][1], m.entries2[row][2]);
}
CLVA_FUNC float3x3 make_float3x3(float3 s1, float3 s2, float3 s3)
{
    float3x3 m;
    m.m11 = s1.x; m.m12 = s1.y; m.m13 = s1.z;
    m.m21 = s2.x; m.m22 = s2.y; m.m23 = s2.z;
    m.m31 = s3.x; m.m32 = s3.y; m.m33 = s3.z;
    return m;
}
CLVA_FUNC float3 matrix_mul(float3x3 m, float3 v)
{
    return make_float3(dot(float3x3_row(m, 0), v), dot(float3x3_row(m, 1), v), dot(float3x3_row(m, 2), v));
}

// ---------------------------------------------------------------- hashing

// The steps of the hash, on one value or on every lane of a vector of them.
#define CLVA_HASH_STEPS(x) \
    do {                   \
        x += (x << 10u);   \
        x ^= (x >> 6u);    \
        x += (x << 3u);    \
        x ^= (x >> 11u);   \
        x += (x << 15u);   \
    } while (0)

CLVA_FUNC uint hash(uint x)
{
    CLVA_HASH_STEPS(x);
    return x;
}
CLVA_FUNC uint hash(uint2 v) { return hash(v.x ^ hash(v.y)); }
CLVA_FUNC uint hash(uint3 v) { return hash(v.x ^ hash(v.y) ^ hash(v.z)); }
CLVA_FUNC uint hash(uint4 v) { return hash(v.x ^ hash(v.y) ^ hash(v.z) ^ hash(v.w)); }

CLVA_FUNC float float_construct(uint m)
{
    m &= ieeeMantissa;
    m |= ieeeOne;
    return clva_uint_as_float(m) - 1.0f;
}

CLVA_FUNC float random(float v) { return float_construct(hash(clva_float_as_uint(v))); }
CLVA_FUNC float random(float2 v)
{
    return float_construct(hash(make_uint2(clva_float_as_uint(v.x), clva_float_as_uint(v.y))));
}
CLVA_FUNC float random(float3 v)
{
    return float_construct(
        hash(make_uint3(clva_float_as_uint(v.x), clva_float_as_uint(v.y), clva_float_as_uint(v.z))));
}
CLVA_FUNC float random(float4 v)
{
    return float_construct(hash(make_uint4(clva_float_as_uint(v.x), clva_float_as_uint(v.y),
                                           clva_float_as_uint(v.z), clva_float_as_uint(v.w))));
}

// ---------------------------------------------------------------- resampling

// The filters below take positions in texel units with texel i's centre at i + 0.5, and read
// their footprint clamped to the edge, as a linear sampler does.
CLVA_FUNC float4 clva_read_clamped(CLVA_READ_IMAGE2D image, int2 size, int x, int y)
{
    return clva_read_texel(image, make_int2(clamp(x, 0, size.x - 1), clamp(y, 0, size.y - 1)));
}

CLVA_FUNC float4 tex2D_bilinear(CLVA_READ_IMAGE2D source, float x, float y)
{
    int2 size = clva_image_size(source);
    x -= 0.5f;
    y -= 0.5f;
    float px = floorf(x);
    float py = floorf(y);
    float fx = x - px;
    float fy = y - py;
    int u = (int)px;
    int v = (int)py;
    float4 c00 = clva_read_clamped(source, size, u, v);
    float4 c10 = clva_read_clamped(source, size, u + 1, v);
    float4 c01 = clva_read_clamped(source, size, u, v + 1);
    float4 c11 = clva_read_clamped(source, size, u + 1, v + 1);
    return mix(mix(c00, c10, fx), mix(c01, c11, fx), fy);
}

CLVA_FUNC float w0(float a) { return (1.0f / 6.0f) * (a * (a * (-a + 3.0f) - 3.0f) + 1.0f); }
CLVA_FUNC float w1(float a) { return (1.0f / 6.0f) * (a * a * (3.0f * a - 6.0f) + 4.0f); }
CLVA_FUNC float w2(float a) { return (1.0f / 6.0f) * (a * (a * (-3.0f * a + 3.0f) + 3.0f) + 1.0f); }
CLVA_FUNC float w3(float a) { return (1.0f / 6.0f) * (a * a * a); }

CLVA_FUNC float4 cubicFilter(float x, float4 c0, float4 c1, float4 c2, float4 c3)
{
    return c0 * w0(x) + c1 * w1(x) + c2 * w2(x) + c3 * w3(x);
}
CLVA_FUNC float cubicFilter(float x, float c0, float c1, float c2, float c3)
{
    return c0 * w0(x) + c1 * w1(x) + c2 * w2(x) + c3 * w3(x);
}

CLVA_FUNC float4 tex2D_bicubic(CLVA_READ_IMAGE2D source, float x, float y)
{
    int2 size = clva_image_size(source);
    x -= 0.5f;
    y -= 0.5f;
    float px = floorf(x);
    float py = floorf(y);
    float fx = x - px;
    float fy = y - py;
    int u = (int)px;
    int v = (int)py;
    float4 rows[4];
    for (int j = 0; j < 4; ++j) {
        int yy = v - 1 + j;
        rows[j] = cubicFilter(fx, clva_read_clamped(source, size, u - 1, yy), clva_read_clamped(source, size, u, yy),
                              clva_read_clamped(source, size, u + 1, yy), clva_read_clamped(source, size, u + 2, yy));
    }
    return cubicFilter(fy, rows[0], rows[1], rows[2], rows[3]);
}

// The mean of the 3 x 3 texels around the texel that holds the position. Clamped like the other
// filters: the plain integer read mirrors the two edges unlike each other, which would tilt the
// first and last rows and columns.
CLVA_FUNC float4 tex2D_box_average(CLVA_READ_IMAGE2D source, float x, float y)
{
    int2 size = clva_image_size(source);
    int u = (int)floorf(x);
    int v = (int)floorf(y);
    float3 sum = make_float3(0.0f, 0.0f, 0.0f);
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            sum += to_float3(clva_read_clamped(source, size, u + i, v + j));
    return to_float4(sum * (1.0f / 9.0f), 1.0f);
}

// Where destination texel i's centre falls in the source, in the filters' units: the first and last
// centres land on the source's first and last centres, so equal sizes map every centre onto
// itself and nothing shifts. A one-texel extent has a single centre: the source's middle.
CLVA_FUNC float clva_resample_coord(int i, int destination, int source)
{
    float centre = (float)i;
    if (destination != source)
        centre = destination > 1 ? (float)i / (float)(destination - 1) * (float)(source - 1)
                                 : 0.5f * (float)(source - 1);
    return centre + 0.5f;
}

CLVA_FUNC float2 clva_resample_position(int2 source_size, int2 destination_size, int2 gid)
{
    return make_float2(clva_resample_coord(gid.x, destination_size.x, source_size.x),
                       clva_resample_coord(gid.y, destination_size.y, source_size.y));
}

// Equal sizes read the texel itself: the kernels pass a texel of the destination, which the
// source's extent then holds, so the mirror of read_image would give it back anyway.
CLVA_FUNC float4 sampled_color(CLVA_READ_IMAGE2D source, int2 destination_size, int2 gid)
{
    int2 size = clva_image_size(source);
    if (size.x == destination_size.x && size.y == destination_size.y) return clva_read_texel(source, gid);
    float2 p = clva_resample_position(size, destination_size, gid);
    return tex2D_bilinear(source, p.x, p.y);
}
CLVA_FUNC float4 bicubic_sampled_color(CLVA_READ_IMAGE2D source, int2 destination_size, int2 gid)
{
    int2 size = clva_image_size(source);
    if (size.x == destination_size.x && size.y == destination_size.y) return read_image(source, gid);
    float2 p = clva_resample_position(size, destination_size, gid);
    return tex2D_bicubic(source, p.x, p.y);
}
CLVA_FUNC float4 box_average_sampled_color(CLVA_READ_IMAGE2D source, int2 destination_size, int2 gid)
{
    int2 size = clva_image_size(source);
    if (size.x == destination_size.x && size.y == destination_size.y) return read_image(source, gid);
    float2 p = clva_resample_position(size, destination_size, gid);
    return tex2D_box_average(source, p.x, p.y);
}

// Single channels of linear float buffers.
CLVA_FUNC float read_channel(CLVA_GLOBAL const float* buffer, int width, int height, int index)
{
    return (index < 0 || index >= width * height) ? 0.0f : buffer[index];
}
CLVA_FUNC float read_channel(CLVA_GLOBAL const float* buffer, int width, int height, int x, int y)
{
    return read_channel(buffer, width, height, y * width + x);
}

// Reads past an edge repeat the edge texel: a zero there would darken the border rows and a plain
// linear index would wrap into the neighbouring row.
CLVA_FUNC float channel_bilinear(CLVA_GLOBAL const float* buffer, int width, int height, float x, float y)
{
    x -= 0.5f;
    y -= 0.5f;
    float px = floorf(x);
    float py = floorf(y);
    float fx = x - px;
    float fy = y - py;
    int u = clamp((int)px, 0, width - 1);
    int v = clamp((int)py, 0, height - 1);
    int u1 = clamp((int)px + 1, 0, width - 1);
    int v1 = clamp((int)py + 1, 0, height - 1);
    float c00 = read_channel(buffer, width, height, u, v);
    float c10 = read_channel(buffer, width, height, u1, v);
    float c01 = read_channel(buffer, width, height, u, v1);
    float c11 = read_channel(buffer, width, height, u1, v1);
    return mix(mix(c00, c10, fx), mix(c01, c11, fx), fy);
}

CLVA_FUNC float channel_bicubic(CLVA_GLOBAL const float* buffer, int width, int height, float x, float y)
{
    x -= 0.5f;
    y -= 0.5f;
    float px = floorf(x);
    float py = floorf(y);
    float fx = x - px;
    float fy = y - py;
    int u = (int)px;
    int v = (int)py;
    float rows[4];
    for (int j = 0; j < 4; ++j) {
        int yy = clamp(v - 1 + j, 0, height - 1);
        rows[j] = cubicFilter(fx, read_channel(buffer, width, height, clamp(u - 1, 0, width - 1), yy),
                              read_channel(buffer, width, height, clamp(u, 0, width - 1), yy),
                              read_channel(buffer, width, height, clamp(u + 1, 0, width - 1), yy),
                              read_channel(buffer, width, height, clamp(u + 2, 0, width - 1), yy));
    }
    return cubicFilter(fy, rows[0], rows[1], rows[2], rows[3]);
}

#endif
