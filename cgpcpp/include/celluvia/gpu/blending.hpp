#pragma once
// Blends an overlay over the source in one of the CLVA_BlendingMode modes, optionally through a mask.

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/gpu/kernels/Enums.h"

#include <memory>
#include <string>

namespace celluvia {

class BlendKernel : public Kernel {
public:
    // Without a mask a 1 x 1 texture of (1, 1, 1, 1) stands in.
    BlendKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                const std::shared_ptr<TextureHolder>& destination, const std::shared_ptr<TextureHolder>& overlay,
                const std::shared_ptr<TextureHolder>& mask, float opacity, int mode, int interpolation,
                bool wait_until_completed, const std::string& library_path);

    using Kernel::process;
    // Without an overlay there is nothing to blend: the source is copied to the destination.
    void process() override;
    void setup(CommandEncoder& encoder) override;

    void set_opacity(float opacity) { opacity_ = opacity; }
    void set_overlay(const std::shared_ptr<TextureHolder>& overlay) { overlay_ = overlay; }
    float get_opacity() const { return opacity_; }
    const std::shared_ptr<TextureHolder>& get_overlay() const { return overlay_; }
    const std::shared_ptr<TextureHolder>& get_mask() const { return mask_; }
    bool get_has_mask() const { return has_mask_; }

private:
    std::shared_ptr<TextureHolder> overlay_;
    std::shared_ptr<TextureHolder> mask_;
    float opacity_;
    int mode_;
    int interpolation_;
    bool has_mask_;
};

} // namespace celluvia
