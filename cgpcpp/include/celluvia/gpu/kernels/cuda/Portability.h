/*
 * Maps the shared device code onto CUDA. It supplies the kernel and helper qualifiers and a
 * by-value struct view of each host texture object. It also builds the OpenCL work-item functions
 * from block and thread indices and adds vector operators, math overloads, and texel reads and
 * writes. Integer-coordinate access goes through the surface object with byte offsets per element
 * type, and normalised reads go through the texture object. The structs must keep the host layout
 * byte for byte, which the static assertions check for 8-byte pointers and size_t.
 */
#ifndef CELLUVIA_GPU_KERNELS_CUDA_PORTABILITY_H
#define CELLUVIA_GPU_KERNELS_CUDA_PORTABILITY_H
// CUDA form of the portability layer: the OpenCL built-ins that shared device code uses, written
// for CUDA, and device views of the texture objects that the CUDA back end passes by value.

#include <cuda_runtime.h>
#include <cuda_fp16.h>
#include <stddef.h>
#include <stdint.h>

// Lets shared code test for the CUDA build.
#define CLVA_CUDA 1
#define CLVA_KERNEL extern "C" __global__
// static gives every including translation unit its own copy, so the many overloads below do not
// clash at link time.
#define CLVA_FUNC static __device__ __forceinline__
#define CLVA_CONSTANT static __constant__ const
#define CLVA_GLOBAL

// The bytes of the back end's texture objects (a table pointer first), read by value. The field
// order and widths are shared with the host classes of the CUDA back end.
struct clva_image1d {
    // Not read by the device code here; it only keeps the following offsets equal to the host
    // object's.
    const void* vtable;
    cudaTextureObject_t texture;
    cudaSurfaceObject_t surface;
    size_t width;
    bool normalized;
    void* mem;
    unsigned char label[32];
};

struct clva_image2d {
    const void* vtable;
    cudaTextureObject_t texture_normalized;
    cudaSurfaceObject_t surface;
    size_t width;
    size_t height;
    bool normalized;
    // When set, texels are four halves, and both reads and writes take the half path before
    // element_size is consulted.
    bool half_float;
    // Bytes per texel, used to pick uchar4, ushort4 or float4 access; any size other than the
    // first two is treated as float4.
    size_t element_size;
    void* mem;
    unsigned char label[32];
};

struct clva_image3d {
    const void* vtable;
    cudaTextureObject_t texture;
    cudaSurfaceObject_t surface;
    size_t width;
    size_t height;
    size_t depth;
    bool normalized;
    void* mem;
    unsigned char label[32];
};

// The 1D view is 8 + 8 + 8 + 8 bytes, then the bool padded to 8, then mem 8 and label 32, for 80
// in all.
static_assert(sizeof(clva_image1d) == 80, "texture1d layout");
// In the 2D view the two bools at 40 and 41 are padded to 48, element_size sits at 48, mem at 56,
// and the label fills 64..95; any change in the host classes must change these numbers too.
static_assert(offsetof(clva_image2d, element_size) == 48 && sizeof(clva_image2d) == 96, "texture2d layout");
// In the 3D view depth ends at 48, the bool is padded out to mem at 56, and the label ends the
// struct at 96.
static_assert(offsetof(clva_image3d, mem) == 56 && sizeof(clva_image3d) == 96, "texture3d layout");

// Read and write parameters share one struct type, so the compiler does not check the direction of
// access.
#define CLVA_READ_IMAGE1D clva_image1d
#define CLVA_READ_IMAGE2D clva_image2d
#define CLVA_READ_IMAGE3D clva_image3d
#define CLVA_WRITE_IMAGE1D clva_image1d
#define CLVA_WRITE_IMAGE2D clva_image2d
#define CLVA_WRITE_IMAGE3D clva_image3d

// Work-item ids as OpenCL names them.
CLVA_FUNC size_t get_global_id(int axis)
{
    // The global id is block index times block size plus thread index, widened to size_t before
    // the product so it cannot overflow 32 bits.
    if (axis == 0) return (size_t)blockIdx.x * blockDim.x + threadIdx.x;
    if (axis == 1) return (size_t)blockIdx.y * blockDim.y + threadIdx.y;
    // Any axis other than 0 or 1 reads z.
    return (size_t)blockIdx.z * blockDim.z + threadIdx.z;
}
CLVA_FUNC size_t get_local_id(int axis) { return axis == 0 ? threadIdx.x : axis == 1 ? threadIdx.y : threadIdx.z; }
CLVA_FUNC size_t get_global_size(int axis)
{
    // The total of launched threads on the axis; a grid rounded up to whole blocks can exceed the
    // image, which is why the kernels check texel bounds.
    if (axis == 0) return (size_t)gridDim.x * blockDim.x;
    if (axis == 1) return (size_t)gridDim.y * blockDim.y;
    return (size_t)gridDim.z * blockDim.z;
}

// Bit reinterpretation, not numeric conversion: 1.0f becomes 0x3F800000.
#define clva_float_as_uint(v) __float_as_uint(v)
#define clva_uint_as_float(v) __uint_as_float(v)

// Component-wise operators and the OpenCL math names on vectors.
#define CLVA_VEC_BINOP2(T, OP) \
    CLVA_FUNC T##2 operator OP(T##2 a, T##2 b) { return make_##T##2(a.x OP b.x, a.y OP b.y); } \
    CLVA_FUNC T##2 operator OP(T##2 a, T b) { return make_##T##2(a.x OP b, a.y OP b); } \
    CLVA_FUNC T##2 operator OP(T a, T##2 b) { return make_##T##2(a OP b.x, a OP b.y); }
// Each operator comes in vector-vector, vector-scalar and scalar-vector forms, so mixed
// expressions such as 1.0f - v and v * 0.5f compile as they do in OpenCL.
#define CLVA_VEC_BINOP3(T, OP) \
    CLVA_FUNC T##3 operator OP(T##3 a, T##3 b) { return make_##T##3(a.x OP b.x, a.y OP b.y, a.z OP b.z); } \
    CLVA_FUNC T##3 operator OP(T##3 a, T b) { return make_##T##3(a.x OP b, a.y OP b, a.z OP b); } \
    CLVA_FUNC T##3 operator OP(T a, T##3 b) { return make_##T##3(a OP b.x, a OP b.y, a OP b.z); }
#define CLVA_VEC_BINOP4(T, OP) \
    CLVA_FUNC T##4 operator OP(T##4 a, T##4 b) { return make_##T##4(a.x OP b.x, a.y OP b.y, a.z OP b.z, a.w OP b.w); } \
    CLVA_FUNC T##4 operator OP(T##4 a, T b) { return make_##T##4(a.x OP b, a.y OP b, a.z OP b, a.w OP b); } \
    CLVA_FUNC T##4 operator OP(T a, T##4 b) { return make_##T##4(a OP b.x, a OP b.y, a OP b.z, a OP b.w); }
// Compound assignment only takes a vector on the right.
#define CLVA_VEC_ASSIGN(V, OP) \
    CLVA_FUNC V& operator OP##=(V& a, V b) { a = a OP b; return a; }
#define CLVA_VEC_OPS(T) \
    CLVA_VEC_BINOP2(T, +) CLVA_VEC_BINOP2(T, -) CLVA_VEC_BINOP2(T, *) CLVA_VEC_BINOP2(T, /) \
    CLVA_VEC_BINOP3(T, +) CLVA_VEC_BINOP3(T, -) CLVA_VEC_BINOP3(T, *) CLVA_VEC_BINOP3(T, /) \
    CLVA_VEC_BINOP4(T, +) CLVA_VEC_BINOP4(T, -) CLVA_VEC_BINOP4(T, *) CLVA_VEC_BINOP4(T, /) \
    CLVA_VEC_ASSIGN(T##2, +) CLVA_VEC_ASSIGN(T##2, -) CLVA_VEC_ASSIGN(T##2, *) CLVA_VEC_ASSIGN(T##2, /) \
    CLVA_VEC_ASSIGN(T##3, +) CLVA_VEC_ASSIGN(T##3, -) CLVA_VEC_ASSIGN(T##3, *) CLVA_VEC_ASSIGN(T##3, /) \
    CLVA_VEC_ASSIGN(T##4, +) CLVA_VEC_ASSIGN(T##4, -) CLVA_VEC_ASSIGN(T##4, *) CLVA_VEC_ASSIGN(T##4, /)
// Expanded for float, int and uint vectors; integer division truncates per component, as the
// scalar operator does.
CLVA_VEC_OPS(float)
CLVA_VEC_OPS(int)
CLVA_VEC_OPS(uint)
#undef CLVA_VEC_OPS
#undef CLVA_VEC_ASSIGN
#undef CLVA_VEC_BINOP2
#undef CLVA_VEC_BINOP3
#undef CLVA_VEC_BINOP4

CLVA_FUNC float2 operator-(float2 a) { return make_float2(-a.x, -a.y); }
CLVA_FUNC float3 operator-(float3 a) { return make_float3(-a.x, -a.y, -a.z); }
CLVA_FUNC float4 operator-(float4 a) { return make_float4(-a.x, -a.y, -a.z, -a.w); }

// Applies a scalar function per component: F2/F3/F4 for unary, G2/G3/G4 for binary ones.
#define CLVA_MAP1(NAME, FN) \
    CLVA_FUNC float2 NAME(float2 a) { return make_float2(FN(a.x), FN(a.y)); } \
    CLVA_FUNC float3 NAME(float3 a) { return make_float3(FN(a.x), FN(a.y), FN(a.z)); } \
    CLVA_FUNC float4 NAME(float4 a) { return make_float4(FN(a.x), FN(a.y), FN(a.z), FN(a.w)); }
// Binary functions also get a vector-scalar form, so fmin(v, 0.5f) applies the scalar to every
// component.
#define CLVA_MAP2(NAME, FN) \
    CLVA_FUNC float2 NAME(float2 a, float2 b) { return make_float2(FN(a.x, b.x), FN(a.y, b.y)); } \
    CLVA_FUNC float3 NAME(float3 a, float3 b) { return make_float3(FN(a.x, b.x), FN(a.y, b.y), FN(a.z, b.z)); } \
    CLVA_FUNC float4 NAME(float4 a, float4 b) { return make_float4(FN(a.x, b.x), FN(a.y, b.y), FN(a.z, b.z), FN(a.w, b.w)); } \
    CLVA_FUNC float2 NAME(float2 a, float b) { return make_float2(FN(a.x, b), FN(a.y, b)); } \
    CLVA_FUNC float3 NAME(float3 a, float b) { return make_float3(FN(a.x, b), FN(a.y, b), FN(a.z, b)); } \
    CLVA_FUNC float4 NAME(float4 a, float b) { return make_float4(FN(a.x, b), FN(a.y, b), FN(a.z, b), FN(a.w, b)); }

// OpenCL scalar names missing in CUDA.
CLVA_FUNC float clamp(float v, float lo, float hi) { return fminf(fmaxf(v, lo), hi); }
// Clamps by max then min, so when lo is above hi the result is hi; the int form uses CUDA's
// integer min and max.
CLVA_FUNC int clamp(int v, int lo, int hi) { return min(max(v, lo), hi); }
// a + t (b - a): t = 0 gives a, t = 1 gives b, and t outside [0, 1] extrapolates.
CLVA_FUNC float mix(float a, float b, float t) { return a + t * (b - a); }
// A v equal to the edge gives 1.
CLVA_FUNC float step(float edge, float v) { return v < edge ? 0.0f : 1.0f; }
CLVA_FUNC float smoothstep(float e0, float e1, float v)
{
    float t = clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    // Hermite curve on the clamped t: t = 0.5 gives 0.5 and t = 0.75 gives 0.84375.
    return t * t * (3.0f - 2.0f * t);
}
// Zero gives 0, and NaN also gives 0 because both comparisons fail.
CLVA_FUNC float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
// These fast intrinsics have reduced accuracy; they stand in for OpenCL's native_ and half_
// functions.
CLVA_FUNC float native_divide(float a, float b) { return __fdividef(a, b); }
CLVA_FUNC float native_exp(float a) { return __expf(a); }
CLVA_FUNC float native_log(float a) { return __logf(a); }
CLVA_FUNC float native_powr(float a, float b) { return __powf(a, b); }
CLVA_FUNC float half_divide(float a, float b) { return __fdividef(a, b); }

// Per-component versions of the scalar math functions; the sign expansion uses the scalar sign
// defined above.
CLVA_MAP1(floor, floorf)
CLVA_MAP1(ceil, ceilf)
CLVA_MAP1(fabs, fabsf)
CLVA_MAP1(sqrt, sqrtf)
CLVA_MAP1(exp, expf)
CLVA_MAP1(exp2, exp2f)
CLVA_MAP1(log, logf)
CLVA_MAP1(log2, log2f)
CLVA_MAP1(log10, log10f)
CLVA_MAP1(trunc, truncf)
CLVA_MAP1(round, roundf)
CLVA_MAP1(sign, sign)
CLVA_MAP2(pow, powf)
CLVA_MAP2(fmin, fminf)
CLVA_MAP2(fmax, fmaxf)
CLVA_MAP2(fmod, fmodf)
CLVA_MAP2(step, step)
#undef CLVA_MAP1
#undef CLVA_MAP2

#define CLVA_VEC_CLAMP_MIX(N) \
    CLVA_FUNC float##N clamp(float##N v, float lo, float hi) { return fmin(fmax(v, lo), hi); } \
    CLVA_FUNC float##N clamp(float##N v, float##N lo, float##N hi) { return fmin(fmax(v, lo), hi); } \
    CLVA_FUNC float##N mix(float##N a, float##N b, float t) { return a + (b - a) * t; } \
    CLVA_FUNC float##N mix(float##N a, float##N b, float##N t) { return a + (b - a) * t; } \
    CLVA_FUNC float##N step(float edge, float##N v) { return step(make_float##N##_splat(edge), v); }
CLVA_FUNC float2 make_float2_splat(float v) { return make_float2(v, v); }
// The splat helpers are defined before the macro expansions whose step overloads call them.
CLVA_FUNC float3 make_float3_splat(float v) { return make_float3(v, v, v); }
CLVA_FUNC float4 make_float4_splat(float v) { return make_float4(v, v, v, v); }
CLVA_VEC_CLAMP_MIX(2)
CLVA_VEC_CLAMP_MIX(3)
CLVA_VEC_CLAMP_MIX(4)
#undef CLVA_VEC_CLAMP_MIX

CLVA_FUNC float dot(float2 a, float2 b) { return a.x * b.x + a.y * b.y; }
CLVA_FUNC float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CLVA_FUNC float dot(float4 a, float4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
CLVA_FUNC float length(float2 a) { return sqrtf(dot(a, a)); }
CLVA_FUNC float length(float3 a) { return sqrtf(dot(a, a)); }
CLVA_FUNC float length(float4 a) { return sqrtf(dot(a, a)); }
CLVA_FUNC float distance(float2 a, float2 b) { return length(a - b); }
CLVA_FUNC float distance(float3 a, float3 b) { return length(a - b); }
// A zero-length vector divides by zero and gives non-finite components.
CLVA_FUNC float2 normalize(float2 a) { return a / length(a); }
CLVA_FUNC float3 normalize(float3 a) { return a / length(a); }
CLVA_FUNC float3 cross(float3 a, float3 b)
{
    return make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The casts truncate toward zero, so -1.5 becomes -1, unlike floor.
CLVA_FUNC int2 convert_int2(float2 v) { return make_int2((int)v.x, (int)v.y); }
CLVA_FUNC int3 convert_int3(float3 v) { return make_int3((int)v.x, (int)v.y, (int)v.z); }
CLVA_FUNC float2 convert_float2(int2 v) { return make_float2((float)v.x, (float)v.y); }
CLVA_FUNC float3 convert_float3(int3 v) { return make_float3((float)v.x, (float)v.y, (float)v.z); }

// Image primitives the library builds on. Integer reads go through the surface (exact texels),
// normalised reads through the texture object (its own filtering and addressing).
CLVA_FUNC float4 clva_half4_to_float4(ushort4 h)
{
    // Each ushort holds the bits of one half, which are reinterpreted as a half before widening to
    // float.
    return make_float4(__half2float(__ushort_as_half(h.x)), __half2float(__ushort_as_half(h.y)),
                       __half2float(__ushort_as_half(h.z)), __half2float(__ushort_as_half(h.w)));
}
CLVA_FUNC ushort4 clva_float4_to_half4(float4 v)
{
    // Rounds each float to the nearest half; values beyond the half range become infinities.
    return make_ushort4(__half_as_ushort(__float2half_rn(v.x)), __half_as_ushort(__float2half_rn(v.y)),
                        __half_as_ushort(__float2half_rn(v.z)), __half_as_ushort(__float2half_rn(v.w)));
}

// The size_t extents are narrowed to int for the shared code's int coordinates.
CLVA_FUNC int clva_image_width(clva_image1d image) { return (int)image.width; }
CLVA_FUNC int2 clva_image_size(clva_image2d image) { return make_int2((int)image.width, (int)image.height); }
CLVA_FUNC int3 clva_image_size(clva_image3d image)
{
    return make_int3((int)image.width, (int)image.height, (int)image.depth);
}

CLVA_FUNC float4 clva_read_texel(clva_image1d image, int x)
{
    // Clamps to the edge texel; surface reads take the x offset in bytes, 16 per float4 texel.
    x = clamp(x, 0, (int)image.width - 1);
    return surf1Dread<float4>(image.surface, x * (int)sizeof(float4));
}
CLVA_FUNC float4 clva_read_texel(clva_image2d image, int2 p)
{
    p.x = clamp(p.x, 0, (int)image.width - 1);
    p.y = clamp(p.y, 0, (int)image.height - 1);
    // Half images are tested first, so their element_size is not consulted.
    if (image.half_float)
        return clva_half4_to_float4(surf2Dread<ushort4>(image.surface, p.x * (int)sizeof(ushort4), p.y));
    if (image.element_size == sizeof(uchar4)) {
        uchar4 v = surf2Dread<uchar4>(image.surface, p.x * (int)sizeof(uchar4), p.y);
        // Integer texels become floats without scaling: a uchar4 value of 255 reads as 255.0, not
        // 1.0.
        return make_float4(v.x, v.y, v.z, v.w);
    }
    if (image.element_size == sizeof(ushort4)) {
        ushort4 v = surf2Dread<ushort4>(image.surface, p.x * (int)sizeof(ushort4), p.y);
        return make_float4(v.x, v.y, v.z, v.w);
    }
    // Any other element size is read as float4.
    return surf2Dread<float4>(image.surface, p.x * (int)sizeof(float4), p.y);
}
CLVA_FUNC float4 clva_read_texel(clva_image3d image, int3 p)
{
    p.x = clamp(p.x, 0, (int)image.width - 1);
    p.y = clamp(p.y, 0, (int)image.height - 1);
    p.z = clamp(p.z, 0, (int)image.depth - 1);
    // The 3D surface is always read as float4, with each coordinate clamped to the edge.
    return surf3Dread<float4>(image.surface, p.x * (int)sizeof(float4), p.y, p.z);
}

CLVA_FUNC float4 clva_read_normalized(clva_image1d image, float x) { return tex1D<float4>(image.texture, x); }
CLVA_FUNC float4 clva_read_normalized(clva_image2d image, float2 p)
{
    if (image.half_float) {
        // Half images skip the texture object and take the nearest texel by truncation, with no
        // filtering: p.x = 0.5 on a 100-texel row reads texel 50.
        int2 t = make_int2((int)(p.x * image.width), (int)(p.y * image.height));
        return clva_read_texel(image, t);
    }
    // Filtering and addressing come from how the texture object was created.
    return tex2D<float4>(image.texture_normalized, p.x, p.y);
}
CLVA_FUNC float4 clva_read_normalized(clva_image3d image, float3 p) { return tex3D<float4>(image.texture, p.x, p.y, p.z); }

CLVA_FUNC void clva_write_texel(clva_image1d image, float4 color, int x)
{
    // Unlike reads, writes do not clamp the coordinate, so x must already lie inside the image.
    surf1Dwrite(color, image.surface, x * (int)sizeof(float4));
}
CLVA_FUNC void clva_write_texel(clva_image2d image, float4 color, int2 p)
{
    if (image.half_float) {
        surf2Dwrite(clva_float4_to_half4(color), image.surface, p.x * (int)sizeof(ushort4), p.y);
    } else if (image.element_size == sizeof(uchar4)) {
        // Values are truncated to the element type, not scaled or clamped, so 200.7 is stored as
        // 200; colours must already lie in the integer range.
        surf2Dwrite(make_uchar4((unsigned char)color.x, (unsigned char)color.y, (unsigned char)color.z,
                                (unsigned char)color.w),
                    image.surface, p.x * (int)sizeof(uchar4), p.y);
    } else if (image.element_size == sizeof(ushort4)) {
        surf2Dwrite(make_ushort4((unsigned short)color.x, (unsigned short)color.y, (unsigned short)color.z,
                                 (unsigned short)color.w),
                    image.surface, p.x * (int)sizeof(ushort4), p.y);
    } else {
        surf2Dwrite(color, image.surface, p.x * (int)sizeof(float4), p.y);
    }
}
CLVA_FUNC void clva_write_texel(clva_image3d image, float4 color, int3 p)
{
    surf3Dwrite(color, image.surface, p.x * (int)sizeof(float4), p.y, p.z);
}

#endif
