#ifndef CELLUVIA_GPU_KERNELS_KERNELS_H
#define CELLUVIA_GPU_KERNELS_KERNELS_H
// Every library kernel of the GPU framework, for the device program's top file.

#include "Library.h"
#include "PassKernel.h"
#include "ResampleKernel.h"

#endif
