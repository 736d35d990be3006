/*
 * Three kernels share one path. Each work item is one destination texel, and work items outside
 * the destination return at once. The texel is mapped to a position in the source with
 * clva_resample_position. Only the filter that reads that position differs: bilinear, bicubic or
 * box average.
 */
#ifndef CELLUVIA_GPU_KERNELS_RESAMPLE_KERNEL_H
#define CELLUVIA_GPU_KERNELS_RESAMPLE_KERNEL_H
// Resamples the source to the destination's size, also at equal sizes.

#include "Library.h"

CLVA_KERNEL void kernel_bilinear(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    // The position is derived from both image sizes, so equal sizes still run the filter rather
    // than a texel-for-texel copy.
    float2 p = clva_resample_position(clva_image_size(source), tid.size, tid.gid);
    write_image(destination, tex2D_bilinear(source, p.x, p.y), tid.gid);
}

CLVA_KERNEL void kernel_bicubic(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    float2 p = clva_resample_position(clva_image_size(source), tid.size, tid.gid);
    write_image(destination, tex2D_bicubic(source, p.x, p.y), tid.gid);
}

CLVA_KERNEL void kernel_box_average(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    float2 p = clva_resample_position(clva_image_size(source), tid.size, tid.gid);
    write_image(destination, tex2D_box_average(source, p.x, p.y), tid.gid);
}

#endif
