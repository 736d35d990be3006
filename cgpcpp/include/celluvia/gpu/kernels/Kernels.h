#ifndef CELLUVIA_GPU_KERNELS_KERNELS_H
#define CELLUVIA_GPU_KERNELS_KERNELS_H
// Every library kernel of the GPU framework, for the device program's top file.

#include "Library.h"
#include "PassKernel.h"
#include "ResampleKernel.h"
#include "convolution_kernels.h"
#include "channel_kernels.h"
#include "morphology_kernels.h"
#include "edge_kernels.h"
#include "blend_kernels.h"
#include "fast_blur_kernels.h"
#include "clut_kernels.h"

#endif
