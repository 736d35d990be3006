#pragma once
// Host forms of the small vector and matrix types that kernels receive by value.
// Armadillo has no bool element type, so bool vectors hold one byte per element.

#include <cstdint>

#include "celluvia/armadillo.hpp"

namespace celluvia {

using float2 = arma::Col<float>::fixed<2>;
using float3 = arma::Col<float>::fixed<3>;
using float4 = arma::Col<float>::fixed<4>;
using int2 = arma::Col<int32_t>::fixed<2>;
using int3 = arma::Col<int32_t>::fixed<3>;
using int4 = arma::Col<int32_t>::fixed<4>;
using uint2 = arma::Col<uint32_t>::fixed<2>;
using uint3 = arma::Col<uint32_t>::fixed<3>;
using uint4 = arma::Col<uint32_t>::fixed<4>;
using bool2 = arma::Col<uint8_t>::fixed<2>;
using bool3 = arma::Col<uint8_t>::fixed<3>;
using bool4 = arma::Col<uint8_t>::fixed<4>;
using float2x2 = arma::Mat<float>::fixed<2, 2>;
using float3x3 = arma::Mat<float>::fixed<3, 3>;
using float4x4 = arma::Mat<float>::fixed<4, 4>;

} // namespace celluvia
