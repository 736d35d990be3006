// Compiles the library kernels with nvcc, the way the CUDA device code includes them.
#include "celluvia/gpu/kernels/Kernels.h"
