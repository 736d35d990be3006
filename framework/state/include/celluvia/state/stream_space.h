/*
 * Stream colour-space record as the device code reads it, shared by host C++ (g++), OpenCL C 2.0
 * and CUDA device code (nvcc).
 *
 * Flags follow the device: one-byte bool in the CUDA deliverable, 32-bit unsigned in the OpenCL
 * deliverable. Host code sees these structures in namespace celluvia::device, because the host
 * record of the same name (celluvia::CLVA_StreamSpace, stream_space.hpp) also carries the
 * stream's id, name and LUT data pointers.
 *
 * Byte sizes: 240 in the OpenCL deliverable, 236 in the CUDA deliverable. The transform-function
 * part is packed; the LUT part keeps 4-byte alignment.
 */
#ifndef CELLUVIA_STATE_STREAM_SPACE_H
#define CELLUVIA_STATE_STREAM_SPACE_H

#if defined(__OPENCL_C_VERSION__) || defined(__OPENCL_VERSION__)
#define CLVA_COMPILING_OPENCL_C 1
#elif defined(__CUDACC__)
#define CLVA_COMPILING_CUDA 1
#elif defined(__cplusplus)
#define CLVA_COMPILING_HOST 1
#else
#error "stream_space.h: unsupported compiler"
#endif

#if defined(CLVA_COMPILING_CUDA)
#include <stddef.h>
#endif

#if defined(CLVA_COMPILING_HOST)
#include <cstddef>
#include <cstdint>
#if defined(CELLUVIA_GPU_CUDA) && defined(CELLUVIA_GPU_OPENCL)
#error "define one of CELLUVIA_GPU_CUDA and CELLUVIA_GPU_OPENCL, not both"
#endif
#if !defined(CELLUVIA_GPU_CUDA) && !defined(CELLUVIA_GPU_OPENCL)
#error "host code that sees device flags is built per deliverable: define CELLUVIA_GPU_CUDA or CELLUVIA_GPU_OPENCL"
#endif
#endif

/* One flag type for every flag shared with the device. */
#if defined(CLVA_COMPILING_OPENCL_C)
typedef uint CLVA_Flag;
typedef uint CLVA_UInt32;
#elif defined(CLVA_COMPILING_CUDA)
typedef bool CLVA_Flag;
typedef unsigned int CLVA_UInt32;
#elif defined(CELLUVIA_GPU_CUDA)
typedef bool CLVA_Flag;
typedef std::uint32_t CLVA_UInt32;
#else
typedef std::uint32_t CLVA_Flag;
typedef std::uint32_t CLVA_UInt32;
#endif

#if defined(CLVA_COMPILING_CUDA) || defined(CELLUVIA_GPU_CUDA)
#define CLVA_FLAG_BYTES 1
#else
#define CLVA_FLAG_BYTES 4
#endif

typedef enum CLVA_StreamSpace_Type {
    CLVA_Pass = -1,
    CLVA_ColorSpace = 0,
    CLVA_Camera = 30
} CLVA_StreamSpace_Type;

typedef enum CLVA_PrintExposureModel {
    CLVA_ContrastPrintModel = 100,
    CLVA_NormalPrintModel = 200
} CLVA_PrintExposureModel;

#if defined(CLVA_COMPILING_HOST)
namespace celluvia::device {
#endif

/* 28 bytes: the flag sits in a 32-bit slot in both deliverables. */
typedef struct CLVA_GammaParameters {
    CLVA_Flag enabled;
    float base;
    float lin_side_break;
    float lin_side_coeff;
    float lin_side_offset;
    float lin_side_slope;
    float gamma_side_break;
} CLVA_GammaParameters;

/* 44 bytes. */
typedef struct CLVA_LogParameters {
    CLVA_Flag enabled;
    float base;
    float log_side_slope;
    float log_side_offset;
    float lin_side_slope;
    float lin_side_offset;
    float lin_side_break;
    float log_side_break;
    float linear_slope;
    float linear_offset;
    float log2_base;
} CLVA_LogParameters;

typedef struct CLVA_StreamSpace_Params {
    CLVA_GammaParameters gamma;
    CLVA_LogParameters log;
} CLVA_StreamSpace_Params;

/* Packed: the matrices follow the one-byte flag directly in the CUDA deliverable. */
typedef struct __attribute__((packed)) CLVA_StreamSpace_TransformFunc {
    CLVA_Flag is_identity;
    float cs_forward_matrix[16]; /* column by column, as the host matrix stores it */
    float cs_inverse_matrix[16];
    CLVA_StreamSpace_Params cs_params;
} CLVA_StreamSpace_TransformFunc;

/* 12 bytes: the flag sits in a 32-bit slot in both deliverables. */
typedef struct CLVA_LutParameters {
    CLVA_Flag enabled;
    CLVA_UInt32 size;
    CLVA_UInt32 channels;
} CLVA_LutParameters;

typedef struct CLVA_StreamSpace_TransformLut {
    CLVA_Flag is_identity;
    CLVA_LutParameters forward;
    CLVA_LutParameters inverse;
} CLVA_StreamSpace_TransformLut;

typedef struct CLVA_StreamSpace {
    int type; /* CLVA_StreamSpace_Type */
    CLVA_Flag expandable;
    CLVA_StreamSpace_TransformFunc transform_func;
    CLVA_StreamSpace_TransformLut transform_lut;
} CLVA_StreamSpace;

#if CLVA_FLAG_BYTES == 1
#define CLVA_STREAM_SPACE_SIZE 236
#else
#define CLVA_STREAM_SPACE_SIZE 240
#endif

#if defined(CLVA_COMPILING_HOST) || defined(CLVA_COMPILING_CUDA)
static_assert(sizeof(CLVA_GammaParameters) == 28, "gamma parameters are 28 bytes");
static_assert(sizeof(CLVA_LogParameters) == 44, "log parameters are 44 bytes");
static_assert(sizeof(CLVA_LutParameters) == 12, "LUT parameters are 12 bytes");
static_assert(sizeof(CLVA_StreamSpace_TransformLut) == 28, "transform LUT is 28 bytes");
static_assert(sizeof(CLVA_StreamSpace_TransformFunc) == CLVA_FLAG_BYTES + 200, "transform function is packed");
static_assert(sizeof(CLVA_StreamSpace) == CLVA_STREAM_SPACE_SIZE, "stream space record size");
static_assert(offsetof(CLVA_StreamSpace, transform_func) == 4 + CLVA_FLAG_BYTES, "transform_func offset");
static_assert(offsetof(CLVA_StreamSpace, transform_lut) == (CLVA_FLAG_BYTES == 1 ? 208 : 212), "transform_lut offset");
#endif

#if defined(CLVA_COMPILING_HOST)
} // namespace celluvia::device
#endif

#endif /* CELLUVIA_STATE_STREAM_SPACE_H */
