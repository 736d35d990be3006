#pragma once
// Halation and bloom in one stage, when both are built into the chain: each runs from the same
// source into a private full-size texture (the halation as a complete image, the bloom as its glow
// alone) and one pass mixes them by the user's mask views.

#include "processor/effect_kernel.hpp"

#include <memory>
#include <string>

namespace celluvia {

class HalationBloomMixer : public EffectKernel {
public:
    HalationBloomMixer(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                       const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                       const std::string& library_path);
    ~HalationBloomMixer() override;

    // Keeps the caller's mask views for the mix and renders the bloom as its glow alone and the
    // halation as a complete image.
    void set_state(const State& state) override;

    using Kernel::process;
    void process() override;
    void setup(CommandEncoder& encoder) override;

    bool get_bloom_mask_mode() const { return bloom_mask_mode_; }
    bool get_halation_mask_mode() const { return halation_mask_mode_; }

private:
    bool bloom_mask_mode_ = false;
    bool halation_mask_mode_ = false;
    std::shared_ptr<TextureHolder> bloom_;
    std::shared_ptr<TextureHolder> halation_;
};

} // namespace celluvia
