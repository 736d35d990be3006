#pragma once
// Intermediate textures kept from one render to the next, so that a frame does not allocate its
// intermediates (and have the system fault their pages in) anew. They are kept per device context,
// device and description, and hold nothing of the queue they were used on but its address, which is
// compared and never used: a kept texture is handed again only to the queue that used it last,
// whose commands come after the ones it already has, and to no other.

#include "celluvia/gpu/TextureHolder.hpp"

#include <cstddef>
#include <memory>

namespace celluvia::texture_pool {

// A texture of `desc`, label included, for the queue: a kept one that no one else holds, else a new one (which
// texture::memory_exception may fail, as TextureHolder::Make). It is free again when the caller's
// last reference goes. Its texels are undefined: every caller writes them before reading.
std::shared_ptr<TextureHolder> take(const void* command_queue, const TextureDesc& desc);

// Forgets every texture of one device context: for the owner of the objects kept on a host's
// behalf, when the host drops the context. A texture still held goes when its holder lets it go.
void release(const void* context);

// Free textures kept, over all contexts.
size_t free_count();

} // namespace celluvia::texture_pool
