/*
 * Builds the CUDA texture object that a TextureDesc asks for, fills it from host or device memory,
 * and copies its texels back out; it also reports the largest 2D extent that both textures and
 * surfaces allow. Each TextureHolder is a Context for its stream. Every device step runs inside a
 * ContextScope so that context is current, and copies are queued on that stream.
 * stored_texel_bytes gives the size of one texel in device storage and must agree with the element
 * type make_texture_object picks, since it sets every row pitch, the copy-out length check and the
 * refused size. An allocation or copy failure in the constructor becomes a
 * texture::memory_exception saying whether the request was too large, the device was short, or
 * neither.
 */
#include "celluvia/cuda/Texture.hpp"

#include "celluvia/cuda/check.hpp"
#include "celluvia/gpu/Backend.hpp"
#include "celluvia/gpu/kernels/cuda/texture1d.h"
#include "celluvia/gpu/kernels/cuda/texture2d.h"
#include "celluvia/gpu/kernels/cuda/texture3d.h"
#include "celluvia/log.hpp"

#include <cuda_runtime_api.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

CELLUVIA_CUDA_CHECK_FILE("cgpcpp/src/platforms/cuda/Texture")

namespace celluvia::cuda {
namespace {

// The device code reads these objects by value (clva_image1d/2d/3d of the CUDA portability
// header): the offsets of the fields it reads are fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
using tex1 = nvcc::texture1d<::float4>;
using tex2 = nvcc::texture2d<::float4>;
using tex2h = nvcc::texture2d<::float4, true>;
using tex3 = nvcc::texture3d<::float4>;
// Checked at build time: a field moved or resized in the texture templates stops compilation
// instead of being misread on the device. The 2D record differs from the others in carrying
// texture_normalized_, half_ and element_size_.
static_assert(offsetof(tex1, texture_) == 8 && offsetof(tex1, surface_) == 16 && offsetof(tex1, width_) == 24
              && offsetof(tex1, normalized_) == 32 && offsetof(tex1, mem_) == 40 && offsetof(tex1, label_) == 48
              && sizeof(tex1) == 80, "texture1d layout");
// tex2h must be the same size as tex2, so the half variant keeps one device-side record.
static_assert(offsetof(tex2, texture_normalized_) == 8 && offsetof(tex2, surface_) == 16 && offsetof(tex2, width_) == 24
              && offsetof(tex2, height_) == 32 && offsetof(tex2, normalized_) == 40 && offsetof(tex2, half_) == 41
              && offsetof(tex2, element_size_) == 48 && offsetof(tex2, mem_) == 56 && offsetof(tex2, label_) == 64
              && sizeof(tex2) == 96 && sizeof(tex2h) == 96, "texture2d layout");
static_assert(offsetof(tex3, texture_) == 8 && offsetof(tex3, surface_) == 16 && offsetof(tex3, width_) == 24
              && offsetof(tex3, height_) == 32 && offsetof(tex3, depth_) == 40 && offsetof(tex3, normalized_) == 48
              && offsetof(tex3, mem_) == 56 && offsetof(tex3, label_) == 64 && sizeof(tex3) == 96, "texture3d layout");
#pragma GCC diagnostic pop

// Picks the texture template for the dimension. Any type other than 1D or 3D, type_2d included,
// becomes a 2D texture, and it is the half variant only when half_2d is set. The normalized flag
// is always passed as true.
template <class T>
std::shared_ptr<nvcc::texture> make_of_type(const TextureDesc& desc, bool half_2d)
{
    constexpr bool normalized = true;
    switch (desc.type) {
    case TextureDesc::type_1d:
        return std::make_shared<nvcc::texture1d<T>>(desc.width, normalized);
    case TextureDesc::type_3d:
        return std::make_shared<nvcc::texture3d<T>>(desc.width, desc.height, desc.depth, normalized);
    default:
        if (half_2d)
            return std::make_shared<nvcc::texture2d<T, true>>(desc.width, desc.height, normalized);
        return std::make_shared<nvcc::texture2d<T>>(desc.width, desc.height, normalized);
    }
}

// Maps the pixel format to a 4-channel element type: uint8, uint16 and uint32 go to uchar4,
// ushort4 and uint4, while float32 and unknown formats go to float4. float16 also stores as
// float4, except that a 2D texture on a device with half support takes the half 2D variant; no
// other format does.
std::shared_ptr<nvcc::texture> make_texture_object(const TextureDesc& desc, bool half_textures)
{
    switch (desc.pixel_format) {
    case TextureDesc::float16:
        return make_of_type<::float4>(desc, half_textures && desc.type == TextureDesc::type_2d);
    case TextureDesc::uint8:
        return make_of_type<::uchar4>(desc, false);
    case TextureDesc::uint16:
        return make_of_type<::ushort4>(desc, false);
    case TextureDesc::uint32:
        return make_of_type<::uint4>(desc, false);
    case TextureDesc::float32:
    default:
        return make_of_type<::float4>(desc, false);
    }
}

cudaStream_t stream_of(const Context& context)
{
    // The queue handle is held as an untyped const pointer; it is cast back to the stream the
    // Context was made with.
    return static_cast<cudaStream_t>(const_cast<void*>(context.get_command_queue()));
}

cudaMemcpy3DParms copy_3d(size_t width, size_t height, size_t depth)
{
    cudaMemcpy3DParms copy_params;
    // Zeroing leaves positions at 0 and the unused source and destination fields empty, so callers
    // set only the side they use, the array on the other side and the kind.
    std::memset(&copy_params, 0, sizeof(copy_params));
    copy_params.extent.width = width;
    copy_params.extent.height = height;
    copy_params.extent.depth = depth;
    return copy_params;
}

// Describes tightly packed linear memory: pitch is the row length in bytes, and xsize and ysize
// are the width and height in texels.
cudaPitchedPtr pitched(void* pointer, size_t pitch, size_t width, size_t height)
{
    cudaPitchedPtr p;
    p.ptr = pointer;
    p.pitch = pitch;
    p.xsize = width;
    p.ysize = height;
    return p;
}

} // namespace

// Bytes one texel takes in device storage, matching make_texture_object: uint8 is uchar4 (4
// bytes), uint16 is ushort4 (8), and uint32 and float32 are uint4 and float4 (16).
size_t stored_texel_bytes(TextureDesc::PixelFormat format, TextureDesc::Type type, bool half_textures)
{
    switch (format) {
    case TextureDesc::float16:
        // 4 x 16-bit words only as a 2D texture of a device with half support; else float4.
        return half_textures && type == TextureDesc::type_2d ? 8 : 16;
    case TextureDesc::uint8:
        return 4;
    case TextureDesc::uint16:
        return 8;
    case TextureDesc::uint32:
    case TextureDesc::float32:
    default:
        return 16;
    }
}

// The Context base resolves the stream first, and the scope then makes its context current for
// creation and the first copy. On success scope.pop() ends the scope so that a failing pop is
// reported; on failure the exception leaves through the scope, which pops silently.
TextureHolder::TextureHolder(const void* command_queue, const TextureDesc& desc, const float* from_memory, bool is_device_buffer)
    : Context(command_queue), desc_(desc)
{
    ContextScope scope(*this);
    try {
        mem_ = make_texture_object(desc_, supports_half_textures());
        mem_->set_label(desc_.label);
        // With no source pointer the texture is created but nothing is written into it.
        if (from_memory) {
            // Source rows are tightly packed, with a row pitch of width times texel bytes. For
            // example, a float32 texture 1920 wide gives 1920 * 16 = 30720 bytes, and the
            // destination row width is the same.
            const size_t pitch = stored_texel_bytes(desc_.pixel_format, desc_.type, supports_half_textures());
            const cudaMemcpyKind kind = is_device_buffer ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice;
            if (desc_.type == TextureDesc::type_1d || desc_.type == TextureDesc::type_2d) {
                const size_t dpitch = pitch;
                // 1D and 2D textures share this path, copying get_height() rows into the array at
                // offset 0,0. The copy is queued on the holder's stream, not waited for.
                check_cuda_call(cudaMemcpy2DToArrayAsync(mem_->get_contents(), 0, 0, from_memory, mem_->get_width() * pitch,
                                                         mem_->get_width() * dpitch, mem_->get_height(), kind, stream_of(*this)),
                                "cudaMemcpy2DToArrayAsync(mem_->get_contents(), 0, 0, from_memory, mem_->get_width() * pitch, "
                                "mem_->get_width() * dpitch, mem_->get_height(), is_device_buffer ? cudaMemcpyDeviceToDevice : "
                                "cudaMemcpyHostToDevice, get_command_queue())",
                                79);
            } else if (desc_.type == TextureDesc::type_3d) {
                // For copies that involve an array the extent is counted in texels, not bytes,
                // while the source pitch stays in bytes.
                cudaMemcpy3DParms copy_params = copy_3d(mem_->get_width(), mem_->get_height(), mem_->get_depth());
                copy_params.srcPtr = pitched(const_cast<float*>(from_memory), mem_->get_width() * pitch,
                                                         mem_->get_width(), mem_->get_height());
                copy_params.dstArray = mem_->get_contents();
                copy_params.kind = kind;
                check_cuda_call(cudaMemcpy3DAsync(&copy_params, stream_of(*this)), "cudaMemcpy3DAsync(&copy_params, get_command_queue())", 79);
            }
        }
    } catch (const std::runtime_error& e) {
        // Memory info and device properties are gathered on a best-effort basis and their results
        // are ignored. With total left at zero the size test below is skipped, and with zeroed
        // props over_extent stays false.
        log_error(true, "CUDA make_texture error: %s", e.what());
        size_t total = 0;
        size_t free = 0;
        (void)get_memory_info(total, free);
        cudaDeviceProp props;
        std::memset(&props, 0, sizeof(props));
        (void)get_device_properties(props);
        // What was asked, and whether it is larger than the device allows or the device is short now;
        // its total and free memory follow.
        const int result = call_result(e);
        // Size of the request as stored. For example, a 4096 x 4096 x 1 float32 texture is 4096 *
        // 4096 * 16 = 268435456 bytes.
        const size_t bytes = desc_.width * desc_.height * desc_.depth *
                             stored_texel_bytes(desc_.pixel_format, desc_.type, supports_half_textures());
        const bool over_extent = desc_.type == TextureDesc::type_2d && props.maxSurface2D[0] > 0
            && (desc_.width > static_cast<size_t>(props.maxSurface2D[0])
                || desc_.height > static_cast<size_t>(props.maxSurface2D[1]));
        // The first match wins. A request larger than the whole device, or an invalid-value
        // failure on a 2D extent beyond the surface limit, is too_large; otherwise an allocation
        // failure is shortage, and anything else is other.
        const texture::refusal why =
            (total != 0 && bytes > total) || (result == cudaErrorInvalidValue && over_extent) ? texture::refusal::too_large
            : result == cudaErrorMemoryAllocation                                            ? texture::refusal::shortage
                                                                                             : texture::refusal::other;
        const std::string refused = e.what() + allocation_refusal_detail(why, texture::texture_named(desc_), bytes, 0, 0);
        // Memory is shown in MB by shifting right 20 bits, so 8589934592 bytes total prints as
        // 8192.
        const std::string message = format_string(
            "GPU runtime error: %s. \r\n%s has total dedicated memory %i MB and %i MB is free. \r\n"
            "Please lower Project resolution, turn on Proxy Mode or upgrade your hardware",
            refused.c_str(), props.name, static_cast<int>(total >> 20), static_cast<int>(free >> 20));
        log_error(true, "CUDA make_texture error desc: %s", message.c_str());
        mem_.reset(); // released inside the context it was made in
        // The exception carries both the user message and the refusal kind, so callers can tell a
        // too-large request from a shortage.
        throw texture::memory_exception(message, why);
    }
    scope.pop();
}

TextureHolder::~TextureHolder()
{
    // The scope is made inside the try, so a failing push or pop is swallowed as well as a failing
    // release.
    try {
        ContextScope scope(*this);
        mem_.reset();
        scope.pop();
    } catch (...) {
        // A destructor reports nothing; the texture object has been released either way.
    }
}

size_t TextureHolder::get_length() const
{
    // Counted as stored, so that a buffer of this length takes every copied byte.
    const size_t bytes = stored_texel_bytes(desc_.pixel_format, desc_.type, supports_half_textures());
    // Per texel this counts channels times stored 32-bit words. float32 with 4 channels gives 4 *
    // (16 / 4) = 16, so a 100 x 50 x 1 texture gives 80000; uint8 with 4 channels gives 4 * (4 /
    // 4) = 4.
    return desc_.width * desc_.height * desc_.depth * desc_.channels * (bytes / 4);
}

Error TextureHolder::copy_out(void* buffer, bool to_device, int line, const char* call_2d, const char* call_3d) const
{
    try {
        // ContextScope needs a mutable Context, so the const method casts itself; only the context
        // is pushed and popped, and the texture is only read.
        auto& self = const_cast<TextureHolder&>(*this);
        ContextScope scope(self);
        // Host and device rows share one tightly packed pitch, width times stored texel bytes,
        // which matches how the constructor wrote them.
        const size_t hpitch = stored_texel_bytes(desc_.pixel_format, desc_.type, supports_half_textures());
        const size_t dpitch = hpitch;
        const cudaMemcpyKind kind = to_device ? cudaMemcpyDeviceToDevice : cudaMemcpyDeviceToHost;
        if (desc_.type == TextureDesc::type_3d) {
            cudaMemcpy3DParms copy_params = copy_3d(mem_->get_width(), mem_->get_height(), mem_->get_depth());
            copy_params.srcArray = mem_->get_contents();
            copy_params.dstPtr = pitched(buffer, mem_->get_width() * hpitch, mem_->get_width(), mem_->get_height());
            copy_params.kind = kind;
            check_cuda_call(cudaMemcpy3DAsync(&copy_params, stream_of(*this)), call_3d, line);
        } else {
            // Every texture that is not 3D, 1D included, copies get_height() rows out of the array
            // starting at 0,0.
            check_cuda_call(cudaMemcpy2DFromArrayAsync(buffer, mem_->get_width() * hpitch, mem_->get_contents(), 0, 0,
                                                       mem_->get_width() * dpitch, mem_->get_height(), kind, stream_of(*this)),
                            call_2d, line);
        }
        scope.pop();
    } catch (const std::runtime_error& e) {
        return make_error(400, e.what());
    }
    return ok();
}

Error TextureHolder::get_contents(float* buffer, size_t length) const
{
    // The length check runs before any device work, so a short buffer returns 503 and the texture
    // is left untouched.
    if (length < get_length())
        return make_error(503, "Texture length greater then buffer length");
    return copy_out(buffer, false, 181,
                    "cudaMemcpy2DFromArrayAsync (buffer, mem_->get_width() * hpitch, mem_->get_contents(), 0, 0, "
                    "mem_->get_width() * dpitch, mem_->get_height(), cudaMemcpyDeviceToHost, get_command_queue())",
                    "cudaMemcpy3DAsync(&copy_params, get_command_queue())");
}

Error TextureHolder::copy_to_device_buffer(void* device_buffer) const
{
    // A null target returns 503 without pushing the context.
    if (!device_buffer)
        return make_error(503, "Target buffer undefined");
    return copy_out(device_buffer, true, 283,
                    "cudaMemcpy2DFromArrayAsync(buffer, mem_->get_width() * hpitch, mem_->get_contents(), 0, 0, "
                    "mem_->get_width() * dpitch, mem_->get_height(), cudaMemcpyDeviceToDevice, get_command_queue())",
                    "cudaMemcpy3DAsync(&copy_params, get_command_queue())");
}

} // namespace celluvia::cuda

namespace celluvia::impl {

std::shared_ptr<celluvia::TextureHolder> make_texture_holder(const void* command_queue, const TextureDesc& desc,
                                                             const float* from_memory, bool is_device_buffer)
{
    return std::make_shared<cuda::TextureHolder>(command_queue, desc, from_memory, is_device_buffer);
}

TextureExtent max_texture_2d_extent(const void* command_queue)
{
    // A Context of its own for the stream supplies the device id that each attribute query uses.
    const cuda::Context context(command_queue);
    // Four attributes rather than the whole property record: this is asked once per frame.
    auto attribute = [&](cudaDeviceAttr which) {
        int value = 0;
        check_cuda_call(cudaDeviceGetAttribute(&value, which, context.get_device_id()),
                        "cudaDeviceGetAttribute(&value, which, device_id)", __LINE__);
        return value;
    };
    // Textures are read through texture objects and written through surfaces: both must fit.
    return TextureExtent{
        static_cast<size_t>(std::min(attribute(cudaDevAttrMaxTexture2DWidth), attribute(cudaDevAttrMaxSurface2DWidth))),
        static_cast<size_t>(
            std::min(attribute(cudaDevAttrMaxTexture2DHeight), attribute(cudaDevAttrMaxSurface2DHeight)))};
}

} // namespace celluvia::impl
