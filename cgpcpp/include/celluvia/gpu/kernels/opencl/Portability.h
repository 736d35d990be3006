#ifndef CELLUVIA_GPU_KERNELS_OPENCL_PORTABILITY_H
#define CELLUVIA_GPU_KERNELS_OPENCL_PORTABILITY_H
// OpenCL C form of the portability layer. Clang's overloadable attribute gives the library its
// C++-style overloads.

#pragma OPENCL EXTENSION cl_khr_3d_image_writes : enable

#define CLVA_OPENCL 1
#define CLVA_KERNEL __kernel
#define CLVA_FUNC static inline __attribute__((overloadable))
#define CLVA_CONSTANT __constant
#define CLVA_GLOBAL __global

#define CLVA_READ_IMAGE1D __read_only image1d_t
#define CLVA_READ_IMAGE2D __read_only image2d_t
#define CLVA_READ_IMAGE3D __read_only image3d_t
#define CLVA_WRITE_IMAGE1D __write_only image1d_t
#define CLVA_WRITE_IMAGE2D __write_only image2d_t
#define CLVA_WRITE_IMAGE3D __write_only image3d_t

#define make_float2(x, y) ((float2)((x), (y)))
#define make_float3(x, y, z) ((float3)((x), (y), (z)))
#define make_float4(x, y, z, w) ((float4)((x), (y), (z), (w)))
#define make_int2(x, y) ((int2)((x), (y)))
#define make_int3(x, y, z) ((int3)((x), (y), (z)))
#define make_int4(x, y, z, w) ((int4)((x), (y), (z), (w)))
#define make_uint2(x, y) ((uint2)((x), (y)))
#define make_uint3(x, y, z) ((uint3)((x), (y), (z)))
#define make_uint4(x, y, z, w) ((uint4)((x), (y), (z), (w)))

// Bit casts between float and uint.
#define clva_float_as_uint(v) as_uint(v)
#define clva_uint_as_float(v) as_float(v)

// Samplers of the library: integer reads and normalised linear reads, both clamped to the edge.
__constant sampler_t nearest_sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__constant sampler_t linear_normalized_sampler = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;

// Image primitives the library builds on.
CLVA_FUNC int clva_image_width(CLVA_READ_IMAGE1D image) { return get_image_width(image); }
CLVA_FUNC int clva_image_width(CLVA_WRITE_IMAGE1D image) { return get_image_width(image); }
CLVA_FUNC int2 clva_image_size(CLVA_READ_IMAGE2D image) { return get_image_dim(image); }
CLVA_FUNC int2 clva_image_size(CLVA_WRITE_IMAGE2D image) { return get_image_dim(image); }
CLVA_FUNC int3 clva_image_size(CLVA_READ_IMAGE3D image) { int4 d = get_image_dim(image); return (int3)(d.x, d.y, d.z); }
CLVA_FUNC int3 clva_image_size(CLVA_WRITE_IMAGE3D image) { int4 d = get_image_dim(image); return (int3)(d.x, d.y, d.z); }

CLVA_FUNC float4 clva_read_texel(CLVA_READ_IMAGE1D image, int x) { return read_imagef(image, nearest_sampler, x); }
CLVA_FUNC float4 clva_read_texel(CLVA_READ_IMAGE2D image, int2 p) { return read_imagef(image, nearest_sampler, p); }
CLVA_FUNC float4 clva_read_texel(CLVA_READ_IMAGE3D image, int3 p) { return read_imagef(image, nearest_sampler, (int4)(p.x, p.y, p.z, 0)); }

CLVA_FUNC float4 clva_read_normalized(CLVA_READ_IMAGE1D image, float x) { return read_imagef(image, linear_normalized_sampler, x); }
CLVA_FUNC float4 clva_read_normalized(CLVA_READ_IMAGE2D image, float2 p) { return read_imagef(image, linear_normalized_sampler, p); }
CLVA_FUNC float4 clva_read_normalized(CLVA_READ_IMAGE3D image, float3 p) { return read_imagef(image, linear_normalized_sampler, (float4)(p.x, p.y, p.z, 0.0f)); }

CLVA_FUNC void clva_write_texel(CLVA_WRITE_IMAGE1D image, float4 color, int x) { write_imagef(image, x, color); }
CLVA_FUNC void clva_write_texel(CLVA_WRITE_IMAGE2D image, float4 color, int2 p) { write_imagef(image, p, color); }
CLVA_FUNC void clva_write_texel(CLVA_WRITE_IMAGE3D image, float4 color, int3 p) { write_imagef(image, (int4)(p.x, p.y, p.z, 0), color); }

// CUDA-style scalar math names, so that shared code can use one spelling.
CLVA_FUNC float fminf(float a, float b) { return fmin(a, b); }
CLVA_FUNC float fmaxf(float a, float b) { return fmax(a, b); }
CLVA_FUNC float floorf(float a) { return floor(a); }
CLVA_FUNC float fmodf(float a, float b) { return fmod(a, b); }
CLVA_FUNC float powf(float a, float b) { return pow(a, b); }
CLVA_FUNC float log2f(float a) { return log2(a); }
CLVA_FUNC float log10f(float a) { return log10(a); }
CLVA_FUNC float expf(float a) { return exp(a); }
CLVA_FUNC float logf(float a) { return log(a); }
CLVA_FUNC float sqrtf(float a) { return sqrt(a); }
CLVA_FUNC float fabsf(float a) { return fabs(a); }
CLVA_FUNC float ceilf(float a) { return ceil(a); }
CLVA_FUNC float sinf(float a) { return sin(a); }
CLVA_FUNC float cosf(float a) { return cos(a); }
CLVA_FUNC float exp2f(float a) { return exp2(a); }
CLVA_FUNC float truncf(float a) { return trunc(a); }
CLVA_FUNC float roundf(float a) { return round(a); }
CLVA_FUNC float atan2f(float a, float b) { return atan2(a, b); }

#endif
