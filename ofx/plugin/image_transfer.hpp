#pragma once
// Moves RGBA float pixels between an image buffer and a texture. The buffer is device memory when
// the host renders on the GPU (rows packed), else host memory, whose rows lie row_bytes apart:
// 0 or width x 16 when packed, more when padded, negative when the picture is stored top row first
// (the buffer then points at the bottom row, the highest in memory).
// A premultiplied image is made straight on its way in, and premultiplied again on its way out:
// in the copy kernels on device buffers, by one more pass over the texture before host memory reads
// it. Opaque and straight images pass unchanged.

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace celluvia::ofx {

class Rgba2Texture : public Function {
public:
    Rgba2Texture(const void* command_queue, const float* buffer, size_t width, size_t height, bool is_device_buffer,
                 bool wait_until_completed, const std::string& library_path, ptrdiff_t row_bytes = 0,
                 bool unpremultiply = false);
    ~Rgba2Texture() override;

    // A null buffer leaves no texture.
    void set(const float* buffer, size_t width, size_t height, bool is_device_buffer, ptrdiff_t row_bytes = 0);
    virtual const std::shared_ptr<TextureHolder>& get_texture() const { return texture_; }

private:
    size_t width_ = 0;
    size_t height_ = 0;
    std::shared_ptr<TextureHolder> texture_;
    bool is_device_buffer_ = false;
    bool unpremultiply_ = false;
};

class RgbaFromTexture : public Function {
public:
    // Copies the texture into the buffer at once; the buffer must hold the texture's length.
    RgbaFromTexture(const void* command_queue, float* buffer, const std::shared_ptr<TextureHolder>& texture,
                    bool is_device_buffer, bool wait_until_completed, const std::string& library_path,
                    ptrdiff_t row_bytes = 0, bool premultiply = false);
    ~RgbaFromTexture() override;

    const Error& result() const { return result_; }

private:
    bool is_device_buffer_;
    Error result_;
};

} // namespace celluvia::ofx
