#pragma once
// Host objects of the CUDA textures. A kernel argument of texture type receives the bytes of one of
// these objects (texture_args.h gives the device's view of them), so their field layout is fixed.

#include "celluvia/cuda/check.hpp"
#include "celluvia/cuda/driver.hpp"

#include <cuda_runtime_api.h>
#include <vector_types.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace celluvia::nvcc {

class texture {
public:
    virtual cudaArray_t get_contents() = 0;
    virtual cudaArray_t get_contents() const = 0;
    virtual const std::string& get_label() const = 0;
    virtual void set_label(const std::string& label) = 0;
    virtual size_t get_width() const = 0;
    virtual size_t get_height() const = 0;
    virtual size_t get_depth() const = 0;
    virtual bool is_half_float() const = 0;

protected:
    // Owners delete the concrete object (shared_ptr made from it), never through this base.
    ~texture() = default;
};

namespace detail {

template <class T>
cudaChannelFormatDesc channel_desc(bool half_storage)
{
    if (half_storage)
        return cudaCreateChannelDesc(16, 16, 16, 16, cudaChannelFormatKindUnsigned);
    if constexpr (std::is_same_v<T, ::float4>)
        return cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat);
    else if constexpr (std::is_same_v<T, ::uint4>)
        return cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindUnsigned);
    else if constexpr (std::is_same_v<T, ::ushort4>)
        return cudaCreateChannelDesc(16, 16, 16, 16, cudaChannelFormatKindUnsigned);
    else {
        static_assert(std::is_same_v<T, ::uchar4>, "texture element types: float4, uint4, ushort4, uchar4");
        return cudaCreateChannelDesc(8, 8, 8, 8, cudaChannelFormatKindUnsigned);
    }
}

// CUDA filters linearly only what it returns as floats; integer elements read as points.
template <class T>
cudaTextureFilterMode filter_mode(bool linear)
{
    return linear && std::is_same_v<T, ::float4> ? cudaFilterModeLinear : cudaFilterModePoint;
}

inline void destroy(cudaTextureObject_t& texture, cudaSurfaceObject_t& surface, cudaArray_t& mem)
{
    if (texture)
        (void)cuda::driver::tex_object_destroy(texture);
    if (surface)
        (void)cuda::driver::surf_object_destroy(surface);
    if (mem)
        (void)cuda::driver::free_array(mem);
    texture = 0;
    surface = 0;
    mem = nullptr;
}

} // namespace detail
} // namespace celluvia::nvcc
