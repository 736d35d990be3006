#pragma once
// Chromatic-aberration reduction: finds coloured fringes along strong edges next to bright areas
// on a reduced copy of the frame and, at full resolution, replaces their a* and b* with a locally
// averaged chroma while keeping their L*.

#include "processor/effect_kernel.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"

#include <memory>
#include <string>

namespace celluvia {

class CAReductionKernel : public EffectKernel {
public:
    CAReductionKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                      const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                      const std::string& library_path);
    ~CAReductionKernel() override;

    using Kernel::process;
    void process() override;
    // The correction pass's arguments after the textures: the fringe mask and the averaged copy.
    void setup(CommandEncoder& encoder) override;

private:
    void prepare();
    void release();

    std::shared_ptr<ResampleKernel> reduce_;
    std::shared_ptr<Kernel> mask_pass_;
    // Reduced copy, its blurred copy, the edge mask and the fringe mask.
    std::shared_ptr<TextureHolder> reduced_;
    std::shared_ptr<TextureHolder> blurred_;
    std::shared_ptr<TextureHolder> edges_;
    std::shared_ptr<TextureHolder> mask_;
};

} // namespace celluvia
