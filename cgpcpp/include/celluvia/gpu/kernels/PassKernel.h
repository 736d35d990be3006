#ifndef CELLUVIA_GPU_KERNELS_PASS_KERNEL_H
#define CELLUVIA_GPU_KERNELS_PASS_KERNEL_H
// Copies the source into the destination: texel for texel at equal sizes, bilinear otherwise.

#include "Library.h"

CLVA_KERNEL void kernel_celluvia_pass(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    write_image(destination, sampled_color(source, tid.size, tid.gid), tid.gid);
}

#endif
