// Device program of the GPU library's kernels alone, used where the plug-in's program is absent.

#include "celluvia/gpu/kernels/Kernels.h"
