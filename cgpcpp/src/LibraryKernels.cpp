/*
 * Binds named kernels of a shader library to a source and a destination texture. The pass kernel
 * has a fixed name, and the resample kernel takes its name from the interpolation mode.
 */
#include "celluvia/gpu/LibraryKernels.hpp"

#include <array>
#include <stdexcept>

namespace celluvia {

namespace {
const std::array<std::string, 3> resample_kernel_names = {"kernel_bilinear", "kernel_bicubic", "kernel_box_average"};
}

PassKernel::PassKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                       const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                       const std::string& library_path)
    : Kernel(command_queue, "kernel_celluvia_pass", source, destination, wait_until_completed, library_path)
{
}

const std::string& ResampleKernel::kernel_name_for(int mode)
{
    // Mode 0 is bilinear, 1 bicubic and 2 box average; -1 or 3 throws here, before the base Kernel
    // is built, because this runs in the constructor's initializer list.
    if (mode < 0 || mode >= static_cast<int>(resample_kernel_names.size()))
        throw std::runtime_error("Unknown interpolation mode for resampling: " + std::to_string(mode));
    return resample_kernel_names[static_cast<size_t>(mode)];
}

ResampleKernel::ResampleKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                               const std::shared_ptr<TextureHolder>& destination, int mode,
                               bool wait_until_completed, const std::string& library_path)
    : Kernel(command_queue, kernel_name_for(mode), source, destination, wait_until_completed, library_path)
{
}

} // namespace celluvia
