#ifndef CELLUVIA_GPU_KERNELS_PORTABILITY_H
#define CELLUVIA_GPU_KERNELS_PORTABILITY_H
// Device code is written once for both back ends. This header picks the back end's form of the
// qualifiers, image types, work-item ids, vector construction and math names:
//   CLVA_KERNEL          a kernel entry (unmangled name in CUDA)
//   CLVA_FUNC            a device helper (overloadable in both forms)
//   CLVA_CONSTANT        a program-scope constant
//   CLVA_GLOBAL          a pointer into global memory
//   CLVA_READ_IMAGE1D/2D/3D, CLVA_WRITE_IMAGE1D/2D/3D   image parameters
//   get_global_id(d)     the work item's id along axis d
//   make_float2/3/4, make_int2/3/4, make_uint2/3/4       vector construction
// Swizzles are not portable: use the library's to_float3/to_float4 and the .x/.y/.z/.w members.

#if defined(__OPENCL_VERSION__) || defined(__OPENCL_C_VERSION__)
#include "opencl/Portability.h"
#else
#include "cuda/Portability.h"
#endif

#endif
