#ifndef CELLUVIA_GPU_KERNELS_OPENCL_PORTABILITY_H
#define CELLUVIA_GPU_KERNELS_OPENCL_PORTABILITY_H
// OpenCL C form of the portability layer. Clang's overloadable attribute gives the library its
// C++-style overloads.

#pragma OPENCL EXTENSION cl_khr_3d_image_writes : enable

#define CLVA_OPENCL 1
#define CLVA_KERNEL __kernel
// Always inlined, as on CUDA: a call per texel costs a per-pixel kernel more than its work.
#define CLVA_FUNC static inline __attribute__((overloadable, always_inline))
#define CLVA_CONSTANT __constant
#define CLVA_GLOBAL __global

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

// Some runtimes (PoCL among them) floor through a library routine of compares and conversions; the
// compiler's own floor is one rounding instruction. Floor is exact, so both give the same bits.
#if defined(__has_builtin)
#if __has_builtin(__builtin_elementwise_floor)
#undef floor
#define floor(x) __builtin_elementwise_floor(x)
#endif
#endif

#ifdef CLVA_BUFFER_TEXTURES
// Textures kept in buffers, for devices on which an image read costs several plain loads (CPU
// devices). A texture is a 16-byte header (width, height, depth, pixel format) and then its texels
// packed row after row, RGBA: four halves for a float16 texture, four floats otherwise. Reads and
// writes give what the image path gives: integer reads clamp to the edge, normalised reads filter
// linearly with clamp-to-edge, and writes to a float16 texture round to the nearest half.
struct clva_texture_header { int width; int height; int depth; int format; };
// One type per dimension keeps the library's overloads apart.
struct clva_texture1d { struct clva_texture_header h; };
struct clva_texture2d { struct clva_texture_header h; };
struct clva_texture3d { struct clva_texture_header h; };

#define CLVA_READ_IMAGE1D __global const struct clva_texture1d*
#define CLVA_READ_IMAGE2D __global const struct clva_texture2d*
#define CLVA_READ_IMAGE3D __global const struct clva_texture3d*
#define CLVA_WRITE_IMAGE1D __global struct clva_texture1d*
#define CLVA_WRITE_IMAGE2D __global struct clva_texture2d*
#define CLVA_WRITE_IMAGE3D __global struct clva_texture3d*

// The pixel format of a texture kept as halves; the host writes it into the header.
#define CLVA_TEXTURE_FLOAT16 0

// PoCL declares the half loads and stores for generic pointers only, and takes no global pointer
// there: the halves pass through private memory.
CLVA_FUNC float4 clva_texel_load(__global const struct clva_texture_header* h, bool half_texels, int index)
{
    __global const char* texels = (__global const char*)h + sizeof(struct clva_texture_header);
    if (half_texels) {
        const uint2 bits = ((__global const uint2*)texels)[index];
        return vload_half4(0, (const half*)&bits);
    }
    return ((__global const float4*)texels)[index];
}

CLVA_FUNC void clva_texel_store(__global struct clva_texture_header* h, int index, float4 color)
{
    __global char* texels = (__global char*)h + sizeof(struct clva_texture_header);
    if (h->format == CLVA_TEXTURE_FLOAT16) {
        uint2 bits;
        vstore_half4_rte(color, 0, (half*)&bits);
        ((__global uint2*)texels)[index] = bits;
    } else {
        ((__global float4*)texels)[index] = color;
    }
}

// Four texels from texel index `first` on as one vector (RGBA, RGBA, ...), for code that moves a
// run of a row at once. A run starts at any texel, so the vectors are moved at the alignment of
// their elements (PoCL gives vload and vstore no global pointer).
// A float16 is wider than a CPU's registers without AVX-512, where the compiler warns that passing
// it changes the call convention; these are inlined and the runtime's library is built for the same
// CPU, so no call crosses two conventions.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"
typedef ushort16 clva_ushort16_unaligned __attribute__((aligned(2)));
typedef float16 clva_float16_unaligned __attribute__((aligned(4)));

CLVA_FUNC float16 clva_texels4_load(__global const struct clva_texture_header* h, int first)
{
    __global const char* texels = (__global const char*)h + sizeof(struct clva_texture_header);
    if (h->format == CLVA_TEXTURE_FLOAT16) {
        const ushort16 bits = *(__global const clva_ushort16_unaligned*)((__global const ushort*)texels + first * 4);
        return vload_half16(0, (const half*)&bits);
    }
    return *(__global const clva_float16_unaligned*)((__global const float*)texels + first * 4);
}

CLVA_FUNC void clva_texels4_store(__global struct clva_texture_header* h, int first, float16 colors)
{
    __global char* texels = (__global char*)h + sizeof(struct clva_texture_header);
    if (h->format == CLVA_TEXTURE_FLOAT16) {
        ushort16 bits;
        vstore_half16_rte(colors, 0, (half*)&bits);
        *(__global clva_ushort16_unaligned*)((__global ushort*)texels + first * 4) = bits;
    } else {
        *(__global clva_float16_unaligned*)((__global float*)texels + first * 4) = colors;
    }
}
#pragma clang diagnostic pop

// The two texels around a normalised coordinate, clamped to [0, n - 1], and the weight of the
// second: OpenCL's linear filter. A NaN or huge coordinate stays inside.
CLVA_FUNC int clva_linear_taps(float coordinate, int n, int* second, float* weight)
{
    const float u = coordinate * (float)n - 0.5f;
    const float f = floor(u);
    *weight = u - f;
    // Bounded while a float, so the conversion never overflows; the comparison sends a NaN to -1.
    const int first = f >= -1.0f ? (int)fmin(f, (float)(n - 1)) : -1;
    *second = min(first + 1, n - 1);
    return max(first, 0);
}

// Bilinear between two rows that start at texel indices row0 and row1.
CLVA_FUNC float4 clva_bilinear(__global const struct clva_texture_header* h, bool half_texels, int row0, int row1,
                               int x0, int x1, float a, float b)
{
    const float4 top = mix(clva_texel_load(h, half_texels, row0 + x0), clva_texel_load(h, half_texels, row0 + x1), a);
    const float4 bottom =
        mix(clva_texel_load(h, half_texels, row1 + x0), clva_texel_load(h, half_texels, row1 + x1), a);
    return mix(top, bottom, b);
}

CLVA_FUNC int clva_image_width(CLVA_READ_IMAGE1D image) { return image->h.width; }
CLVA_FUNC int2 clva_image_size(CLVA_READ_IMAGE2D image) { return (int2)(image->h.width, image->h.height); }
CLVA_FUNC int3 clva_image_size(CLVA_READ_IMAGE3D image)
{
    return (int3)(image->h.width, image->h.height, image->h.depth);
}

CLVA_FUNC float4 clva_read_texel(CLVA_READ_IMAGE1D image, int x)
{
    const struct clva_texture_header h = image->h;
    return clva_texel_load(&image->h, h.format == CLVA_TEXTURE_FLOAT16, clamp(x, 0, h.width - 1));
}
CLVA_FUNC float4 clva_read_texel(CLVA_READ_IMAGE2D image, int2 p)
{
    const struct clva_texture_header h = image->h;
    const int x = clamp(p.x, 0, h.width - 1);
    const int y = clamp(p.y, 0, h.height - 1);
    return clva_texel_load(&image->h, h.format == CLVA_TEXTURE_FLOAT16, y * h.width + x);
}
CLVA_FUNC float4 clva_read_texel(CLVA_READ_IMAGE3D image, int3 p)
{
    const struct clva_texture_header h = image->h;
    const int x = clamp(p.x, 0, h.width - 1);
    const int y = clamp(p.y, 0, h.height - 1);
    const int z = clamp(p.z, 0, h.depth - 1);
    return clva_texel_load(&image->h, h.format == CLVA_TEXTURE_FLOAT16, (z * h.height + y) * h.width + x);
}

CLVA_FUNC float4 clva_read_normalized(CLVA_READ_IMAGE1D image, float x)
{
    const struct clva_texture_header h = image->h;
    const bool half_texels = h.format == CLVA_TEXTURE_FLOAT16;
    int x1;
    float a;
    const int x0 = clva_linear_taps(x, h.width, &x1, &a);
    return mix(clva_texel_load(&image->h, half_texels, x0), clva_texel_load(&image->h, half_texels, x1), a);
}
CLVA_FUNC float4 clva_read_normalized(CLVA_READ_IMAGE2D image, float2 p)
{
    const struct clva_texture_header h = image->h;
    const bool half_texels = h.format == CLVA_TEXTURE_FLOAT16;
    int x1, y1;
    float a, b;
    const int x0 = clva_linear_taps(p.x, h.width, &x1, &a);
    const int y0 = clva_linear_taps(p.y, h.height, &y1, &b);
    return clva_bilinear(&image->h, half_texels, y0 * h.width, y1 * h.width, x0, x1, a, b);
}
CLVA_FUNC float4 clva_read_normalized(CLVA_READ_IMAGE3D image, float3 p)
{
    const struct clva_texture_header h = image->h;
    const bool half_texels = h.format == CLVA_TEXTURE_FLOAT16;
    int x1, y1, z1;
    float a, b, c;
    const int x0 = clva_linear_taps(p.x, h.width, &x1, &a);
    const int y0 = clva_linear_taps(p.y, h.height, &y1, &b);
    const int z0 = clva_linear_taps(p.z, h.depth, &z1, &c);
    const int s0 = z0 * h.height;
    const int s1 = z1 * h.height;
    const float4 front =
        clva_bilinear(&image->h, half_texels, (s0 + y0) * h.width, (s0 + y1) * h.width, x0, x1, a, b);
    const float4 back =
        clva_bilinear(&image->h, half_texels, (s1 + y0) * h.width, (s1 + y1) * h.width, x0, x1, a, b);
    return mix(front, back, c);
}

// A write outside the texture is dropped, as the kernels' own bounds test would.
CLVA_FUNC void clva_write_texel(CLVA_WRITE_IMAGE1D image, float4 color, int x)
{
    if ((uint)x < (uint)image->h.width) clva_texel_store(&image->h, x, color);
}
CLVA_FUNC void clva_write_texel(CLVA_WRITE_IMAGE2D image, float4 color, int2 p)
{
    const int w = image->h.width;
    if ((uint)p.x < (uint)w && (uint)p.y < (uint)image->h.height) clva_texel_store(&image->h, p.y * w + p.x, color);
}
CLVA_FUNC void clva_write_texel(CLVA_WRITE_IMAGE3D image, float4 color, int3 p)
{
    const int w = image->h.width;
    const int h = image->h.height;
    if ((uint)p.x < (uint)w && (uint)p.y < (uint)h && (uint)p.z < (uint)image->h.depth)
        clva_texel_store(&image->h, (p.z * h + p.y) * w + p.x, color);
}
#else
#define CLVA_READ_IMAGE1D __read_only image1d_t
#define CLVA_READ_IMAGE2D __read_only image2d_t
#define CLVA_READ_IMAGE3D __read_only image3d_t
#define CLVA_WRITE_IMAGE1D __write_only image1d_t
#define CLVA_WRITE_IMAGE2D __write_only image2d_t
#define CLVA_WRITE_IMAGE3D __write_only image3d_t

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
#endif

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
