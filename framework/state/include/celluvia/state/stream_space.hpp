#pragma once
// Host record of a stream colour space: the device fields plus the LUT data pointers and the
// stream's id and name. Carried in the state as input.space; packed into the device record of
// the same name (stream_space.h) for a kernel argument.

#include <cstdint>
#include <string>

#include <celluvia/armadillo.hpp>
#include <celluvia/state/stream_space.h>

namespace celluvia {

using device::CLVA_GammaParameters;
using device::CLVA_LogParameters;
using device::CLVA_StreamSpace_Params;

// Zero data of the 4 x 4 x 4 RGBA placeholder table that an unused LUT side points at.
const float* placeholder_lut_data() noexcept;

struct CLVA_LutParameters {
    CLVA_Flag enabled = 1;
    uint32_t size = 4;
    uint32_t channels = 0;
    const float* data = placeholder_lut_data(); // not owned
};
using StreamLut = CLVA_LutParameters;

struct CLVA_StreamSpace_TransformFunc {
    CLVA_Flag is_identity = 1;
    arma::fmat44 cs_forward_matrix{arma::fill::eye};
    arma::fmat44 cs_inverse_matrix{arma::fill::eye};
    CLVA_StreamSpace_Params cs_params{};
};

struct CLVA_StreamSpace_TransformLut {
    CLVA_Flag is_identity = 1;
    CLVA_LutParameters forward;
    CLVA_LutParameters inverse;
};

struct CLVA_StreamSpace {
    int type = CLVA_ColorSpace;
    CLVA_Flag expandable = 0;
    CLVA_StreamSpace_TransformFunc transform_func;
    CLVA_StreamSpace_TransformLut transform_lut;
    std::string id = "rec_709_g22";
    std::string name = "Rec.709";
};
using StreamSpace = CLVA_StreamSpace;

// The device record of `space`, every padding byte zero.
device::CLVA_StreamSpace pack_stream_space(const CLVA_StreamSpace& space) noexcept;

} // namespace celluvia
