// The CUDA device program of the plug-in: the same kernels, by the same names, as the OpenCL program.

#include "celluvia/gpu/kernels/Kernels.h"
#include "../shared/EffectKernels.h"
