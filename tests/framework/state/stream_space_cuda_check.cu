// Compiled by nvcc at build time only: the CUDA device layout of the stream-space record.
#include <celluvia/state/stream_space.h>

#define AT(field) __builtin_offsetof(CLVA_StreamSpace, field)
static_assert(sizeof(CLVA_Flag) == 1, "one-byte flags in the CUDA build");
static_assert(sizeof(CLVA_StreamSpace) == 236, "record size");
static_assert(AT(expandable) == 4, "expandable");
static_assert(AT(transform_func.is_identity) == 5, "transform_func.is_identity");
static_assert(AT(transform_func.cs_forward_matrix) == 6, "cs_forward_matrix");
static_assert(AT(transform_func.cs_inverse_matrix) == 70, "cs_inverse_matrix");
static_assert(AT(transform_func.cs_params.gamma) == 134, "gamma");
static_assert(AT(transform_func.cs_params.log) == 162, "log");
static_assert(AT(transform_lut.is_identity) == 208, "transform_lut.is_identity");
static_assert(AT(transform_lut.forward) == 212, "transform_lut.forward");
static_assert(AT(transform_lut.inverse) == 224, "transform_lut.inverse");

extern "C" __global__ void echo_stream_space(CLVA_StreamSpace s, float* out)
{
    out[0] = s.transform_func.cs_forward_matrix[4];
    out[1] = s.transform_func.cs_params.log.log2_base;
    out[2] = s.transform_lut.forward.enabled ? 1.0f : 0.0f;
}
