#pragma once
// OpenCL images and buffers behind TextureHolder and MemoryHolder.

#include "opencl/Context.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

namespace celluvia::opencl {

// Where a device keeps textures: in images, or in buffers that the device library samples itself
// (a 16-byte header of width, height, depth and pixel format, then the texels packed as the host
// sees them). CPU devices take buffers, on which a read costs a fraction of an image read, and so do
// devices without image support; others take images. CELLUVIA_TEXTURE_STORAGE=image or =buffer
// overrides this for every device, but images on a device without them throw device_error, naming
// the device: no texture could be made there.
enum class TextureStorage { image, buffer };
TextureStorage texture_storage(cl_device_id device);

// Whether the device reports image support (OpenCL 3.0 makes it optional); a failing query counts as
// none.
bool has_image_support(cl_device_id device);

// Bytes of a buffer-kept texture's header.
inline constexpr size_t texture_header_size = 16;

struct TextureHolder : celluvia::TextureHolder, Context {
    // With is_device_buffer the data pointer is a cl_mem buffer holding the texels.
    TextureHolder(const void* command_queue, const TextureDesc& desc, const float* from_memory, bool is_device_buffer);
    ~TextureHolder() override;

    using celluvia::TextureHolder::get_contents;
    const void* get_memory() const override { return memobj_; }
    void* get_memory() override { return memobj_; }
    Error get_contents(float* buffer, size_t length) const override;
    Error copy_to_device_buffer(void* device_buffer) const override;
    size_t get_width() const override { return desc_.width; }
    size_t get_height() const override { return desc_.height; }
    size_t get_depth() const override { return desc_.depth; }
    size_t get_channels() const override { return desc_.channels; }
    size_t get_length() const override;
    TextureDesc::PixelFormat get_pixel_format() const override { return desc_.pixel_format; }
    TextureDesc::Type get_type() const override { return desc_.type; }
    TextureDesc get_desc() const override { return desc_; }

    TextureDesc desc_;
    cl_mem memobj_ = nullptr;
    TextureStorage storage_ = TextureStorage::image;

private:
    void make_image(const float* from_memory, bool is_device_buffer);
    void make_buffer(const float* from_memory, bool is_device_buffer);
};

struct MemoryHolder : celluvia::MemoryHolder, Context {
    MemoryHolder(const void* command_queue, const void* host_data, size_t length);
    MemoryHolder(const void* command_queue, cl_mem buffer);
    ~MemoryHolder() override;

    using celluvia::MemoryHolder::get_contents;
    size_t get_length() const override { return length_; }
    const void* get_memory() const override { return memobj_; }
    void* get_memory() override { return memobj_; }
    const void* get_pointer_to_memory() const override { return memobj_ ? &memobj_ : nullptr; }
    void* get_pointer_to_memory() override { return memobj_ ? &memobj_ : nullptr; }
    Error get_contents(void* buffer, size_t length) const override;

    cl_mem memobj_ = nullptr;
    size_t length_ = 0;
    bool owns_memory = false;
};

// OpenCL image format and description of a texture description.
cl_image_format image_format(const TextureDesc& desc);
cl_image_desc image_desc(const TextureDesc& desc);

} // namespace celluvia::opencl
