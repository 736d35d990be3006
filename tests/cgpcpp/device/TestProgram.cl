// Device program of the GPU framework tests: the library kernels and small probes.
#include "celluvia/gpu/kernels/Kernels.h"

typedef struct {
    uint words[60];
} EchoRecord240;

// Writes its by-value arguments into out as 32-bit words, to check the encoder's byte layouts.
CLVA_KERNEL void kernel_test_echo(CLVA_GLOBAL uint* out, float3 f3, float4 f3_words, uint4 b4, uint4 b3_words,
                                  uint2 b2, int4 i3_words, uint flag, float3x3 m3, float4 m2, float16 m4,
                                  EchoRecord240 record, uchar u8, short s16)
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0) return;
    int n = 0;
    out[n++] = as_uint(f3.x); out[n++] = as_uint(f3.y); out[n++] = as_uint(f3.z);
    out[n++] = as_uint(f3_words.x); out[n++] = as_uint(f3_words.y); out[n++] = as_uint(f3_words.z); out[n++] = as_uint(f3_words.w);
    out[n++] = b4.x; out[n++] = b4.y; out[n++] = b4.z; out[n++] = b4.w;
    out[n++] = b3_words.x; out[n++] = b3_words.y; out[n++] = b3_words.z; out[n++] = b3_words.w;
    out[n++] = b2.x; out[n++] = b2.y;
    out[n++] = as_uint(i3_words.x); out[n++] = as_uint(i3_words.y); out[n++] = as_uint(i3_words.z); out[n++] = as_uint(i3_words.w);
    out[n++] = flag;
    for (int i = 0; i < 9; ++i) out[n++] = as_uint(m3.entries[i]);
    out[n++] = as_uint(m2.x); out[n++] = as_uint(m2.y); out[n++] = as_uint(m2.z); out[n++] = as_uint(m2.w);
    float m4_words[16];
    vstore16(m4, 0, m4_words);
    for (int i = 0; i < 16; ++i) out[n++] = as_uint(m4_words[i]);
    for (int i = 0; i < 60; ++i) out[n++] = record.words[i];
    out[n++] = u8;
    out[n++] = (uint)(int)s16;
}

// Adds one to red: a chain of these counts the items that ran between source and destination.
CLVA_KERNEL void kernel_test_add_one(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    float4 c = read_image(source, tid.gid);
    c.x += 1.0f;
    write_image(destination, c, tid.gid);
}

// Fills the destination with one colour (a destination and no source).
CLVA_KERNEL void kernel_test_fill(CLVA_WRITE_IMAGE2D destination, float4 color)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    write_image(destination, color, tid.gid);
}

// Copies the source's red channel into a buffer (a source and no destination).
CLVA_KERNEL void kernel_test_source_to_buffer(CLVA_READ_IMAGE2D source, CLVA_GLOBAL float* out)
{
    Texel2d tid = make_texel2d(clva_image_size(source));
    if (!get_texel_boundary(tid)) return;
    out[tid.gid.y * tid.size.x + tid.gid.x] = read_image(source, tid.gid).x;
}

// Counts the work items inside a size given by value (neither texture).
CLVA_KERNEL void kernel_test_ids(CLVA_GLOBAL uint* out, int width, int height)
{
    Texel2d tid = make_texel2d(make_int2(width, height));
    if (!get_texel_boundary(tid)) return;
    out[tid.gid.y * width + tid.gid.x] = (uint)(tid.gid.y * width + tid.gid.x) + 1u;
}

// Integer reads at given positions (mirrored outside the image).
CLVA_KERNEL void kernel_test_read_at(CLVA_READ_IMAGE2D source, CLVA_GLOBAL float* out, int x, int y)
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0) return;
    float4 c = read_image(source, make_int2(x, y));
    out[0] = c.x; out[1] = c.y; out[2] = c.z; out[3] = c.w;
}

// Texel coordinates and random values of a row of work items.
CLVA_KERNEL void kernel_test_coords_random(CLVA_GLOBAL float* out, int width)
{
    Texel1d tid = make_texel1d(width);
    if (!get_texel_boundary(tid)) return;
    out[2 * tid.gid] = get_texel_coords(tid);
    out[2 * tid.gid + 1] = random(make_float2((float)tid.gid, 0.5f));
}

// 3D texture copy through integer reads.
CLVA_KERNEL void kernel_test_copy3d(CLVA_READ_IMAGE3D source, CLVA_WRITE_IMAGE3D destination)
{
    Texel3d tid = make_texel3d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    write_image(destination, read_image(source, tid.gid), tid.gid);
}

// Bilinear and bicubic samples of a single-channel buffer at the positions of xy.
CLVA_KERNEL void kernel_test_channel_samples(CLVA_GLOBAL const float* channel, int width, int height,
                                            CLVA_GLOBAL const float* xy, CLVA_GLOBAL float* out, int count)
{
    int i = (int)get_global_id(0);
    if (i >= count || get_global_id(1) != 0) return;
    out[2 * i] = channel_bilinear(channel, width, height, xy[2 * i], xy[2 * i + 1]);
    out[2 * i + 1] = channel_bicubic(channel, width, height, xy[2 * i], xy[2 * i + 1]);
}

// The portability layer's own reads, one position a work item: out[2i] the integer read at
// texel_at[i], out[2i + 1] the normalised linear read at at[i].
CLVA_KERNEL void kernel_test_layer_reads_1d(CLVA_READ_IMAGE1D source, CLVA_GLOBAL const int4* texel_at,
                                           CLVA_GLOBAL const float4* at, CLVA_GLOBAL float4* out, int count)
{
    int i = (int)get_global_id(0);
    if (i >= count || get_global_id(1) != 0) return;
    out[2 * i] = clva_read_texel(source, texel_at[i].x);
    out[2 * i + 1] = clva_read_normalized(source, at[i].x);
}

CLVA_KERNEL void kernel_test_layer_reads_2d(CLVA_READ_IMAGE2D source, CLVA_GLOBAL const int4* texel_at,
                                           CLVA_GLOBAL const float4* at, CLVA_GLOBAL float4* out, int count)
{
    int i = (int)get_global_id(0);
    if (i >= count || get_global_id(1) != 0) return;
    out[2 * i] = clva_read_texel(source, make_int2(texel_at[i].x, texel_at[i].y));
    out[2 * i + 1] = clva_read_normalized(source, make_float2(at[i].x, at[i].y));
}

CLVA_KERNEL void kernel_test_layer_reads_3d(CLVA_READ_IMAGE3D source, CLVA_GLOBAL const int4* texel_at,
                                           CLVA_GLOBAL const float4* at, CLVA_GLOBAL float4* out, int count)
{
    int i = (int)get_global_id(0);
    if (i >= count || get_global_id(1) != 0) return;
    out[2 * i] = clva_read_texel(source, make_int3(texel_at[i].x, texel_at[i].y, texel_at[i].z));
    out[2 * i + 1] = clva_read_normalized(source, make_float3(at[i].x, at[i].y, at[i].z));
}

// Writes colours[i] at texel (i, 0) of the destination.
CLVA_KERNEL void kernel_test_layer_write(CLVA_WRITE_IMAGE2D destination, CLVA_GLOBAL const float4* colours, int count)
{
    int i = (int)get_global_id(0);
    if (i >= count || get_global_id(1) != 0) return;
    clva_write_texel(destination, colours[i], make_int2(i, 0));
}

// Counts the work items of a launch over width x height x depth: one per texel inside it, and the
// items beyond it in the slot after the last texel.
CLVA_KERNEL void kernel_test_count_items(CLVA_GLOBAL uint* counts, int width, int height, int depth)
{
    const size_t x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);
    const size_t texels = (size_t)width * (size_t)height * (size_t)depth;
    if (x < (size_t)width && y < (size_t)height && z < (size_t)depth)
        atomic_inc(&counts[(z * (size_t)height + y) * (size_t)width + x]);
    else
        atomic_inc(&counts[texels]);
}
