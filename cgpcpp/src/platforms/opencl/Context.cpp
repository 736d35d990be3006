/*
 * Resolves a command queue into its device and context, maps device handles to numeric ids, and
 * gives the shared command record its queue and wait flag.
 */
#include "opencl/Context.hpp"
#include "opencl/clHelper.hpp"
#include "celluvia/gpu/Backend.hpp"
#include "celluvia/gpu/DeviceCache.hpp"

#include <stdexcept>

namespace celluvia {
namespace opencl {

Context::Context(const void* queue)
    : command_queue(static_cast<cl_command_queue>(const_cast<void*>(queue)))
{
    // The device is read first so the context failure text can name it.
    last_error = clGetCommandQueueInfo(command_queue, CL_QUEUE_DEVICE, sizeof(device), &device, nullptr);
    if (last_error != CL_SUCCESS) throw std::runtime_error("Unable to get OpenCL the device");
    last_error = clGetCommandQueueInfo(command_queue, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr);
    if (last_error != CL_SUCCESS) throw std::runtime_error("Unable to get OpenCL context" + clHelper::named(device));
}

} // namespace opencl

uint64_t get_device_id(const void* device)
{
    // A null device maps to all bits set; otherwise the id is the cl_device_id pointer value, the
    // same value the device cache compares.
    if (!device) return static_cast<uint64_t>(-1);
    return reinterpret_cast<uint64_t>(static_cast<const clHelper::Device*>(device)->clDeviceID);
}

namespace impl {

std::shared_ptr<Command> make_command(const void* command_queue, bool wait_until_completed)
{
    return std::make_shared<Command>(command_queue, wait_until_completed);
}

const void* get_command_queue(const Command& command) { return command.get_command_queue(); }

bool get_wait_completed(const Command& command) { return command.wait_until_completed; }

void set_wait_completed(Command& command, bool wait) { command.wait_until_completed = wait; }

} // namespace impl
} // namespace celluvia
