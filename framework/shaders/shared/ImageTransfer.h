#ifndef CELLUVIA_FRAMEWORK_SHADERS_IMAGE_TRANSFER_H
#define CELLUVIA_FRAMEWORK_SHADERS_IMAGE_TRANSFER_H
// Host image pixels (RGBA floats, rows of exactly width pixels) to and from a texture.

#include "celluvia/gpu/kernels/Library.h"

CLVA_KERNEL void kernel_buffer_to_texture(CLVA_GLOBAL const float* buffer, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const int index = ((tid.gid.y * tid.size.x) + tid.gid.x) * 4;
    write_image(destination, make_float4(buffer[index], buffer[index + 1], buffer[index + 2], buffer[index + 3]),
                tid.gid);
}

CLVA_KERNEL void kernel_texture_to_buffer(CLVA_READ_IMAGE2D source, CLVA_GLOBAL float* buffer)
{
    Texel2d tid = make_texel2d(clva_image_size(source));
    if (!get_texel_boundary(tid)) return;
    const int index = ((tid.gid.y * tid.size.x) + tid.gid.x) * 4;
    const float4 color = read_image(source, tid.gid);
    buffer[index] = color.x;
    buffer[index + 1] = color.y;
    buffer[index + 2] = color.z;
    buffer[index + 3] = color.w;
}

#endif
