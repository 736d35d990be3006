#pragma once
// How many objects that hold a context (images, buffers, programs) this back end has made and not
// yet released, per context: what of a context's reference count is our own.

#include "opencl/OpenCL.hpp"

#include <cstddef>

namespace celluvia::opencl {

// Counted after a successful creation and before the release, so the count never exceeds ours.
void count_object(cl_context context, int change);
size_t counted_objects(cl_context context);

// Releases a buffer or image, counting it held until the driver destroys it.
void release_memory(cl_context context, cl_mem memory);
// Waits a short while for the memory released on the context to be destroyed.
void wait_for_released_memory(cl_context context);

} // namespace celluvia::opencl
