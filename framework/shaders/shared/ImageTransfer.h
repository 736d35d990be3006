#ifndef CELLUVIA_FRAMEWORK_SHADERS_IMAGE_TRANSFER_H
#define CELLUVIA_FRAMEWORK_SHADERS_IMAGE_TRANSFER_H
// Host image pixels (RGBA floats, rows of exactly width pixels) to and from a texture.

#include "celluvia/gpu/kernels/Library.h"

// A premultiplied colour made straight for the chain: divided by its alpha where that is above 0;
// where it is 0 (or below) nothing is seen, and the colour is 0.
CLVA_FUNC float4 clva_unpremultiply(float4 c)
{
    if (c.w > 0.0f) return make_float4(c.x / c.w, c.y / c.w, c.z / c.w, c.w);
    return make_float4(0.0f, 0.0f, 0.0f, c.w);
}

// A straight colour multiplied by its alpha; what lies where alpha is 0 (light spread there) is
// dropped.
CLVA_FUNC float4 clva_premultiply(float4 c)
{
    if (c.w > 0.0f) return make_float4(c.x * c.w, c.y * c.w, c.z * c.w, c.w);
    return make_float4(0.0f, 0.0f, 0.0f, c.w);
}

// With unpremultiply set, the host's premultiplied pixels arrive straight in the texture.
CLVA_KERNEL void kernel_buffer_to_texture(CLVA_GLOBAL const float* buffer, CLVA_WRITE_IMAGE2D destination,
                                          int unpremultiply)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    const int index = ((tid.gid.y * tid.size.x) + tid.gid.x) * 4;
    const float4 color = make_float4(buffer[index], buffer[index + 1], buffer[index + 2], buffer[index + 3]);
    write_image(destination, unpremultiply ? clva_unpremultiply(color) : color, tid.gid);
}

// With premultiply set, the texture's straight colours leave premultiplied.
CLVA_KERNEL void kernel_texture_to_buffer(CLVA_READ_IMAGE2D source, CLVA_GLOBAL float* buffer, int premultiply)
{
    Texel2d tid = make_texel2d(clva_image_size(source));
    if (!get_texel_boundary(tid)) return;
    const int index = ((tid.gid.y * tid.size.x) + tid.gid.x) * 4;
    float4 color = read_image(source, tid.gid);
    if (premultiply) color = clva_premultiply(color);
    buffer[index] = color.x;
    buffer[index + 1] = color.y;
    buffer[index + 2] = color.z;
    buffer[index + 3] = color.w;
}

// The largest finite value of the half-float textures the effects keep frames in: a larger one,
// finite or not, would come back infinite and turn into NaN at the next difference.
#define CLVA_FINITE_LIMIT 65504.0f

// NaN becomes 0; anything beyond the largest finite half float, infinities too, is held to it with
// its sign.
CLVA_FUNC float clva_finite(float v)
{
    if (isnan(v)) return 0.0f;
    return fmin(fmax(v, -CLVA_FINITE_LIMIT), CLVA_FINITE_LIMIT);
}

#ifdef CLVA_OPENCL
// The same per channel, over the whole vector rather than four branching channels.
CLVA_FUNC float4 clva_finite(float4 c)
{
    const float4 held = fmin(fmax(c, (float4)(-CLVA_FINITE_LIMIT)), (float4)(CLVA_FINITE_LIMIT));
    return select(held, (float4)(0.0f), isnan(c));
}
#else
CLVA_FUNC float4 clva_finite(float4 c)
{
    return make_float4(clva_finite(c.x), clva_finite(c.y), clva_finite(c.z), clva_finite(c.w));
}
#endif

// The film chain's entry: one NaN or infinite pixel, common in computer-generated frames, would
// otherwise spread through every blur into a block.
CLVA_KERNEL void kernel_celluvia_finite(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    write_image(destination, clva_finite(sampled_color(source, tid.size, tid.gid)), tid.gid);
}

// The texture's straight colours premultiplied in place, before host memory reads it back.
CLVA_KERNEL void kernel_celluvia_premultiply(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination)
{
    Texel2d tid = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tid)) return;
    write_image(destination, clva_premultiply(read_image(source, tid.gid)), tid.gid);
}

#endif
