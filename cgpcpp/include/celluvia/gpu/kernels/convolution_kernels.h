#ifndef CELLUVIA_GPU_KERNELS_CONVOLUTION_KERNELS_H
#define CELLUVIA_GPU_KERNELS_CONVOLUTION_KERNELS_H
// One-dimensional convolution of a single channel held in a linear buffer, along rows or columns.

#include "Library.h"

// Reflects an index into [0, n): an index at or past the end reflects to 2n - index - 1, and a
// kernel whose reach is wider than the line is held inside it, so no read leaves the buffer.
CLVA_FUNC int clva_wrap_index(int j, int n)
{
    if (j < 0) j = -j;
    if (j >= n) j = 2 * n - j - 1;
    return clamp(j, 0, n - 1);
}

CLVA_FUNC float clva_convolve_line(CLVA_GLOBAL const float* scl, int w, int h, CLVA_GLOBAL const float* weights,
                                   int size, int address, int x, int y, bool horizontal)
{
    int n = horizontal ? w : h;
    int position = horizontal ? x : y;
    int reach = size / 2;
    int count = w * h;
    float val = 0.0f;
    // The taps cover position - reach .. position + reach - 1: the last weight is not used.
    for (int i = 0; i < reach; ++i) {
        int j = position + i;
        int j2 = j - reach;
        float f = 1.0f;
        if (address == CLVA_ADDRESS_WRAP) {
            j = clva_wrap_index(j, n);
            j2 = clva_wrap_index(j2, n);
        } else {
            bool clamped = false;
            if (j2 < 0) {
                j2 = 0;
                clamped = true;
            }
            if (j >= n) {
                j = n - 1;
                clamped = true;
            }
            if (address == CLVA_ADDRESS_BORDER && clamped) f = 0.0f;
        }
        int l1 = horizontal ? y * w + j : j * w + x;
        int l2 = horizontal ? y * w + j2 : j2 * w + x;
        if (l1 < 0 || l2 < 0 || l1 >= count || l2 >= count) continue;
        val += scl[l1] * weights[i + reach] * f + scl[l2] * weights[i] * f;
    }
    return val;
}

// One output texel of a pass; a kernel of size 0 copies the line.
CLVA_FUNC void clva_convolve_pass(CLVA_GLOBAL const float* scl, CLVA_GLOBAL float* tcl, int w, int h,
                                  CLVA_GLOBAL const float* weights, int size, int address, bool horizontal)
{
    int x = (int)get_global_id(0);
    int y = (int)get_global_id(1);
    if (x >= w || y >= h) return;
    int index = y * w + x;
    if (size == 0) {
        tcl[index] = scl[index];
        return;
    }
    tcl[index] = clva_convolve_line(scl, w, h, weights, size, address, x, y, horizontal);
}

CLVA_KERNEL void kernel_convolve_horizontal(CLVA_GLOBAL const float* scl, CLVA_GLOBAL float* tcl, int w, int h,
                                            CLVA_GLOBAL const float* weights, int size, int address,
                                            int channel_index)
{
    clva_convolve_pass(scl, tcl, w, h, weights, size, address, true);
}

CLVA_KERNEL void kernel_convolve_vertical(CLVA_GLOBAL const float* scl, CLVA_GLOBAL float* tcl, int w, int h,
                                          CLVA_GLOBAL const float* weights, int size, int address,
                                          int channel_index)
{
    clva_convolve_pass(scl, tcl, w, h, weights, size, address, false);
}

#endif
