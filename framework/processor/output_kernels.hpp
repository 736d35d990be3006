#pragma once
// The kernels of the Post chain before false colours: the film result blended over the untouched
// source by the output opacity, and the projector's gate weave.

#include "processor/effect_kernel.hpp"

#include <memory>
#include <string>

namespace celluvia {

class OutputBlendKernel : public EffectKernel {
public:
    OutputBlendKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& blend_source,
                      const std::shared_ptr<TextureHolder>& source, const std::shared_ptr<TextureHolder>& destination,
                      bool wait_until_completed, const std::string& library_path);
    ~OutputBlendKernel() override;
    void setup(CommandEncoder& encoder) override;

    // The frame the film result is mixed with.
    void set_blend_source(const std::shared_ptr<TextureHolder>& texture) { blend_source_ = texture; }
    const std::shared_ptr<TextureHolder>& get_blend_source() const { return blend_source_; }

private:
    std::shared_ptr<TextureHolder> blend_source_;
};

// Zooms, rotates and shifts the picture by the State's per-frame amounts. It samples neighbours,
// so it writes into a texture of its own and copies that into the destination: source and
// destination may be one texture.
class GateWeaveKernel : public EffectKernel {
public:
    GateWeaveKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                    const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                    const std::string& library_path);
    ~GateWeaveKernel() override;
    void process() override;
    using Kernel::process;
};

} // namespace celluvia
