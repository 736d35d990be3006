/*
 * Joins the bundle folder given at compile time with the fatbin's place in it; compiling without
 * that folder fails.
 */
#include "celluvia/cuda/library_path.hpp"

#ifndef CELLUVIA_CUDA_BUNDLE_PATH
#error "CELLUVIA_CUDA_BUNDLE_PATH names the CUDA bundle's folder"
#endif

namespace celluvia {

std::string gpu_library_path()
{
    return std::string(CELLUVIA_CUDA_BUNDLE_PATH) + "/Contents/Resources/default.fatbin";
}

} // namespace celluvia
