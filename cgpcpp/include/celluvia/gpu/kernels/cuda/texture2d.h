/*
 * Allocates a width x height CUDA array, then a surface object for writes and a texture object for
 * reads, both made from one resource description naming the array. All three are released together
 * through detail::destroy, both when a constructor step fails (before rethrowing) and in the
 * destructor. Reads mirror past the edges in x and y. When Half is set, the array holds four
 * 16-bit unsigned channels whatever T is, and the texture always samples by point.
 */
#pragma once

#include "celluvia/gpu/kernels/cuda/texture.h"

#include <cstring>

namespace celluvia::nvcc {

// Half is true only for 16-bit float storage (4 x 16-bit words, read as points).
template <class T, bool Half = false>
class texture2d final : public texture {
public:
    texture2d(size_t width, size_t height, bool normalized) : width_(width), height_(height), normalized_(normalized)
    {
        static constexpr const char* file = "cgpcpp/include/celluvia/gpu/kernels/cuda/texture2d";
        try {
            // With Half true, channel_desc ignores T and returns the 16-bit layout, so half
            // storage gets the same array format as ushort4.
            cudaChannelFormatDesc channelDesc = detail::channel_desc<T>(Half);
            cuda::check_call(file, cuda::driver::malloc_array(&mem_, &channelDesc, width_, height_, cudaArraySurfaceLoadStore),
                             "cudaMallocArray(&mem_, &channelDesc, width_, height_, cudaArraySurfaceLoadStore)", 62);
            cudaResourceDesc resDesc;
            std::memset(&resDesc, 0, sizeof(resDesc));
            resDesc.resType = cudaResourceTypeArray;
            resDesc.res.array.array = mem_;
            cuda::check_call(file, cuda::driver::create_surface_object(&surface_, &resDesc), "cudaCreateSurfaceObject(&surface_, &resDesc)", 75);
            cudaTextureDesc texDesc;
            std::memset(&texDesc, 0, sizeof(texDesc));
            // Mirror addressing reflects a coordinate that runs past an edge back into the image;
            // only the first two modes apply to a two-dimensional array.
            texDesc.addressMode[0] = cudaAddressModeMirror;
            texDesc.addressMode[1] = cudaAddressModeMirror;
            texDesc.addressMode[2] = cudaAddressModeWrap;
            // Half elements are plain 16-bit words to the texture unit, so they are never
            // filtered; other types follow filter_mode, which is linear only for float4.
            texDesc.filterMode = Half ? cudaFilterModePoint : detail::filter_mode<T>(true);
            texDesc.readMode = cudaReadModeElementType;
            texDesc.normalizedCoords = normalized_ ? 1 : 0;
            cuda::check_call(file, cuda::driver::create_texture_object(&texture_normalized_, &resDesc, &texDesc, nullptr),
                             "cudaCreateTextureObject(&texture_normalized_, &resDesc, &texDesc, nullptr)", 92);
        } catch (...) {
            detail::destroy(texture_normalized_, surface_, mem_);
            throw;
        }
    }
    ~texture2d() { detail::destroy(texture_normalized_, surface_, mem_); }
    texture2d(const texture2d&) = delete;
    texture2d& operator=(const texture2d&) = delete;

    cudaArray_t get_contents() override { return mem_; }
    cudaArray_t get_contents() const override { return mem_; }
    const std::string& get_label() const override { return label_; }
    void set_label(const std::string& label) override { label_ = label; }
    size_t get_width() const override { return width_; }
    size_t get_height() const override { return height_; }
    size_t get_depth() const override { return 1; }
    // half_ is initialised from the template argument, so this reports Half.
    bool is_half_float() const override { return half_; }

    cudaTextureObject_t texture_normalized_ = 0;
    cudaSurfaceObject_t surface_ = 0;
    size_t width_;
    size_t height_;
    bool normalized_;
    bool half_ = Half;
    size_t element_size_ = sizeof(T);
    cudaArray_t mem_ = nullptr;
    std::string label_;
};

} // namespace celluvia::nvcc
