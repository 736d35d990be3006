#pragma once
// Darkens or brightens the picture towards its edges along a ramp around a movable centre. While
// the centre is dragged, or with the mask view on, it shows a strong fixed darkening instead.

#include "processor/effect_kernel.hpp"

#include <memory>
#include <string>

namespace celluvia {

class VignetteKernel : public EffectKernel {
public:
    VignetteKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                   const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                   const std::string& library_path);
    ~VignetteKernel() override;
    void setup(CommandEncoder& encoder) override;
};

} // namespace celluvia
