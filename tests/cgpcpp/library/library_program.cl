// Device program of the library kernel tests.
#include "celluvia/gpu/kernels/Kernels.h"
