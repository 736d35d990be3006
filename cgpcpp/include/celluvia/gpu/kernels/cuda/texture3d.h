/*
 * Allocates a width x height x depth CUDA array of four-channel T elements, then a surface object
 * for writes and a texture object for reads, both made from one resource description naming the
 * array. Any failing step in the constructor releases what already exists through detail::destroy
 * and rethrows. The destructor releases all three the same way, and copying is deleted so each
 * handle has one owner. Reads clamp on all three axes and filter linearly for float4 only.
 */
#pragma once

#include "celluvia/gpu/kernels/cuda/texture.h"

#include <cstring>

namespace celluvia::nvcc {

template <class T>
class texture3d final : public texture {
public:
    texture3d(size_t width, size_t height, size_t depth, bool normalized)
        : width_(width), height_(height), depth_(depth), normalized_(normalized)
    {
        static constexpr const char* file = "cgpcpp/include/celluvia/gpu/kernels/cuda/texture3d";
        try {
            cudaChannelFormatDesc channelDesc = detail::channel_desc<T>(false);
            // A CUDA array's extent is given in elements on each axis. cudaArraySurfaceLoadStore
            // is needed for the surface object created next to bind to the array.
            cuda::check_call(file, cuda::driver::malloc_3d_array(&mem_, &channelDesc, {width_, height_, depth_}, cudaArraySurfaceLoadStore),
                             "cudaMalloc3DArray(&mem_, &channelDesc, {width_,height_,depth_},cudaArraySurfaceLoadStore)", 39);
            cudaResourceDesc resDesc;
            std::memset(&resDesc, 0, sizeof(resDesc));
            resDesc.resType = cudaResourceTypeArray;
            resDesc.res.array.array = mem_;
            cuda::check_call(file, cuda::driver::create_surface_object(&surface_, &resDesc), "cudaCreateSurfaceObject(&surface_, &resDesc)", 47);
            cudaTextureDesc texDesc;
            std::memset(&texDesc, 0, sizeof(texDesc));
            // A LUT read outside its cube takes its edge: mirroring would fold highlights back down.
            texDesc.addressMode[0] = cudaAddressModeClamp;
            texDesc.addressMode[1] = cudaAddressModeClamp;
            texDesc.addressMode[2] = cudaAddressModeClamp;
            texDesc.filterMode = detail::filter_mode<T>(true);
            texDesc.readMode = cudaReadModeElementType;
            // With normalized set, each axis runs from 0 to 1 across the cube, so a lookup
            // coordinate does not depend on the cube's size.
            texDesc.normalizedCoords = normalized_ ? 1 : 0;
            cuda::check_call(file, cuda::driver::create_texture_object(&texture_, &resDesc, &texDesc, nullptr),
                             "cudaCreateTextureObject(&texture_, &resDesc, &texDesc, nullptr)", 63);
        } catch (...) {
            detail::destroy(texture_, surface_, mem_);
            throw;
        }
    }
    ~texture3d() { detail::destroy(texture_, surface_, mem_); }
    texture3d(const texture3d&) = delete;
    texture3d& operator=(const texture3d&) = delete;

    cudaArray_t get_contents() override { return mem_; }
    cudaArray_t get_contents() const override { return mem_; }
    const std::string& get_label() const override { return label_; }
    void set_label(const std::string& label) override { label_ = label; }
    size_t get_width() const override { return width_; }
    size_t get_height() const override { return height_; }
    size_t get_depth() const override { return depth_; }
    // Three-dimensional storage here is never half-float; its channel description is always made
    // with false.
    bool is_half_float() const override { return false; }

    cudaTextureObject_t texture_ = 0;
    cudaSurfaceObject_t surface_ = 0;
    size_t width_;
    size_t height_;
    size_t depth_;
    bool normalized_;
    cudaArray_t mem_ = nullptr;
    std::string label_;
};

} // namespace celluvia::nvcc
