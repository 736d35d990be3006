#pragma once
// The copy and resample kernels of the library.

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/kernels/Enums.h"

namespace celluvia {

class PassKernel : public Kernel {
public:
    PassKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
               const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
               const std::string& library_path);
};

class ResampleKernel : public Kernel {
public:
    // mode: a CLVA_InterpolationMode (0 bilinear, 1 bicubic, 2 box average); others throw std::runtime_error.
    ResampleKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                   const std::shared_ptr<TextureHolder>& destination, int mode, bool wait_until_completed,
                   const std::string& library_path);

    static const std::string& kernel_name_for(int mode);
};

} // namespace celluvia
