/*
 * The split kernel samples the source at the plane's size and takes one component. It optionally
 * transforms that component and stores it at row-major index y * channel_w + x in a buffer of
 * channel_w * channel_h floats. The merge kernel reads the plane back, resampling with
 * channel_bicubic when the plane's size differs from the destination's. It transforms the value
 * and writes it into one component of the source colour, so the other three come from the source.
 * A channel index outside 0..3 makes either kernel write nothing.
 */
#ifndef CELLUVIA_GPU_KERNELS_CHANNEL_KERNELS_H
#define CELLUVIA_GPU_KERNELS_CHANNEL_KERNELS_H
// Split of an image into one linear buffer per channel and the merge back, with the optional
// log or power transform of each channel.

#include "Library.h"

// Log encoding: 2^(v slope - offset) forwards, (log2(v) + offset) / slope back.
CLVA_FUNC float linear_log(float v, float slope, float offset, int direction)
{
    // A zero slope returns v unchanged, which also keeps the inverse from dividing by zero.
    if (direction == CLVA_None || slope == 0.0f) return v;
    if (direction == CLVA_Forward) return exp2f(v * slope - offset);
    return (log2f(v) + offset) / slope;
}

CLVA_FUNC float linear_pow(float v, float slope, int direction)
{
    if (direction == CLVA_None) return v;
    if (direction == CLVA_Forward) return powf(v, slope);
    // The inverse raises to 1 / slope, so forward then inverse with the same slope returns v for
    // positive v.
    return powf(v, 1.0f / slope);
}

CLVA_FUNC float linear_log(float v, float slope, float offset, int direction, float opacity)
{
    // The opacity goes through smoothstep before weighting: 0.5 stays 0.5, 0.25 becomes 0.15625,
    // and values outside [0, 1] are clamped to the ends.
    return mix(v, linear_log(v, slope, offset, direction), smoothstep(0.0f, 1.0f, opacity));
}

CLVA_FUNC float linear_pow(float v, float slope, int direction, float opacity)
{
    return mix(v, linear_pow(v, slope, direction), smoothstep(0.0f, 1.0f, opacity));
}

CLVA_FUNC float clva_channel_transform(float v, float slope, float offset, int direction, int type)
{
    // Any type other than CLVA_pow_linear selects the log transform, the only one that uses
    // offset.
    if (type == CLVA_pow_linear) return linear_pow(v, slope, direction);
    return linear_log(v, slope, offset, direction);
}

CLVA_FUNC float clva_component(float4 c, int index)
{
    // Index 3 and any index outside 0..2 select w.
    return index == 0 ? c.x : (index == 1 ? c.y : (index == 2 ? c.z : c.w));
}

CLVA_FUNC float4 clva_with_component(float4 c, int index, float v)
{
    if (index == 0) c.x = v;
    else if (index == 1) c.y = v;
    else if (index == 2) c.z = v;
    else c.w = v;
    return c;
}

CLVA_KERNEL void image_to_one_channel(CLVA_READ_IMAGE2D source, CLVA_GLOBAL float* plane, int channel_w,
                                      int channel_h, int channel_index, float slope, float offset, uint transform,
                                      uint direction, uint type)
{
    Texel2d tx = make_texel2d(make_int2(channel_w, channel_h));
    if (!get_texel_boundary(tx) || channel_index < 0 || channel_index >= 4) return;
    // The grid covers the plane rather than the source, so sampled_color reads the source at the
    // plane's size, and a plane may be smaller than the image.
    float4 color = sampled_color(source, tx.size, tx.gid);
    float v = clva_component(color, channel_index);
    if (transform != 0u) v = clva_channel_transform(v, slope, offset, (int)direction, (int)type);
    plane[tx.gid.y * channel_w + tx.gid.x] = v;
}

CLVA_KERNEL void one_channel_to_image(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination,
                                      CLVA_GLOBAL const float* plane, int channel_w, int channel_h,
                                      int channel_index, float slope, float offset, uint transform, uint direction,
                                      uint type)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx) || channel_index < 0 || channel_index >= 4) return;
    float4 color = sampled_color(source, tx.size, tx.gid);
    float v;
    if (channel_w == tx.size.x && channel_h == tx.size.y) {
        v = plane[tx.gid.y * channel_w + tx.gid.x];
    } else {
        // Centres on centres, the inverse of the split's mapping: a plain ratio of the sizes would
        // shift the picture by up to half a channel texel.
        const float2 p = clva_resample_position(make_int2(channel_w, channel_h), tx.size, tx.gid);
        v = channel_bicubic(plane, channel_w, channel_h, p.x, p.y);
    }
    // The transform runs after resampling, so passing the opposite direction of the split's
    // transform undoes it on the resampled value.
    if (transform != 0u) v = clva_channel_transform(v, slope, offset, (int)direction, (int)type);
    write_image(destination, clva_with_component(color, channel_index, v), tx);
}

#endif
