/*
 * Each output texel finds the patch its position falls in and writes that patch's L*a*b* triple
 * converted to sRGB; color_map must hold 3 x rows x cols floats.
 */
#ifndef CELLUVIA_FRAMEWORK_SHADERS_COLOR_CHECKER_H
#define CELLUVIA_FRAMEWORK_SHADERS_COLOR_CHECKER_H
// A colour-checker chart over the whole destination: rows x cols patches given in L*a*b*.

#include "ColorUtils.h"

CLVA_KERNEL void kernel_color_checker(CLVA_READ_IMAGE2D inTexture, CLVA_WRITE_IMAGE2D outTexture,
                                      CLVA_GLOBAL const float* color_map, int rows, int cols)
{
    Texel2d tid = make_texel2d(clva_image_size(outTexture));
    if (!get_texel_boundary(tid)) return;
    const float u = (float)tid.gid.x / (float)tid.size.x;
    const float v = (float)tid.gid.y / (float)tid.size.y;
    const int x = (int)floorf(u * (float)cols);
    // Rows count from the bottom. On rows 4 and cols 6, u 0.5 with v 0.1 gives x 3, y 3 and index
    // 21; v 0 gives y = rows.
    const int y = (int)floorf((1.0f - v) * (float)rows);
    const int index = y * cols + x;
    float4 color = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
    // This catches that v = 0 case: the texel row at gid.y 0 stays opaque black.
    if (index < rows * cols) {
        const float3 lab = make_float3(color_map[3 * index], color_map[3 * index + 1], color_map[3 * index + 2]);
        color = to_float4(IMPlab2rgb(lab), 1.0f);
    }
    write_image(outTexture, color, tid.gid);
}

#endif
