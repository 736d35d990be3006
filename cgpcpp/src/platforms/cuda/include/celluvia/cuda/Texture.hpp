#pragma once
// One CUDA array with its surface and texture objects, made from a TextureDesc.

#include "celluvia/cuda/Context.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/gpu/kernels/cuda/texture.h"

#include <memory>

namespace celluvia::cuda {

// Bytes of one texel as stored on the device; host and device buffers use the same row step.
size_t stored_texel_bytes(TextureDesc::PixelFormat format, TextureDesc::Type type, bool half_textures);

struct TextureHolder final : celluvia::TextureHolder, Context {
    TextureHolder(const void* command_queue, const TextureDesc& desc, const float* from_memory, bool is_device_buffer);
    ~TextureHolder() override;

    const void* get_memory() const override { return mem_.get(); }
    void* get_memory() override { return mem_.get(); }
    Error get_contents(float* buffer, size_t length) const override;
    using celluvia::TextureHolder::get_contents;
    Error copy_to_device_buffer(void* device_buffer) const override;
    size_t get_width() const override { return desc_.width; }
    size_t get_height() const override { return desc_.height; }
    size_t get_depth() const override { return desc_.depth; }
    size_t get_channels() const override { return desc_.channels; }
    size_t get_length() const override;
    TextureDesc::PixelFormat get_pixel_format() const override { return desc_.pixel_format; }
    TextureDesc::Type get_type() const override { return desc_.type; }
    TextureDesc get_desc() const override { return desc_; }

private:
    Error copy_out(void* buffer, bool to_device, int line, const char* call_2d, const char* call_3d) const;

    TextureDesc desc_;
    std::shared_ptr<nvcc::texture> mem_;
};

} // namespace celluvia::cuda
