/*
 * Samples source luma on a 3 x 3 grid around each destination texel, then squares the differences
 * between its outer rows and between its outer columns. It writes those two, a thresholded product
 * of them and the raw product.
 */
#ifndef CELLUVIA_GPU_KERNELS_EDGE_KERNELS_H
#define CELLUVIA_GPU_KERNELS_EDGE_KERNELS_H
// Luma derivative of a 3 x 3 neighbourhood at a distance of `radius` texels.

#include "Library.h"

CLVA_KERNEL void kernel_derivative_edges(CLVA_READ_IMAGE2D source, CLVA_WRITE_IMAGE2D destination, float radius,
                                         float edgeStrength)
{
    Texel2d tx = make_texel2d(clva_image_size(destination));
    if (!get_texel_boundary(tx)) return;
    int2 source_size = clva_image_size(source);
    float2 centre = get_texel_coords(tx);
    float dx = radius / (float)source_size.x;
    float dy = radius / (float)source_size.y;

    float l[3][3];
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            l[j + 1][i + 1] = lum(to_float3(read_image(source, make_float2(centre.x + (float)i * dx,
                                                                           centre.y + (float)j * dy))));

    float luma = lum(to_float3(sampled_color(source, tx.size, tx.gid)));
    // For luma at most 1 the exponent is non-negative, so the mask clamps to 1; luma 1.5 gives
    // exp(-1.25), about 0.29.
    float mask = clamp(expf(1.0f - luma * luma), 0.0f, 1.0f);

    float vd = (l[2][0] + l[2][1] + l[2][2]) - (l[0][0] + l[0][1] + l[0][2]);
    float hd = (l[0][2] + l[1][2] + l[2][2]) - (l[0][0] + l[1][0] + l[2][0]);

    float ex = hd * hd * edgeStrength * mask;
    float ey = vd * vd * edgeStrength * mask;
    float z = ex * ey;
    float o = z;
    // Example: ex 0.1 and ey 0.3 give z 0.03, past 0.02, so z becomes 1 while o keeps 0.03;
    // tripled and clamped, the output is (0.3, 0.9, 1, 0.09).
    if (z > 0.02f) z = 1.0f;
    float4 e = clamp(make_float4(ex, ey, z, o), 0.0f, 1.0f);
    write_image(destination, clamp(e * 3.0f, 0.0f, 1.0f), tx);
}

#endif
