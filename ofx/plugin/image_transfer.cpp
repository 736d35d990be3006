#include "image_transfer.hpp"

#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TexturePool.hpp"

#include <cstring>
#include <vector>

namespace celluvia::ofx {

namespace {

constexpr size_t pixel_bytes = 4 * sizeof(float);

bool is_packed(ptrdiff_t row_bytes, size_t width)
{
    return row_bytes == 0 || row_bytes == static_cast<ptrdiff_t>(width * pixel_bytes);
}

// Row y of a host image whose rows lie row_bytes apart, counted from the row the buffer points at.
template <class Byte>
Byte* image_row(Byte* buffer, ptrdiff_t row_bytes, size_t y)
{
    return buffer + static_cast<ptrdiff_t>(y) * row_bytes;
}

CommandEncoder::Size texture_size(const std::shared_ptr<TextureHolder>& texture)
{
    return {texture->get_width(), texture->get_height(), texture->get_depth()};
}

} // namespace

Rgba2Texture::Rgba2Texture(const void* command_queue, const float* buffer, size_t width, size_t height,
                           bool is_device_buffer, bool wait_until_completed, const std::string& library_path,
                           ptrdiff_t row_bytes, bool unpremultiply)
    : Function(command_queue, "kernel_buffer_to_texture", wait_until_completed, library_path),
      unpremultiply_(unpremultiply)
{
    set(buffer, width, height, is_device_buffer, row_bytes);
}

Rgba2Texture::~Rgba2Texture() = default;

void Rgba2Texture::set(const float* buffer, size_t width, size_t height, bool is_device_buffer, ptrdiff_t row_bytes)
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
    desc.label = "Frame source texture";
    auto fill = [this](const std::shared_ptr<MemoryHolder>& pixels) {
        auto texture = texture_;
        execute([this, &pixels, &texture](CommandEncoder& encoder) {
            encoder.set(pixels, 0);
            encoder.set(texture, 1);
            encoder.set(int32_t{unpremultiply_}, 2);
            return texture_size(texture);
        });
    };
    if (is_device_buffer) {
        // A texture kept from frame to frame, filled by the copy kernel on the render's queue: no
        // new texture to fault in and no single-threaded runtime copy for every frame.
        texture_ = texture_pool::take(get_command_queue(), desc);
        fill(MemoryHolder::Make(get_command_queue(), const_cast<float*>(buffer)));
        return;
    }
    // Padded or reversed rows are gathered into a packed copy first.
    std::vector<float> packed;
    if (!is_packed(row_bytes, width)) {
        packed.resize(width * height * 4);
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
        for (size_t y = 0; y < height; ++y)
            std::memcpy(&packed[y * width * 4], image_row(bytes, row_bytes, y), width * pixel_bytes);
        buffer = packed.data();
    }
    // The copy kernel writes every texel, so the texture is not filled from the pixels first.
    texture_ = TextureHolder::Make(get_command_queue(), desc);
    fill(MemoryHolder::Make(get_command_queue(), buffer, texture_->get_length()));
}

RgbaFromTexture::RgbaFromTexture(const void* command_queue, float* buffer,
                                 const std::shared_ptr<TextureHolder>& texture, bool is_device_buffer,
                                 bool wait_until_completed, const std::string& library_path, ptrdiff_t row_bytes,
                                 bool premultiply)
    : Function(command_queue, "kernel_texture_to_buffer", wait_until_completed, library_path),
      is_device_buffer_(is_device_buffer)
{
    if (!texture || buffer == nullptr) {
        result_ = make_error(500, "Target buffer is undefined");
        return;
    }
    const size_t width = texture->get_width();
    if (is_device_buffer_) {
        // By the copy kernel on the render's queue, after the kernels that wrote the texture, however
        // the texture was made.
        auto pixels = MemoryHolder::Make(get_command_queue(), buffer);
        execute([&pixels, &texture, premultiply](CommandEncoder& encoder) {
            encoder.set(texture, 0);
            encoder.set(pixels, 1);
            encoder.set(int32_t{premultiply}, 2);
            return texture_size(texture);
        });
        return;
    }
    // Host memory reads the texture as it is: premultiplied in place first, by the same formula.
    if (premultiply)
        std::make_shared<Kernel>(get_command_queue(), "kernel_celluvia_premultiply", texture, texture,
                                 wait_until_completed, library_path)
            ->process();
    if (is_packed(row_bytes, width)) {
        result_ = texture->get_contents(buffer, texture->get_length());
    } else {
        // Read packed, then spread over the image's rows.
        std::vector<float> packed(texture->get_length() / sizeof(float));
        result_ = texture->get_contents(packed.data(), texture->get_length());
        if (!result_) {
            auto* bytes = reinterpret_cast<unsigned char*>(buffer);
            for (size_t y = 0; y < texture->get_height(); ++y)
                std::memcpy(image_row(bytes, row_bytes, y), &packed[y * width * 4], width * pixel_bytes);
        }
    }
}

RgbaFromTexture::~RgbaFromTexture() = default;

} // namespace celluvia::ofx
