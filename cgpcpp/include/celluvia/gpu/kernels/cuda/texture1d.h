/*
 * Allocates a one-row CUDA array of four-channel T elements, then builds a surface object for
 * writes and a texture object for clamped reads, both from one resource description naming that
 * array. The constructor makes the three in that order, since both views need the array first. If
 * any step fails, whatever already exists is released through detail::destroy before the exception
 * is rethrown. The destructor releases all three the same way, and copying is deleted so each
 * handle has a single owner.
 */
#pragma once

#include "celluvia/gpu/kernels/cuda/texture.h"

#include <cstring>

namespace celluvia::nvcc {

template <class T>
class texture1d final : public texture {
public:
    texture1d(size_t width, bool normalized) : width_(width), normalized_(normalized)
    {
        static constexpr const char* file = "cgpcpp/include/celluvia/gpu/kernels/cuda/texture1d";
        try {
            cudaChannelFormatDesc channelDesc = detail::channel_desc<T>(false);
            // The cudaArraySurfaceLoadStore flag is what lets the surface object created below
            // bind to this array; without it surface creation fails.
            cuda::check_call(file, cuda::driver::malloc_array(&mem_, &channelDesc, width_, 1, cudaArraySurfaceLoadStore),
                             "cudaMallocArray(&mem_, &channelDesc, width_, 1, cudaArraySurfaceLoadStore)", 40);
            cudaResourceDesc resDesc;
            std::memset(&resDesc, 0, sizeof(resDesc));
            resDesc.resType = cudaResourceTypeArray;
            resDesc.res.array.array = mem_;
            cuda::check_call(file, cuda::driver::create_surface_object(&surface_, &resDesc), "cudaCreateSurfaceObject(&surface_, &resDesc)", 48);
            cudaTextureDesc texDesc;
            std::memset(&texDesc, 0, sizeof(texDesc));
            // Curves are read clamped to their ends and between entries, as the OpenCL back end reads them.
            texDesc.addressMode[0] = cudaAddressModeClamp;
            texDesc.addressMode[1] = cudaAddressModeClamp;
            texDesc.addressMode[2] = cudaAddressModeClamp;
            // filter_mode<T>(true) gives linear filtering only for float4; uint4, ushort4 and
            // uchar4 curves are read as points.
            texDesc.filterMode = detail::filter_mode<T>(true);
            texDesc.readMode = cudaReadModeElementType;
            // With normalized set, coordinates run from 0 to 1 across the width; otherwise they
            // are texel positions.
            texDesc.normalizedCoords = normalized_ ? 1 : 0;
            cuda::check_call(file, cuda::driver::create_texture_object(&texture_, &resDesc, &texDesc, nullptr),
                             "cudaCreateTextureObject(&texture_, &resDesc, &texDesc, nullptr)", 60);
        } catch (...) {
            detail::destroy(texture_, surface_, mem_);
            throw;
        }
    }
    ~texture1d() { detail::destroy(texture_, surface_, mem_); }
    texture1d(const texture1d&) = delete;
    texture1d& operator=(const texture1d&) = delete;

    cudaArray_t get_contents() override { return mem_; }
    cudaArray_t get_contents() const override { return mem_; }
    const std::string& get_label() const override { return label_; }
    void set_label(const std::string& label) override { label_ = label; }
    size_t get_width() const override { return width_; }
    size_t get_height() const override { return 1; }
    size_t get_depth() const override { return 1; }
    bool is_half_float() const override { return false; }

    cudaTextureObject_t texture_ = 0;
    cudaSurfaceObject_t surface_ = 0;
    size_t width_;
    bool normalized_;
    cudaArray_t mem_ = nullptr;
    std::string label_;
};

} // namespace celluvia::nvcc
