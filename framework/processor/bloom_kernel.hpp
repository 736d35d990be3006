#pragma once
// Film bloom: bright areas bleed light into their surroundings. On a reduced copy of the frame the
// edges are found, the emitter extracts and spreads the highlights that give light, they are
// weighted by the edges and blurred widely; one pass at full size adds the glow to the frame.

#include "processor/effect_kernel.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/edges.hpp"

#include <memory>
#include <string>

namespace celluvia {

// The inverse of its source, blurred: where large bright areas lie.
class FilmBloomInverseMask : public Kernel {
public:
    FilmBloomInverseMask(const void* command_queue, float radius, const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination);

    using Kernel::process;
    void process() override;
    void setup(CommandEncoder& encoder) override;

    float get_radius() const { return radius_; }

private:
    float radius_;
};

// The highlights that emit light: thresholded, spread, brightened and weakened inside large
// bright areas.
class FilmBloomEmitterKernel : public Kernel {
public:
    struct Options {
        float threshold = 0.0f;      // luma from which a pixel emits
        float blur_radius = 0.0f;    // spread of the emitted light
        float brightness = 0.0f;     // exposure gain, in stops / 2.5
        float inverse_radius = 0.0f; // blur of the inverse mask
        float falloff = 0.0f;        // attenuation below the threshold
    };

    FilmBloomEmitterKernel(const void* command_queue, const Options& options,
                           const std::shared_ptr<TextureHolder>& source,
                           const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                           const std::string& library_path);
    ~FilmBloomEmitterKernel() override;

    using Kernel::process;
    void process() override;
    void setup(CommandEncoder& encoder) override;

    const Options& get_options() const { return options_; }

private:
    Options options_;
    std::shared_ptr<TextureHolder> work_; // W: the blurred inverse of the thresholded highlights
    std::shared_ptr<FilmBloomInverseMask> inverse_mask_;
    std::shared_ptr<Kernel> brightness_;
    std::shared_ptr<Kernel> blend_inverse_;
};

class FilmBloomKernel : public EffectKernel {
public:
    FilmBloomKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                    const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                    const std::string& library_path);
    ~FilmBloomKernel() override;

    using Kernel::process;
    void process() override;

    static EdgesDetector::Options edge_options(const State& state);
    static FilmBloomEmitterKernel::Options emitter_options(const State& state);
    static float glow_radius(const State& state);

private:
    void release();

    std::shared_ptr<TextureHolder> reduced_;  // X: the reduced copy, then the edge-weighted highlights
    std::shared_ptr<TextureHolder> blurred_;  // BL: the glow
    std::shared_ptr<TextureHolder> edges_;    // E
    std::shared_ptr<TextureHolder> emitted_;  // EM
    std::shared_ptr<ResampleKernel> reduction_;
    std::shared_ptr<Kernel> mask_blender_;
};

} // namespace celluvia
