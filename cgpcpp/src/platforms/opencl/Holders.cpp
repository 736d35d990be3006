/*
 * Creates, fills and reads the OpenCL memory behind textures and plain device buffers. Each
 * texture holder picks its storage once through texture_storage: an image made by clCreateImage,
 * or a buffer over page-aligned host memory that starts with a 16-byte header the device library
 * samples. A refused allocation goes through refusal_of and allocation_failed, which weigh the
 * driver's code against the device's largest allocation and throw texture::allocation_refused.
 * Each successful creation is counted with count_object and later handed to release_memory, so
 * destructors and failed copies must undo both. The impl factories at the end return these holders
 * as the generic celluvia types.
 */
#include "opencl/Holders.hpp"
#include "celluvia/gpu/Backend.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "opencl/LiveObjects.hpp"
#include "opencl/clHelper.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace celluvia::opencl {

// Every texture becomes a four-channel RGBA image. Only the element type follows the pixel format,
// and any format not listed here is read as CL_FLOAT.
cl_image_format image_format(const TextureDesc& desc)
{
    cl_image_format format{};
    format.image_channel_order = CL_RGBA;
    switch (desc.pixel_format) {
    case TextureDesc::float16: format.image_channel_data_type = CL_HALF_FLOAT; break;
    case TextureDesc::uint8: format.image_channel_data_type = CL_UNSIGNED_INT8; break;
    case TextureDesc::uint16: format.image_channel_data_type = CL_UNSIGNED_INT16; break;
    case TextureDesc::uint32: format.image_channel_data_type = CL_UNSIGNED_INT32; break;
    default: format.image_channel_data_type = CL_FLOAT; break;
    }
    return format;
}

cl_image_desc image_desc(const TextureDesc& desc)
{
    // Zero-initialised, so the row and slice pitches and the array size stay 0 and the driver
    // works out the pitches itself.
    cl_image_desc d{};
    switch (desc.type) {
    case TextureDesc::type_1d: d.image_type = CL_MEM_OBJECT_IMAGE1D; break;
    case TextureDesc::type_3d: d.image_type = CL_MEM_OBJECT_IMAGE3D; break;
    default: d.image_type = CL_MEM_OBJECT_IMAGE2D; break;
    }
    d.image_width = desc.width;
    d.image_height = desc.height;
    d.image_depth = desc.depth;
    return d;
}

bool has_image_support(cl_device_id device)
{
    // Starts at CL_FALSE, so a query that fails or writes nothing counts as no image support.
    cl_bool images = CL_FALSE;
    return clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof(images), &images, nullptr) == CL_SUCCESS
        && images == CL_TRUE;
}

TextureStorage texture_storage(cl_device_id device)
{
    // The environment variable is checked before the device probe. A value other than "buffer" or
    // "image" is ignored and the automatic choice below applies.
    if (const char* chosen = std::getenv("CELLUVIA_TEXTURE_STORAGE")) {
        if (std::strcmp(chosen, "buffer") == 0) return TextureStorage::buffer;
        if (std::strcmp(chosen, "image") == 0) {
            // Asking for images on a device without them throws at once, because every later
            // texture creation there would fail.
            if (!has_image_support(device))
                throw device_error("CELLUVIA_TEXTURE_STORAGE=image is refused: the OpenCL device has no image support" +
                                   clHelper::named(device));
            return TextureStorage::image;
        }
    }
    if (!has_image_support(device)) return TextureStorage::buffer;
    cl_device_type type = 0;
    // The device has already reported image support, so a failing type query keeps images.
    if (clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS) return TextureStorage::image;
    // CPU devices take buffers even when they support images.
    return (type & CL_DEVICE_TYPE_CPU) ? TextureStorage::buffer : TextureStorage::image;
}

namespace {

// A read or copy the device refused: the text, the call's code and the device.
Error refused_read(const char* text, cl_int result, cl_device_id device)
{
    // Reads and copies refused by the driver become error 400, naming the device.
    return make_error(400, std::string(text) + ", error code: " + std::to_string(result) + clHelper::named(device));
}

template <class T>
T device_limit(cl_device_id device, cl_device_info name)
{
    T value = 0;
    // A failing query yields 0. refusal_of treats 0 as an unknown limit, while
    // within_texture_limits then refuses any non-zero extent.
    return clGetDeviceInfo(device, name, sizeof(value), &value, nullptr) == CL_SUCCESS ? value : T{0};
}

size_t device_bytes(cl_device_id device, cl_device_info name)
{
    const cl_ulong bytes = device_limit<cl_ulong>(device, name);
    // Clamped so that a 64-bit cl_ulong limit still fits size_t on a 32-bit host.
    return static_cast<size_t>(std::min<cl_ulong>(bytes, std::numeric_limits<size_t>::max()));
}

// The device's largest single allocation.
size_t max_allocation(cl_device_id device) { return device_bytes(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE); }

// What a refused allocation of `bytes` means: the invalid-size codes and anything over the device's
// largest allocation are too large for it; the resource codes a passing shortage.
texture::refusal refusal_of(cl_int result, cl_device_id device, size_t bytes)
{
    // The size test comes before the resource codes. With a 1 GiB largest allocation, a 3 GiB
    // request refused with CL_OUT_OF_RESOURCES is too_large, not a shortage. When largest is 0 the
    // size test is skipped.
    const size_t largest = max_allocation(device);
    if (result == CL_INVALID_BUFFER_SIZE || result == CL_INVALID_IMAGE_SIZE || (largest != 0 && bytes > largest))
        return texture::refusal::too_large;
    if (result == CL_MEM_OBJECT_ALLOCATION_FAILURE || result == CL_OUT_OF_RESOURCES || result == CL_OUT_OF_HOST_MEMORY)
        return texture::refusal::shortage;
    return texture::refusal::other;
}

// The text of a refused allocation: the call's own, then what was asked and what the device allows.
[[noreturn]] void allocation_failed(const std::string& text, cl_int result, cl_device_id device,
                                    const std::string& what, size_t bytes)
{
    // The refusal is classified once, and the same value feeds both the message text and the
    // exception.
    const texture::refusal why = refusal_of(result, device, bytes);
    throw texture::allocation_refused(text + clHelper::named(device) +
                                          allocation_refusal_detail(why, what, bytes, max_allocation(device),
                                                                  device_bytes(device, CL_DEVICE_GLOBAL_MEM_SIZE)),
                                      why);
}

[[noreturn]] void creation_failed(cl_int result, cl_device_id device, const TextureDesc& desc, size_t bytes)
{
    // The driver code leads the text, and the texture's own name stands in for what was asked.
    allocation_failed("Unable to create texture: " + std::to_string(result), result, device,
                      texture::texture_named(desc), bytes);
}

// Bytes a buffer-kept texture of the description takes, or 0 when the device could not address its
// texels (it addresses them with int indices).
size_t buffer_size(const TextureDesc& desc)
{
    size_t texels = 0;
    // Both products are checked for size_t overflow, and the total must fit an int index. For
    // example 4096×4096×1 gives 16,777,216 texels, which fits, but 65536×65536 gives
    // 4,294,967,296, which is over 2,147,483,647, so the result is 0.
    if (__builtin_mul_overflow(desc.width, desc.height, &texels) || __builtin_mul_overflow(texels, desc.depth, &texels)
        || texels == 0 || texels > static_cast<size_t>(std::numeric_limits<int>::max()))
        return 0;
    // Four halves or four floats a texel; the integer formats keep their packed bytes at the start
    // of a float-sized texel area, so no device read leaves the buffer.
    const size_t texel_bytes = desc.pixel_format == TextureDesc::float16 ? 8 : 16;
    // For example a 1024×1024×1 float16 texture takes 16 + 1,048,576×8 = 8,388,624 bytes.
    return texture_header_size + texels * texel_bytes;
}

// The device's image limits, which a buffer-kept texture keeps too, so that both storages accept
// the same sizes. A device without images has none (it reports 0 or what it likes): there the
// texture only has to fit in one allocation.
bool within_texture_limits(cl_device_id device, const TextureDesc& desc, size_t bytes)
{
    const auto limit = [&](cl_device_info name) { return device_limit<size_t>(device, name); };
    // Without image support only the whole allocation is compared with the device's largest one.
    // The per-dimension image limits are skipped.
    if (!has_image_support(device)) return bytes <= max_allocation(device);
    switch (desc.type) {
    // One-dimensional textures are held to the 2D width limit.
    case TextureDesc::type_1d: return desc.width <= limit(CL_DEVICE_IMAGE2D_MAX_WIDTH);
    case TextureDesc::type_3d:
        return desc.width <= limit(CL_DEVICE_IMAGE3D_MAX_WIDTH) && desc.height <= limit(CL_DEVICE_IMAGE3D_MAX_HEIGHT)
            && desc.depth <= limit(CL_DEVICE_IMAGE3D_MAX_DEPTH);
    default:
        return desc.width <= limit(CL_DEVICE_IMAGE2D_MAX_WIDTH) && desc.height <= limit(CL_DEVICE_IMAGE2D_MAX_HEIGHT);
    }
}

// Runs as the cl_mem destructor callback. It frees the aligned_alloc memory from make_buffer only
// once the driver has destroyed the buffer that uses it.
void free_texture_memory(cl_mem, void* memory) { std::free(memory); }

} // namespace

TextureHolder::TextureHolder(const void* command_queue, const TextureDesc& desc, const float* from_memory,
                             bool is_device_buffer)
    : Context(command_queue), desc_(desc), storage_(texture_storage(get_device()))
{
    if (storage_ == TextureStorage::buffer)
        make_buffer(from_memory, is_device_buffer);
    else
        make_image(from_memory, is_device_buffer);
    // Counted only after make_buffer or make_image returned. Both throw before this on failure, so
    // a failed creation is never counted.
    count_object(get_command_context(), 1);
    if (from_memory && is_device_buffer) {
        // A copy that fails would leave undefined texels behind a texture reported as made.
        cl_mem buffer = reinterpret_cast<cl_mem>(const_cast<float*>(from_memory));
        if (storage_ == TextureStorage::buffer) {
            // The copy lands at texture_header_size, so the header written in make_buffer
            // survives.
            last_error = clEnqueueCopyBuffer(get_command_queue(), buffer, memobj_, 0, texture_header_size,
                                             get_length(), 0, nullptr, nullptr);
        } else {
            const size_t origin[3] = {0, 0, 0};
            const size_t region[3] = {get_width(), get_height(), get_depth()};
            last_error = clEnqueueCopyBufferToImage(get_command_queue(), buffer, memobj_, 0, origin, region, 0,
                                                    nullptr, nullptr);
        }
        if (last_error != CL_SUCCESS) {
            // The constructor is about to throw, so the destructor will not run. The count and the
            // release are undone here instead.
            count_object(get_command_context(), -1);
            release_memory(get_command_context(), memobj_);
            memobj_ = nullptr;
            throw std::runtime_error("Unable to copy device buffer into texture: " + std::to_string(last_error) +
                                     clHelper::named(get_device()));
        }
    }
}

void TextureHolder::make_image(const float* from_memory, bool is_device_buffer)
{
    const cl_image_format format = image_format(desc_);
    const cl_image_desc description = image_desc(desc_);
    // Only the low three bits are kept: the standard read-write, write-only and read-only flags.
    // Host-pointer flags from the description are dropped, so they cannot clash with
    // CL_MEM_COPY_HOST_PTR.
    cl_mem_flags flags = static_cast<cl_mem_flags>(desc_.mem_flags) & 7u;
    void* host = nullptr;
    if (from_memory && !is_device_buffer) {
        // Host texels are copied at creation. Device-buffer texels are copied later by the
        // constructor, once the image exists.
        flags |= CL_MEM_COPY_HOST_PTR;
        host = const_cast<float*>(from_memory);
    }
    memobj_ = clCreateImage(get_command_context(), flags, &format, &description, host, &last_error);
    if (last_error != CL_SUCCESS) {
        memobj_ = nullptr;
        // The reported size is the texel bytes as the host sees them.
        creation_failed(last_error, get_device(), desc_, get_length());
    }
}

// The buffer lives in host memory of our own, written before the buffer is made: the header then
// needs no queue, for a texture made on one queue may be read first on another.
void TextureHolder::make_buffer(const float* from_memory, bool is_device_buffer)
{
    // 0 means the texel count overflowed, was zero or is past int indexing.
    const size_t size = buffer_size(desc_);
    // A size past what the device addresses is told by the texels' bytes.
    if (size == 0 || !within_texture_limits(get_device(), desc_, size))
        creation_failed(CL_INVALID_IMAGE_SIZE, get_device(), desc_, size != 0 ? size : get_length());
    constexpr size_t page = 4096;
    // aligned_alloc needs a size that is a multiple of the alignment. For example 8,388,624 bytes
    // round up to 2049 pages, which is 8,392,704 bytes.
    void* memory = std::aligned_alloc(page, (size + page - 1) / page * page);
    if (!memory) creation_failed(CL_MEM_OBJECT_ALLOCATION_FAILURE, get_device(), desc_, size);
    // Four int32 values fill exactly texture_header_size bytes. The casts keep each extent,
    // because buffer_size already held the texel count under INT_MAX.
    const int32_t header[4] = {static_cast<int32_t>(desc_.width), static_cast<int32_t>(desc_.height),
                               static_cast<int32_t>(desc_.depth), static_cast<int32_t>(desc_.pixel_format)};
    std::memcpy(memory, header, sizeof(header));
    // Host texels follow the header directly, get_length bytes of them, in the host's packing.
    if (from_memory && !is_device_buffer)
        std::memcpy(static_cast<char*>(memory) + texture_header_size, from_memory, get_length());

    // The device reads the header of every texture it writes: a write-only texture becomes read-write.
    cl_mem_flags flags = static_cast<cl_mem_flags>(desc_.mem_flags) & (CL_MEM_READ_WRITE | CL_MEM_READ_ONLY);
    // CL_MEM_USE_HOST_PTR makes the driver work on this memory, so the memory must outlive the
    // buffer. The destructor callback below ensures that.
    memobj_ = clCreateBuffer(get_command_context(), flags | CL_MEM_USE_HOST_PTR, size, memory, &last_error);
    if (last_error != CL_SUCCESS) {
        memobj_ = nullptr;
        // No buffer exists yet, so the memory is still ours to free.
        std::free(memory);
        creation_failed(last_error, get_device(), desc_, size);
    }
    // From here the memory's lifetime follows the cl_mem: it is freed when the driver destroys the
    // buffer.
    last_error = clSetMemObjectDestructorCallback(memobj_, free_texture_memory, memory);
    if (last_error != CL_SUCCESS) {
        // The callback was not registered, so releasing the buffer will not free the memory. It is
        // freed explicitly after the release.
        clReleaseMemObject(memobj_);
        memobj_ = nullptr;
        std::free(memory);
        creation_failed(last_error, get_device(), desc_, size);
    }
}

TextureHolder::~TextureHolder()
{
    // A holder with no memory object was never counted and has nothing to release.
    if (!memobj_) return;
    count_object(get_command_context(), -1);
    release_memory(get_command_context(), memobj_);
}

size_t TextureHolder::get_length() const
{
    return desc_.width * desc_.height * desc_.depth * desc_.channels * pixel_format_channel_size(desc_.pixel_format);
}

Error TextureHolder::get_contents(float* buffer, size_t length) const
{
    // A shorter buffer is refused before any device call. A longer one is accepted, and only
    // get_length bytes are written.
    if (length < get_length()) return make_error(503, "Texture length greater then buffer length");
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {get_width(), get_height(), get_depth()};
    // Both reads block (CL_TRUE), so the buffer is filled on return. The buffer path skips the
    // header, and the image read's zero pitches mean tightly packed rows.
    const cl_int result =
        storage_ == TextureStorage::buffer
            ? clEnqueueReadBuffer(get_command_queue(), memobj_, CL_TRUE, texture_header_size, get_length(), buffer, 0,
                                  nullptr, nullptr)
            : clEnqueueReadImage(get_command_queue(), memobj_, CL_TRUE, origin, region, 0, 0, buffer, 0, nullptr,
                                 nullptr);
    if (result != CL_SUCCESS) return refused_read("Texture could not be read", result, get_device());
    return ok();
}

Error TextureHolder::copy_to_device_buffer(void* device_buffer) const
{
    // A null target is refused before anything is queued.
    if (!device_buffer) return make_error(503, "Target buffer is undefined");
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {get_width(), get_height(), get_depth()};
    cl_mem target = static_cast<cl_mem>(device_buffer);
    // These copies are only enqueued. The target holds the texels once the queue has run them, not
    // when this returns. The buffer path again starts past the header.
    const cl_int result =
        storage_ == TextureStorage::buffer
            ? clEnqueueCopyBuffer(get_command_queue(), memobj_, target, texture_header_size, 0, get_length(), 0,
                                  nullptr, nullptr)
            : clEnqueueCopyImageToBuffer(get_command_queue(), memobj_, target, origin, region, 0, 0, nullptr, nullptr);
    if (result != CL_SUCCESS) return refused_read("Texture could not be read", result, get_device());
    return ok();
}

MemoryHolder::MemoryHolder(const void* command_queue, const void* host_data, size_t length)
    : Context(command_queue), length_(length)
{
    // Zero bytes are refused before the driver sees them.
    if (length == 0) throw std::runtime_error("Device memory could not be allocated with size: 0");
    // Host data is copied at creation only when it is given. Otherwise the buffer's contents start
    // undefined.
    const cl_mem_flags flags = host_data ? (CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR) : CL_MEM_READ_WRITE;
    cl_int result = CL_SUCCESS;
    memobj_ = clCreateBuffer(get_command_context(), flags, length, const_cast<void*>(host_data), &result);
    // Both a failing code and a null handle count as refusals.
    if (result != CL_SUCCESS || !memobj_) {
        memobj_ = nullptr;
        allocation_failed("Device memory could not be allocated with size: " + std::to_string(length) +
                              ", error code: " + std::to_string(result),
                          result, get_device(), "a buffer", length);
    }
    // Only this constructor sets ownership. Wrapped buffers keep it false, so they are never
    // counted or released here.
    owns_memory = true;
    count_object(get_command_context(), 1);
}

// Wraps a caller's cl_mem without retaining it or counting it. The caller keeps it alive for as
// long as this holder is used.
MemoryHolder::MemoryHolder(const void* command_queue, cl_mem buffer) : Context(command_queue), memobj_(buffer)
{
    cl_mem_object_type type = 0;
    if (clGetMemObjectInfo(buffer, CL_MEM_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS) {
        memobj_ = nullptr;
        throw std::runtime_error("Device memory could not bind with device handler object" +
                                 clHelper::named(get_device()));
    }
    // Images and other memory object kinds are refused. Only plain buffers can be wrapped.
    if (type != CL_MEM_OBJECT_BUFFER) {
        memobj_ = nullptr;
        throw std::runtime_error("Device memory is not a memory object");
    }
    // The length is taken from the driver, not from the caller.
    if (clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof(length_), &length_, nullptr) != CL_SUCCESS) {
        memobj_ = nullptr;
        throw std::runtime_error("Device memory could not get memory size" + clHelper::named(get_device()));
    }
}

MemoryHolder::~MemoryHolder()
{
    // A wrapped buffer is left to its owner.
    if (!memobj_ || !owns_memory) return;
    count_object(get_command_context(), -1);
    release_memory(get_command_context(), memobj_);
}

Error MemoryHolder::get_contents(void* buffer, size_t length) const
{
    if (!memobj_) return make_error(503, "Memory object is null");
    // A buffer shorter than the memory object is refused. The read is blocking and copies the
    // whole object.
    if (length < length_) return make_error(503, "Buffer length not enough to copy memory object");
    const cl_int result =
        clEnqueueReadBuffer(get_command_queue(), memobj_, CL_TRUE, 0, length_, buffer, 0, nullptr, nullptr);
    if (result != CL_SUCCESS) return refused_read("Memory could not be read", result, get_device());
    return ok();
}

} // namespace celluvia::opencl

namespace celluvia::impl {

std::shared_ptr<celluvia::TextureHolder> make_texture_holder(const void* command_queue, const TextureDesc& desc,
                                                             const float* from_memory, bool is_device_buffer)
{
    // The texture holder is made here, and its constructor chooses the storage and may throw
    // allocation_refused or runtime_error.
    return std::make_shared<opencl::TextureHolder>(command_queue, desc, from_memory, is_device_buffer);
}

std::shared_ptr<celluvia::MemoryHolder> make_memory_holder(const void* command_queue, const void* host_data,
                                                           size_t length)
{
    return std::make_shared<opencl::MemoryHolder>(command_queue, host_data, length);
}

std::shared_ptr<celluvia::MemoryHolder> wrap_memory_holder(const void* command_queue, void* device_buffer)
{
    // The device buffer is wrapped, not copied. The caller keeps ownership of it.
    return std::make_shared<opencl::MemoryHolder>(command_queue, static_cast<cl_mem>(device_buffer));
}

TextureExtent max_texture_2d_extent(const void* command_queue)
{
    const opencl::Context context(command_queue);
    if (!opencl::has_image_support(context.get_device())) {
        // Its image limits mean nothing there: a side is what one allocation holds of float texels.
        const size_t bytes = std::max(opencl::max_allocation(context.get_device()), opencl::texture_header_size);
        // For example a 1 GiB limit gives (1,073,741,824 − 16) / 16 = 67,108,863 float texels.
        // That same number is used for both sides.
        const size_t texels = (bytes - opencl::texture_header_size) / 16;
        // Clamped so that the side still fits the int texel indexing of buffer-kept textures.
        const size_t side = std::min<size_t>(texels, std::numeric_limits<int>::max());
        return TextureExtent{side, side};
    }
    size_t width = 0;
    size_t height = 0;
    // Either query failing throws. Unlike texture creation, no limit of 0 is assumed here.
    if (clGetDeviceInfo(context.get_device(), CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof(width), &width, nullptr) !=
            CL_SUCCESS
        || clGetDeviceInfo(context.get_device(), CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof(height), &height, nullptr) !=
            CL_SUCCESS)
        throw std::runtime_error("Unable to get the OpenCL device's largest image size" +
                                 clHelper::named(context.get_device()));
    return TextureExtent{width, height};
}

} // namespace celluvia::impl
