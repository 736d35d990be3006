#pragma once
// Film halation: a red-orange glow around highlights, made from blurred red and green highlight
// components (blue is never blurred). A softened copy of the frame, a highlight layer and a mask
// that excludes the highlights themselves are built on reduced textures; one pass at full size
// composes the glow.

#include "processor/effect_kernel.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/blending.hpp"

#include <memory>
#include <string>

namespace celluvia {

class HalationKernel : public EffectKernel {
public:
    // What one frame derives from the State and the height of its reduced copy.
    struct Derived {
        float edge_blending = 0.0f; // opacity of the two erode blends
        float widening = 1.0f;      // radius factor of the second blur
        float red_radius = 0.0f;
        float green_radius = 0.0f;
        int dilation = 4;           // size of the mask dilation
        float scattering_amp = 1.0f;
    };

    HalationKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                   const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                   const std::string& library_path);
    ~HalationKernel() override;

    using Kernel::process;
    void process() override;
    // The layer pass, from the frame into the destination.
    void setup(CommandEncoder& encoder) override;

    // The radii are scaled by reduced_height / basic_size, so smaller frames glow less far.
    static Derived derive(const State& state, float reduced_height);
    // The full render's reduced texel in texels of this frame's reduction (of `reduced_height`
    // rows, from a frame of `height` rows at the state's render scale): 1 at full size.
    static float full_render_texel(const State& state, float height, float reduced_height);
    // What the last process() derived.
    const Derived& get_derived() const { return derived_; }

private:
    void release();

    std::shared_ptr<TextureHolder> resampled_; // A: the softened reduced copy
    std::shared_ptr<TextureHolder> mask_;      // M
    std::shared_ptr<TextureHolder> highlights_; // H
    std::shared_ptr<TextureHolder> eroded_;     // a proxy's eroded H
    std::shared_ptr<ResampleKernel> reduction_;
    std::shared_ptr<Kernel> mask_pass_;
    std::shared_ptr<Kernel> contrast_pass_;
    std::shared_ptr<BlendKernel> blend_;
    Derived derived_;
};

} // namespace celluvia
