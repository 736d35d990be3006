/*
 * Creates GPU textures and memory buffers, and when the first try fails for lack of memory it
 * retries once after freeing pooled textures and finishing this thread's frame. It also gives the
 * byte size of a pixel format's channel, a phrase naming a texture for messages, and copies holder
 * contents into vectors. Texture failures of every kind reach callers as
 * texture::memory_exception.
 */
#include "celluvia/gpu/Backend.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/gpu/TexturePool.hpp"
#include "celluvia/gpu/frame_memory.hpp"
#include "celluvia/log.hpp"

#include <stdexcept>

namespace celluvia {

// Sixteen-bit formats take 2 bytes per channel and uint8 takes 1; every format not listed here
// falls through to 4.
size_t pixel_format_channel_size(TextureDesc::PixelFormat format)
{
    switch (format) {
    case TextureDesc::float16:
    case TextureDesc::uint16:
        return 2;
    case TextureDesc::uint8:
        return 1;
    default:
        return 4;
    }
}

namespace texture {

std::string texture_named(const TextureDesc& desc)
{
    // An empty label gives "a texture without a label"; the label mask gives the texture "mask",
    // with the quotes.
    return desc.label.empty() ? std::string("a texture without a label") : "the texture \"" + desc.label + "\"";
}

} // namespace texture

namespace {

// Logs each backend failure and rethrows it as texture::memory_exception. Only the two texture
// exceptions pass on their why(), so Make can still tell a shortage apart; runtime errors and
// unknown throws are rethrown with a message alone.
std::shared_ptr<TextureHolder> make_texture(const void* command_queue, const TextureDesc& desc,
                                            const float* from_memory, bool is_device_buffer)
{
    try {
        return impl::make_texture_holder(command_queue, desc, from_memory, is_device_buffer);
    } catch (const texture::memory_exception& e) {
        log_error(true, "TextureHolder::Make: memory error: %s", e.what());
        throw texture::memory_exception(e.what(), e.why());
    } catch (const texture::allocation_refused& e) {
        log_error(true, "TextureHolder::Make: %s", e.what());
        throw texture::memory_exception(e.what(), e.why());
    } catch (const std::runtime_error& e) {
        log_error(true, "TextureHolder::Make: %s", e.what());
        throw texture::memory_exception(e.what());
    } catch (...) {
        log_error(true, "TextureHolder::Make: unknown error");
        throw texture::memory_exception("Texture GPU memory allocation error");
    }
}

} // namespace

// A device short of memory gets the textures kept from earlier frames back before the allocation
// fails, and what the frame's own work released (a staging buffer whose copy was still queued):
// once, as whatever still fills it then is in use.
std::shared_ptr<TextureHolder> TextureHolder::Make(const void* command_queue, const TextureDesc& desc,
                                                   const float* from_memory, bool is_device_buffer)
{
    // Only a shortage leads to the retry below; any other refusal is rethrown unchanged.
    try {
        return make_texture(command_queue, desc, from_memory, is_device_buffer);
    } catch (const texture::memory_exception& e) {
        if (e.why() != texture::refusal::shortage)
            throw;
    }
    // Pooled textures are released before the frame is finished, and the retry happens once; if it
    // fails too, its exception reaches the caller.
    texture_pool::release_free(command_queue);
    frame_memory::finish_this_threads_frame();
    return make_texture(command_queue, desc, from_memory, is_device_buffer);
}

TextureExtent max_texture_2d_extent(const void* command_queue) { return impl::max_texture_2d_extent(command_queue); }

Error TextureHolder::get_contents(std::vector<float>& buffer) const
{
    // One float per byte of the texture, as callers size their reads by get_length.
    buffer.resize(get_length());
    return get_contents(buffer.data(), get_length());
}

std::shared_ptr<MemoryHolder> MemoryHolder::Make(const void* command_queue, const void* host_data, size_t length)
{
    // Here the backend's allocation_refused is caught directly, and any other exception passes
    // through untouched.
    try {
        return impl::make_memory_holder(command_queue, host_data, length);
    } catch (const texture::allocation_refused& e) {
        if (e.why() != texture::refusal::shortage)
            throw;
    }
    texture_pool::release_free(command_queue);
    frame_memory::finish_this_threads_frame();
    return impl::make_memory_holder(command_queue, host_data, length);
}

// Wraps a buffer that already exists on the device, so nothing is allocated and there is no retry.
std::shared_ptr<MemoryHolder> MemoryHolder::Make(const void* command_queue, void* device_buffer)
{
    return impl::wrap_memory_holder(command_queue, device_buffer);
}

Error MemoryHolder::get_contents(std::vector<uint8_t>& buffer) const
{
    // Sized to get_length first, so the read fills exactly the bytes the holder reports.
    buffer.resize(get_length());
    return get_contents(buffer.data(), get_length());
}

} // namespace celluvia
