/*
 * Runs film bloom as a chain of GPU kernels over reduced textures. FilmBloomKernel::process
 * shrinks the source into reduced_ and finds its edges into edges_. It then runs the emitter from
 * reduced_ into emitted_ and weights emitted_ by edges_ back into reduced_. The result is blurred
 * into blurred_, and one full-size pass combines blurred_, source and emitted_ into the
 * destination. The emitter thresholds into its destination, builds a blurred inverse mask into
 * work_, then blurs, brightens and blends work_ back in. Every radius is multiplied by
 * render_scale_y.
 */
#include "processor/bloom_kernel.hpp"

#include "processor/fast_blur.hpp"
#include "processor/optical_reduction.hpp"

#include <cmath>

namespace celluvia {

// ---------------------------------------------------------------- inverse mask

FilmBloomInverseMask::FilmBloomInverseMask(const void* command_queue, float radius,
                                           const std::shared_ptr<TextureHolder>& source,
                                           const std::shared_ptr<TextureHolder>& destination)
    : Kernel(command_queue, "kernel_glowReveresedEdges", source, destination, false, std::string()),
      radius_(radius)
{
}

// Nothing is done without both textures. The blur works in place on the destination with radius_,
// using this kernel's wait flag and library path.
void FilmBloomInverseMask::process()
{
    const std::shared_ptr<TextureHolder> destination = get_destination();
    if (!get_source() || !destination) return;
    Kernel::process();
    FastBlur(get_command_queue(), destination, destination, radius_, get_wait_completed(), get_library_path())
        .process();
}

void FilmBloomInverseMask::setup(CommandEncoder& encoder) { encoder.set(true, 2); }

// ---------------------------------------------------------------- emitter

FilmBloomEmitterKernel::FilmBloomEmitterKernel(const void* command_queue, const Options& options,
                                               const std::shared_ptr<TextureHolder>& source,
                                               const std::shared_ptr<TextureHolder>& destination,
                                               bool wait_until_completed, const std::string& library_path)
    : Kernel(command_queue, "kernel_glowUpperThreshold", source, destination, wait_until_completed, library_path),
      options_(options),
      inverse_mask_(std::make_shared<FilmBloomInverseMask>(command_queue, options.inverse_radius, nullptr, nullptr)),
      brightness_(std::make_shared<Kernel>(command_queue, "kernel_glowBrightness", nullptr, nullptr,
                                           wait_until_completed, library_path)),
      blend_inverse_(std::make_shared<Kernel>(command_queue, "kernel_glowBlendInverseMask", nullptr, nullptr,
                                              wait_until_completed, library_path))
{
    // Only made here when a source is given at construction. process creates or replaces it
    // whenever the source's descriptor differs.
    if (source) work_ = TextureHolder::Make(command_queue, source->get_desc());
    // The hooks capture this and read options_ and work_ when they encode, so they use the current
    // values and must not run after the emitter is destroyed. The gain passed is brightness times
    // 2.5, so a brightness of 0.4 sends 1.0.
    brightness_->encode_hook = [this](CommandEncoder& encoder) {
        encoder.set(options_.brightness * 2.5f, 2);
        return CommandEncoder::Size{};
    };
    blend_inverse_->encode_hook = [this](CommandEncoder& encoder) {
        // Bound at encode time, so a work_ reallocated in process is the one blended.
        encoder.set(work_, 2);
        return CommandEncoder::Size{};
    };
}

FilmBloomEmitterKernel::~FilmBloomEmitterKernel() = default;

void FilmBloomEmitterKernel::process()
{
    const std::shared_ptr<TextureHolder> source = get_source();
    const std::shared_ptr<TextureHolder> destination = get_destination();
    if (!source || !destination) return;
    const void* queue = get_command_queue();
    // Reallocates when the frame size or format changes between calls, so work_ always matches the
    // source.
    if (!work_ || work_->get_desc() != source->get_desc()) work_ = TextureHolder::Make(queue, source->get_desc());

    // Order matters here. The inverse mask must read the sharp thresholded highlights before they
    // are blurred in place, and blend_inverse_ then needs the finished work_.
    Kernel::process();
    inverse_mask_->process(destination, work_);
    FastBlur(queue, destination, destination, options_.blur_radius, get_wait_completed(), get_library_path())
        .process();
    brightness_->process(destination, destination);
    blend_inverse_->process(destination, destination);
}

void FilmBloomEmitterKernel::setup(CommandEncoder& encoder)
{
    // Threshold goes to index 2 and falloff to index 3 of the upper-threshold kernel.
    encoder.set(options_.threshold, 2);
    encoder.set(options_.falloff, 3);
}

// ---------------------------------------------------------------- bloom

FilmBloomKernel::FilmBloomKernel(const void* command_queue, const State& state,
                                 const std::shared_ptr<TextureHolder>& source,
                                 const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                 const std::string& library_path)
    : EffectKernel(command_queue, "kernel_glowBlender", state, source, destination, wait_until_completed,
                   library_path),
      reduction_(std::make_shared<ResampleKernel>(command_queue, source, nullptr, CLVA_BoxAverage, false,
                                                  std::string())),
      mask_blender_(std::make_shared<Kernel>(command_queue, "kernel_glowMaskBlender", nullptr, nullptr,
                                             wait_until_completed, library_path))
{
    // Reads edges_ when it encodes, so it picks up the texture prepared for the current frame, not
    // one from construction.
    mask_blender_->encode_hook = [this](CommandEncoder& encoder) {
        encoder.set(edges_, 2);
        return CommandEncoder::Size{};
    };
}

FilmBloomKernel::~FilmBloomKernel() = default;

EdgesDetector::Options FilmBloomKernel::edge_options(const State& state)
{
    const auto& edges = state.bloom_options.edges_mask;
    EdgesDetector::Options options;
    // Lengths are the full frame's: a proxy's reduction is that much smaller.
    const float s = state.frame.render_scale_y;
    options.pre_blur = scaled_pre_blur(RangedValue::map(edges.details_radius), s);
    options.post_blur = edges.edge_radius * s;
    options.radius = edges.edge_width * s;
    options.edge_strength = edges.edge_strength;
    return options;
}

FilmBloomEmitterKernel::Options FilmBloomKernel::emitter_options(const State& state)
{
    const auto& bloom = state.bloom_options;
    FilmBloomEmitterKernel::Options options;
    options.threshold = RangedValue::map_inverse_half(bloom.bloom.thresholds);
    // An empty threshold range has no position in it: the threshold stays at its top.
    if (!std::isfinite(options.threshold)) options.threshold = 1.0f;
    const float s = state.frame.render_scale_y;
    options.blur_radius = RangedValue::map_x12(bloom.bloom) * s;
    options.brightness = RangedValue::map(bloom.bloom.brightness_amplify);
    // The inverse mask's blur is a fraction of the emitter's blur. With edge_radius 0.5, map_x12
    // giving 6 and s = 0.5, blur_radius is 3 and inverse_radius is 1.5.
    options.inverse_radius = bloom.bloom.inverse_mask.edge_radius * RangedValue::map_x12(bloom.bloom) * s;
    options.falloff = RangedValue::map(bloom.falloff);
    return options;
}

float FilmBloomKernel::glow_radius(const State& state)
{
    return RangedValue::map_x36(state.bloom_options) * state.frame.render_scale_y;
}

// Drops the four intermediate textures so they are not held between frames. It runs both after a
// pass and when a texture is missing.
void FilmBloomKernel::release()
{
    reduced_.reset();
    blurred_.reset();
    edges_.reset();
    emitted_.reset();
}

void FilmBloomKernel::process()
{
    const std::shared_ptr<TextureHolder> source = get_source();
    const std::shared_ptr<TextureHolder> destination = get_destination();
    if (!source || !destination) {
        release();
        return;
    }
    const void* queue = get_command_queue();
    const bool wait = get_wait_completed();
    const std::string& library = get_library_path();

    // The reduced size follows the render scale. For example, a basic_size of 512 at s = 0.5 asks
    // for 256.
    prepare_reduced_textures(queue, source->get_desc(), state_.bloom_options.basic_size * state_.frame.render_scale_y,
                             {&reduced_, &blurred_, &edges_, &emitted_});

    // The box average takes 3 x 3 texels of the frame it is handed: 3 texels of the full frame span
    // 3s of a proxy's. Below 0.75 a bilinear read (a tent one texel each way) spreads nearer to that
    // than the box, whose blur at 0.25 widened the edge mask round every highlight.
    if (state_.frame.render_scale_y < 0.75f)
        ResampleKernel(queue, source, reduced_, CLVA_Bilinear, wait, library).process();
    else
        reduction_->process(source, reduced_);
    // Each step reads the previous one's output. Edges and emitter both read the reduced copy,
    // then mask_blender_ overwrites reduced_ with the emitted light weighted by edges_, and the
    // blur spreads that into blurred_.
    EdgesDetector(queue, edge_options(state_), reduced_, edges_, wait, library).process();
    FilmBloomEmitterKernel(queue, emitter_options(state_), reduced_, emitted_, wait, library).process();
    mask_blender_->process(emitted_, reduced_);
    FastBlur(queue, reduced_, blurred_, glow_radius(state_), wait, library).process();

    const auto& bloom = state_.bloom_options;
    // The final pass runs over the destination's full width, height and depth. It binds the glow,
    // destination, original source and emitted highlights at indices 0 to 3 and the mapped
    // settings at 4 to 7.
    execute([&](CommandEncoder& encoder) {
        encoder.set(blurred_, 0);
        encoder.set(destination, 1);
        encoder.set(source, 2);
        encoder.set(emitted_, 3);
        encoder.set(bloom.mask_view.mode, 4);
        encoder.set(RangedValue::map(bloom.lights_mask_level), 5);
        encoder.set(RangedValue::map(bloom.impact), 6);
        encoder.set(RangedValue::map(bloom.saturation), 7);
        return CommandEncoder::Size{destination->get_width(), destination->get_height(), destination->get_depth()};
    });
    release();
}

} // namespace celluvia
