#pragma once
// A command queue resolved into its device and context; the base of every OpenCL object.

#include "opencl/OpenCL.hpp"

#include <memory>

namespace celluvia {
namespace opencl {

class Context {
public:
    // Throws std::runtime_error when the runtime rejects the queue.
    explicit Context(const void* command_queue);

    cl_command_queue get_command_queue() const { return command_queue; }
    cl_device_id get_device() const { return device; }
    cl_context get_command_context() const { return context; }

    cl_command_queue command_queue = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_int last_error = CL_SUCCESS;
};

} // namespace opencl

namespace impl {

struct Command : opencl::Context, std::enable_shared_from_this<Command> {
    Command(const void* command_queue, bool wait)
        : opencl::Context(command_queue), wait_until_completed(wait)
    {
    }
    bool wait_until_completed = false;
};

} // namespace impl
} // namespace celluvia
