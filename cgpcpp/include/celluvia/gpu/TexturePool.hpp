#pragma once
// Intermediate textures kept from one render to the next, so that a frame does not allocate its
// intermediates (and have the system fault their pages in) anew. They are a record of the device
// store's entry of the queue's context and device: made on the entry's own queue, lent to the
// render that takes them and handed back to the entry's queue when it ends, and gone with the
// entry when the host releases the context. Only for textures that kernels write and read: a copy
// through a texture's own queue would not be ordered after the render's kernels.

#include "celluvia/gpu/TextureHolder.hpp"

#include <cstddef>
#include <memory>

namespace celluvia::texture_pool {

// A texture of `desc`, label included, for a render on the queue: a kept one that no one else
// holds, else a new one (which texture::memory_exception may fail, as TextureHolder::Make). When the
// caller's last reference goes it is free again for the same queue, which runs its work in order,
// and for other queues once the work sent on it by then is done: queues are not ordered with each
// other. Its texels are undefined: every caller writes them before reading.
std::shared_ptr<TextureHolder> take(const void* command_queue, const TextureDesc& desc);

// Kept textures of the queue's context and device that a take on this queue may have.
size_t free_count(const void* command_queue);

// Lets go of the kept textures no render holds, on every context of the queue's device: what a
// device short of memory gets back before an allocation fails. How many went; never throws.
size_t release_free(const void* command_queue) noexcept;

} // namespace celluvia::texture_pool
