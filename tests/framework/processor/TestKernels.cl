// The plug-in's device program plus kernels that expose the shared device utilities to tests.

#include "../../../framework/shaders/opencl/CelluviaKernel.cl"

// Applies one conversion of ColorUtils to `count` RGB triples.
CLVA_KERNEL void kernel_test_color_utils(CLVA_GLOBAL const float* in, CLVA_GLOBAL float* out, int mode, int count)
{
    const int i = (int)get_global_id(0);
    if (i >= count) return;
    const float3 c = make_float3(in[3 * i], in[3 * i + 1], in[3 * i + 2]);
    float3 r = c;
    if (mode == 0) r = IMPrgb2hsv(c);
    else if (mode == 1) r = IMPhsv2rgb(c);
    else if (mode == 2) r = IMPrgb2lab(c);
    else if (mode == 3) r = IMPlab2rgb(c);
    else if (mode == 4) r = rec709_gamma22_to_rec709_linear(c);
    else if (mode == 5) r = rec709_linear_to_rec709_gamma22(c);
    else if (mode == 6) r = IMPsrgb2rgb(c);
    else if (mode == 7) r = IMPrgb2srgb(c);
    else if (mode == 8) r = IMPrgb_2_XYZ(c);
    out[3 * i] = r.x;
    out[3 * i + 1] = r.y;
    out[3 * i + 2] = r.z;
}

// The 3 x 3 neighbourhood of KernelUtils at one normalised coordinate, row by row, then the
// three lumas of the middle row and two matrix products.
CLVA_KERNEL void kernel_test_kernel_utils(CLVA_READ_IMAGE2D source, CLVA_GLOBAL float* out, float x, float y,
                                          float radius)
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0) return;
    const CLVA_Kernel3x3Colors k = make_Kernel3x3Colors(source, make_float2(x, y), radius);
    const CLVA_LineColors rows[3] = {k.top, k.mid, k.bottom};
    int o = 0;
    for (int r = 0; r < 3; ++r) {
        const float3 c[3] = {rows[r].left, rows[r].center, rows[r].right};
        for (int j = 0; j < 3; ++j) {
            out[o++] = c[j].x;
            out[o++] = c[j].y;
            out[o++] = c[j].z;
        }
    }
    out[o++] = left_luma(k.mid);
    out[o++] = center_luma(k.mid);
    out[o++] = right_luma(k.mid);
    const float2 m2 = mat2x2_mul_vec2(make_float4(1.0f, 2.0f, 3.0f, 4.0f), make_float2(5.0f, 6.0f));
    out[o++] = m2.x;
    out[o++] = m2.y;
    const float3 m3 = mat3x3_mul_vec3(make_float3x3(make_float3(1.0f, 2.0f, 3.0f), make_float3(4.0f, 5.0f, 6.0f),
                                                    make_float3(7.0f, 8.0f, 9.0f)),
                                      make_float3(1.0f, 0.5f, 0.25f));
    out[o++] = m3.x;
    out[o++] = m3.y;
    out[o++] = m3.z;
}

// clva_smoothstep over `count` (edge0, edge1, x) triples.
CLVA_KERNEL void kernel_test_smoothstep(CLVA_GLOBAL const float* in, CLVA_GLOBAL float* out, int count)
{
    const int i = (int)get_global_id(0);
    if (i >= count) return;
    out[i] = clva_smoothstep(in[3 * i], in[3 * i + 1], in[3 * i + 2]);
}
