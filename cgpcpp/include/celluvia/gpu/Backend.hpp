#pragma once
// The seam between the back-end-neutral framework and a back end. Each back end library
// (OpenCL or CUDA) defines these functions, the records they return, gpu_device_cache and
// get_device_id; a deliverable links exactly one of them.

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"

#include <memory>
#include <string>

namespace celluvia {

// The back end's device-code path for functions that name none (empty in the OpenCL build).
std::string gpu_library_path();

namespace impl {

std::shared_ptr<Command> make_command(const void* command_queue, bool wait_until_completed);
const void* get_command_queue(const Command& command);
bool get_wait_completed(const Command& command);
void set_wait_completed(Command& command, bool wait);

// Loads or finds the device code and binds the named function; throws std::runtime_error.
std::shared_ptr<Function> make_function(const std::shared_ptr<Command>& command, const std::string& kernel_name,
                                        const std::string& library_path);
void execute(Function& function, const EncodeCallback& callback);
const std::string& get_kernel_name(const Function& function);
const std::string& get_library_path(const Function& function);

// The back end's holder; may throw anything, TextureHolder::Make turns it into memory_exception.
std::shared_ptr<TextureHolder> make_texture_holder(const void* command_queue, const TextureDesc& desc,
                                                   const float* from_memory, bool is_device_buffer);
std::shared_ptr<MemoryHolder> make_memory_holder(const void* command_queue, const void* host_data, size_t length);
std::shared_ptr<MemoryHolder> wrap_memory_holder(const void* command_queue, void* device_buffer);
// The largest 2D texture the device of the queue can hold; throws std::runtime_error.
TextureExtent max_texture_2d_extent(const void* command_queue);

} // namespace impl
} // namespace celluvia
