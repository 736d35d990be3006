#pragma once
// One device image (1D, 2D or 3D, four channels) and its description.

#include "celluvia/error.hpp"
#include "celluvia/gpu/DeviceKinds.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace celluvia {

struct TextureDesc {
    enum PixelFormat : uint32_t { float16 = 0, float32 = 1, uint8 = 2, uint16 = 3, uint32 = 4 };
    enum Type : uint32_t { type_1d = 0, type_2d = 1, type_3d = 2 };
    enum MemFlags : uint32_t {
        read_write = 1,
        write_only = 2,
        read_only = 4,
        // Marks intermediate textures; the back ends map it to no device setting.
        intermediate = 8,
    };

    size_t width = 1;
    size_t height = 1;
    size_t depth = 1;
    size_t channels = 4;
    PixelFormat pixel_format = float32;
    Type type = type_2d;
    MemFlags mem_flags = read_write;
    std::string label;

    // The label names a role only; it takes no part in comparisons.
    bool operator==(const TextureDesc& other) const
    {
        return width == other.width && height == other.height && depth == other.depth
            && channels == other.channels && pixel_format == other.pixel_format && type == other.type
            && mem_flags == other.mem_flags;
    }
    bool operator!=(const TextureDesc& other) const { return !(*this == other); }
};

// Four float32 channels, read-write; 3D where depth > 1, else 2D where height != 1, else 1D.
inline TextureDesc rgba_float_texture_desc(size_t width, size_t height, size_t depth)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    desc.channels = 4;
    desc.pixel_format = TextureDesc::float32;
    desc.type = depth > 1 ? TextureDesc::type_3d : (height != 1 ? TextureDesc::type_2d : TextureDesc::type_1d);
    desc.mem_flags = TextureDesc::read_write;
    return desc;
}

struct TextureExtent {
    size_t width = 0;
    size_t height = 0;
};

// Width and height of the largest 2D texture the device of a command queue can hold; a back-end
// failure throws std::runtime_error.
TextureExtent max_texture_2d_extent(const void* command_queue);

// Bytes of one channel as the back ends count them (float16 is 2 bytes where it is stored as such).
size_t pixel_format_channel_size(TextureDesc::PixelFormat format);

namespace texture {

using refusal = allocation_refusal;

class memory_exception : public std::exception {
public:
    explicit memory_exception(std::string message, refusal why = refusal::other)
        : message_(std::move(message)), why_(why)
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    refusal why() const noexcept { return why_; }

private:
    std::string message_;
    refusal why_;
};

// A back end's refused allocation of a texture or buffer, with why.
class allocation_refused : public std::runtime_error {
public:
    allocation_refused(const std::string& message, refusal why) : std::runtime_error(message), why_(why) {}
    refusal why() const noexcept { return why_; }

private:
    refusal why_;
};

// `what` for a texture: its label, quoted, or that it has none.
std::string texture_named(const TextureDesc& desc);

} // namespace texture

class TextureHolder : public std::enable_shared_from_this<TextureHolder> {
public:
    // Every failure to make the texture reaches the caller as texture::memory_exception.
    static std::shared_ptr<TextureHolder> Make(const void* command_queue, const TextureDesc& desc,
                                               const float* from_memory = nullptr,
                                               bool is_device_buffer = false);

    virtual ~TextureHolder() = default;
    virtual const void* get_memory() const = 0;
    virtual void* get_memory() = 0;
    virtual Error get_contents(float* buffer, size_t length) const = 0;
    virtual Error get_contents(std::vector<float>& buffer) const;
    virtual Error copy_to_device_buffer(void* device_buffer) const = 0;
    virtual size_t get_width() const = 0;
    virtual size_t get_height() const = 0;
    virtual size_t get_depth() const = 0;
    virtual size_t get_channels() const = 0;
    virtual size_t get_length() const = 0;
    virtual TextureDesc::PixelFormat get_pixel_format() const = 0;
    virtual TextureDesc::Type get_type() const = 0;
    virtual TextureDesc get_desc() const = 0;
};

} // namespace celluvia
