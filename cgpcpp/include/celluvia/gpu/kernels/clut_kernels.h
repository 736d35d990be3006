/*
 * Identity LUTs hold each lattice colour at its own texel, in a 1D, 3D or square 2D layout, scaled
 * by compression.x and offset by compression.y. A conversion is a lookup of an identity. Every
 * output texel reads its colour from an identity image of the output's layout and size. It looks
 * that colour up in the source LUT through the clva_lut_lookup overload for the source's layout,
 * then writes the result with alpha 1. A resize within one layout is the same lookup, so all nine
 * conversion kernels run the same four steps.
 */
#ifndef CELLUVIA_GPU_KERNELS_CLUT_KERNELS_H
#define CELLUVIA_GPU_KERNELS_CLUT_KERNELS_H
// Identity LUTs of the three layouts and the conversions between layouts and sizes.

#include "Library.h"

// ---------------------------------------------------------------- identities

CLVA_KERNEL void kernel_make3DLut(CLVA_WRITE_IMAGE3D d3DLut, float2 compression)
{
    Texel3d tx = make_texel3d(clva_image_size(d3DLut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = get_texel_coords(tx);
    // Alpha is fixed at 1; only the colour carries the lattice position.
    write_image(d3DLut, to_float4(rgb * compression.x + compression.y, 1.0f), tx);
}

CLVA_KERNEL void kernel_make1DLut(CLVA_WRITE_IMAGE1D d1DLut, float2 compression)
{
    Texel1d tx = make_texel1d(clva_image_width(d1DLut));
    if (!get_texel_boundary(tx)) return;
    float v = get_texel_coords(tx) * compression.x + compression.y;
    write_image(d1DLut, make_float4(v, v, v, 1.0f), tx);
}

CLVA_KERNEL void kernel_make2DLut(CLVA_WRITE_IMAGE2D d2DLut, float2 compression, uint clevel)
{
    Texel2d tx = make_texel2d(clva_image_size(d2DLut));
    if (!get_texel_boundary(tx)) return;
    // The square layout has clevel * clevel tiles of clevel * clevel texels each, clevel tiles
    // across, so each side of the image is clevel cubed: clevel 8 gives 64 tiles of 64 by 64 in
    // 512 by 512.
    float qsize = (float)clevel * (float)clevel;
    float denom = qsize - 1.0f;
    float x = (float)tx.gid.x;
    float y = (float)tx.gid.y;
    float tile_x = floorf(x / qsize);
    float tile_y = floorf(y / qsize);
    // Red and green are the position inside the tile and blue is the tile's index, each divided by
    // qsize - 1: with clevel 8, texel (130, 5) lies in tile (2, 0) and gets (2, 5, 2) / 63.
    float3 rgb = make_float3((x - tile_x * qsize) / denom, (y - tile_y * qsize) / denom,
                             (tile_x + (float)clevel * tile_y) / denom);
    write_image(d2DLut, to_float4(rgb * compression.x + compression.y, 1.0f), tx);
}

// ---------------------------------------------------------------- look-ups

// Square layout: blue picks two neighbouring tiles, red and green the position inside each.
CLVA_FUNC float3 sample2DLut(CLVA_READ_IMAGE2D lut, float3 rgb)
{
    float w = (float)clva_image_size(lut).x;
    // Recovers clevel from the width, the inverse of the layout above; rounding absorbs the error
    // of the cube root, so 512 gives 8.
    float clevel = roundf(powf(w, 1.0f / 3.0f));
    float cube = clevel * clevel;
    // Blue gives a fractional tile index; the tiles on either side are read and mixed by its
    // fraction.
    float blue = rgb.z * (cube - 1.0f - 0.8f);
    float slices[2];
    slices[0] = floorf(blue);
    slices[1] = ceilf(blue);
    float d = 1.0f / clevel;
    float4 c[2];
    for (int k = 0; k < 2; ++k) {
        float ty = floorf(slices[k] / clevel);
        // Tile row and column come from the index, with ty = floor(k / clevel) and tx the
        // remainder, matching the identity's tile_x + clevel * tile_y.
        float tx = slices[k] - ty * clevel;
        // Half a texel of inset at each end puts red 0 and 1 on the first and last texel centres
        // of the tile: with w = 512 and clevel 8, tile 0 spans x from 0.5 / 512 to 0.125 - 0.5 /
        // 512.
        float x = tx * d + 0.5f / w + (d - 1.0f / w) * rgb.x;
        float y = ty * d + 0.5f / w + (d - 1.0f / w) * rgb.y;
        c[k] = read_image(lut, make_float2(x, y));
    }
    // When blue is a whole number, floor and ceil pick the same tile and the mix returns it
    // unchanged.
    return to_float3(mix(c[0], c[1], blue - floorf(blue)));
}

CLVA_FUNC float3 clva_lut_lookup(CLVA_READ_IMAGE1D lut, float3 rgb)
{
    return to_float3(read_image(lut, to_float4(rgb, 1.0f)));
}
CLVA_FUNC float3 clva_lut_lookup(CLVA_READ_IMAGE2D lut, float3 rgb) { return sample2DLut(lut, rgb); }
CLVA_FUNC float3 clva_lut_lookup(CLVA_READ_IMAGE3D lut, float3 rgb) { return to_float3(read_image(lut, rgb)); }

// ---------------------------------------------------------------- conversions

// Each work item reads its identity texel before it overwrites it with the looked-up colour. The
// kernels are written out one by one: the build compares kernel names found in the program text.

CLVA_KERNEL void kernel_resample1DLut_to_1DLut(CLVA_READ_IMAGE1D DLutIdentity, CLVA_WRITE_IMAGE1D DLutOut, CLVA_READ_IMAGE1D DLut)
{
    Texel1d tx = make_texel1d(clva_image_width(DLutOut));
    if (!get_texel_boundary(tx)) return;
    // clva_read_texel takes integer texel coordinates, so the identity must match the output's
    // layout and size; the CUDA form clamps out-of-range reads to the edge texel.
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

CLVA_KERNEL void kernel_convert1DLut_to_2DLut(CLVA_READ_IMAGE2D DLutIdentity, CLVA_WRITE_IMAGE2D DLutOut, CLVA_READ_IMAGE1D DLut)
{
    Texel2d tx = make_texel2d(clva_image_size(DLutOut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

CLVA_KERNEL void kernel_convert1DLut_to_3DLut(CLVA_READ_IMAGE3D DLutIdentity, CLVA_WRITE_IMAGE3D DLutOut, CLVA_READ_IMAGE1D DLut)
{
    Texel3d tx = make_texel3d(clva_image_size(DLutOut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

CLVA_KERNEL void kernel_convert2DLut_to_1DLut(CLVA_READ_IMAGE1D DLutIdentity, CLVA_WRITE_IMAGE1D DLutOut, CLVA_READ_IMAGE2D DLut)
{
    Texel1d tx = make_texel1d(clva_image_width(DLutOut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

// Same layout in and out: with an identity of another size, this resamples the square LUT to that
// size.
CLVA_KERNEL void kernel_resample2DLut_to_2DLut(CLVA_READ_IMAGE2D DLutIdentity, CLVA_WRITE_IMAGE2D DLutOut, CLVA_READ_IMAGE2D DLut)
{
    Texel2d tx = make_texel2d(clva_image_size(DLutOut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

CLVA_KERNEL void kernel_convert2DLut_to_3DLut(CLVA_READ_IMAGE3D DLutIdentity, CLVA_WRITE_IMAGE3D DLutOut, CLVA_READ_IMAGE2D DLut)
{
    Texel3d tx = make_texel3d(clva_image_size(DLutOut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

CLVA_KERNEL void kernel_convert3DLut_to_1DLut(CLVA_READ_IMAGE1D DLutIdentity, CLVA_WRITE_IMAGE1D DLutOut, CLVA_READ_IMAGE3D DLut)
{
    Texel1d tx = make_texel1d(clva_image_width(DLutOut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

CLVA_KERNEL void kernel_convert3DLut_to_2DLut(CLVA_READ_IMAGE2D DLutIdentity, CLVA_WRITE_IMAGE2D DLutOut, CLVA_READ_IMAGE3D DLut)
{
    Texel2d tx = make_texel2d(clva_image_size(DLutOut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

CLVA_KERNEL void kernel_resample3DLut_to_3DLut(CLVA_READ_IMAGE3D DLutIdentity, CLVA_WRITE_IMAGE3D DLutOut, CLVA_READ_IMAGE3D DLut)
{
    Texel3d tx = make_texel3d(clva_image_size(DLutOut));
    if (!get_texel_boundary(tx)) return;
    float3 rgb = to_float3(clva_read_texel(DLutIdentity, tx.gid));
    write_image(DLutOut, to_float4(clva_lut_lookup(DLut, rgb), 1.0f), tx);
}

#endif
