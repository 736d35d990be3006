#pragma once
// Separable Gaussian blur whose cost stays bounded: neighbouring taps are folded into one bilinear
// fetch, and large radii blur a downscaled copy of the image.

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/gpu/Types.hpp"

#include <memory>
#include <string>
#include <vector>

namespace celluvia {

class FastBlur : public Kernel {
public:
    struct Options {
        std::shared_ptr<MemoryHolder> weights;
        std::shared_ptr<MemoryHolder> offsets;
        int count = 0;
        float scale = 1.0f;
        int max_radius = 17;
        bool pad = false;
    };

    // The host side of the tap arrays for one radius.
    struct Taps {
        std::vector<float> weights;
        std::vector<float> offsets;
        float scale = 1.0f;
    };

    FastBlur(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
             const std::shared_ptr<TextureHolder>& destination, float radius, bool wait_until_completed,
             const std::string& library_path);
    ~FastBlur() override;

    using Kernel::process;
    void process() override;

    void set_radius(float radius);
    void fast_process(const std::shared_ptr<TextureHolder>& source,
                      const std::shared_ptr<TextureHolder>& destination, const Options& options);

    const float4& get_radius() const { return radius_; }
    const Options& get_options() const { return options_; }

    // Weights and offsets of the bilinear sample pairs and the downscale factor for a radius.
    static Taps make_taps(float radius, int max_radius = 17, bool pad = false);

private:
    float4 radius_{0.0f, 0.0f, 0.0f, 0.0f};
    Options options_;
};

} // namespace celluvia
