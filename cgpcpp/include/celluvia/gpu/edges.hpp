#pragma once
// An edge mask of a blurred image: blur, luma derivative, blur again, resample.

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <memory>
#include <string>

namespace celluvia {

class EdgesDetector : public Kernel {
public:
    struct Options {
        // Blur before the derivative: radius (1 - pre_blur) x 15 + 1.
        float pre_blur = 0.0f;
        // Radius of the blur of the edge image.
        float post_blur = 0.0f;
        // Sampling distance of the derivative, in texels.
        float radius = 1.0f;
        float edge_strength = 1.0f;
    };

    EdgesDetector(const void* command_queue, const Options& options, const std::shared_ptr<TextureHolder>& source,
                  const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                  const std::string& library_path);

    using Kernel::process;
    void process() override;

    const Options& get_options() const { return options_; }
    void set_options(const Options& options) { options_ = options; }

private:
    Options options_;
};

} // namespace celluvia
