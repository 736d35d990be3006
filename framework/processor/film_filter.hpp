#pragma once
// The film look of one frame: processor::Base (the film-emulation chain) followed by
// processor::Post (output blend, gate weave, false colours). Built anew for every render from that
// render's State; a record's include flag decides whether its kernels exist, its enabled flag
// whether they run.

#include "processor/effect_kernel.hpp"
#include "processor/output_kernels.hpp"

#include "celluvia/gpu/Filter.hpp"
#include "celluvia/state/state.hpp"

#include <memory>
#include <string>
#include <vector>

namespace celluvia {
class CameraProfileKernel;
class FilmBaseProfileKernel;
} // namespace celluvia

namespace celluvia::processor {

// A camera, film or print profile that a frame runs but that could not be loaded: its stage passes
// the frame through unchanged.
struct UnloadedProfile {
    std::string stage; // "camera", "film" or "print"
    std::string id;
    std::string path;
    std::string why; // the reader's error text
};

class Base : public Filter {
public:
    Base(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
         const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
         const std::string& library_path);
    ~Base() override;

    void update(const State& state);
    // The profile stages of the last update that run without their profile.
    const std::vector<UnloadedProfile>& unloaded_profiles() const { return unloaded_profiles_; }
    // Empty unless both halation and bloom are built.
    const std::shared_ptr<EffectKernel>& halation_bloom_mixer() const { return halation_bloom_mixer_; }

private:
    void add_built(const std::shared_ptr<Kernel>& kernel, bool enabled, bool in_place);
    void enable(const std::shared_ptr<Kernel>& kernel, bool enabled);

    // Makes the frame's values finite before any stage sees them; always built, always first.
    std::shared_ptr<Kernel> entry_;
    // One slot per stage; empty when its kernel is not built.
    std::shared_ptr<Kernel> stream_in_;
    std::shared_ptr<Kernel> stream_out_;
    std::shared_ptr<Kernel> cineon_print_log_;
    std::shared_ptr<EffectKernel> camera_exposure_;
    std::shared_ptr<CameraProfileKernel> camera_profile_;
    std::shared_ptr<EffectKernel> ca_reduction_;
    std::shared_ptr<EffectKernel> white_balance_;
    std::shared_ptr<EffectKernel> grain_;
    std::shared_ptr<EffectKernel> halation_;
    std::shared_ptr<EffectKernel> bloom_;
    std::shared_ptr<EffectKernel> halation_bloom_mixer_;
    std::shared_ptr<Kernel> film_normalize_;
    std::shared_ptr<FilmBaseProfileKernel> film_profile_;
    std::shared_ptr<FilmBaseProfileKernel> print_profile_;
    std::shared_ptr<EffectKernel> expand_;
    std::shared_ptr<EffectKernel> print_;
    std::shared_ptr<EffectKernel> saturation_;
    std::shared_ptr<EffectKernel> color_head_;
    std::shared_ptr<EffectKernel> vignette_;
    std::vector<UnloadedProfile> unloaded_profiles_;
};

class Post : public Filter {
public:
    Post(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
         const std::shared_ptr<TextureHolder>& blend_source, const std::shared_ptr<TextureHolder>& destination,
         bool wait_until_completed, const std::string& library_path);
    ~Post() override;

    void update(const State& state);
    // The untouched source that the output blend mixes the film result with.
    void set_blend_source(const std::shared_ptr<TextureHolder>& texture);

private:
    void add_built(const std::shared_ptr<Kernel>& kernel, bool enabled, bool in_place);
    void enable(const std::shared_ptr<Kernel>& kernel, bool enabled);

    std::shared_ptr<OutputBlendKernel> output_blend_;
    std::shared_ptr<EffectKernel> gate_weave_;
    std::shared_ptr<Kernel> false_colors_in_;
    std::shared_ptr<Kernel> false_colors_;
    std::shared_ptr<Kernel> false_colors_out_;
};

class Film : public Filter {
public:
    Film(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
         const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
         const std::string& library_path);
    ~Film() override;

    void set_source(const std::shared_ptr<TextureHolder>& source) override;
    // Base writes straight into the destination and Post finishes there in place: no
    // intermediate frame between the two.
    void process() override;
    using Filter::process;

    const std::shared_ptr<Base>& base() const { return base_; }
    const std::shared_ptr<Post>& post() const { return post_; }

private:
    std::shared_ptr<Base> base_;
    std::shared_ptr<Post> post_;
};

} // namespace celluvia::processor
