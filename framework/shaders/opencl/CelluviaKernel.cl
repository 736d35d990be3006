// The OpenCL device program of the plug-in: the GPU library's kernels and the effect kernels.

#include "celluvia/gpu/kernels/Kernels.h"
#include "../shared/EffectKernels.h"
