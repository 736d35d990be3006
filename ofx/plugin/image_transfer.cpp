#include "image_transfer.hpp"

#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TexturePool.hpp"

namespace celluvia::ofx {

Rgba2Texture::Rgba2Texture(const void* command_queue, const float* buffer, size_t width, size_t height,
                           bool is_device_buffer, bool wait_until_completed, const std::string& library_path)
    : Function(command_queue, "kernel_buffer_to_texture", wait_until_completed, library_path)
{
    set(buffer, width, height, is_device_buffer);
}

Rgba2Texture::~Rgba2Texture() = default;

void Rgba2Texture::set(const float* buffer, size_t width, size_t height, bool is_device_buffer)
{
    width_ = width;
    height_ = height;
    is_device_buffer_ = is_device_buffer;
    if (buffer == nullptr) {
        texture_.reset();
        return;
    }
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.channels = 4;
    desc.pixel_format = TextureDesc::float32;
    desc.type = TextureDesc::type_2d;
    desc.mem_flags = TextureDesc::read_write;
    if (is_device_buffer) {
        texture_ = TextureHolder::Make(get_command_queue(), desc, buffer, true);
        return;
    }
    // The copy kernel writes every texel, so the texture is not filled from the pixels first.
    texture_ = texture_pool::take(get_command_queue(), desc);
    auto pixels = MemoryHolder::Make(get_command_queue(), buffer, texture_->get_length());
    auto texture = texture_;
    execute([&pixels, &texture](CommandEncoder& encoder) {
        encoder.set(pixels, 0);
        encoder.set(texture, 1);
        return CommandEncoder::Size{texture->get_width(), texture->get_height(), texture->get_depth()};
    });
}

RgbaFromTexture::RgbaFromTexture(const void* command_queue, float* buffer,
                                 const std::shared_ptr<TextureHolder>& texture, bool is_device_buffer,
                                 bool wait_until_completed, const std::string& library_path)
    : Function(command_queue, "kernel_texture_to_buffer", wait_until_completed, library_path),
      is_device_buffer_(is_device_buffer)
{
    if (!texture || buffer == nullptr) {
        result_ = make_error(500, "Target buffer is undefined");
        return;
    }
    if (is_device_buffer_)
        result_ = texture->copy_to_device_buffer(buffer);
    else
        result_ = texture->get_contents(buffer, texture->get_length());
}

RgbaFromTexture::~RgbaFromTexture() = default;

} // namespace celluvia::ofx
