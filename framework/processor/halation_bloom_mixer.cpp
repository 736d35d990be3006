/*
 * Renders halation and bloom from the same source into pooled layers, then one mixer pass blends
 * them into the destination. set_state must run before process(): it saves the caller's mask-view
 * modes for the mixer and rewrites the copied State that both sub-kernels render from. During
 * process() each enabled effect fills its own layer. setup() binds both layers, the enabled flags
 * and the saved modes, and the layers are dropped once the pass has run.
 */
#include "processor/halation_bloom_mixer.hpp"

#include "processor/bloom_kernel.hpp"
#include "processor/halation_kernel.hpp"

#include "celluvia/gpu/TexturePool.hpp"

namespace celluvia {

HalationBloomMixer::HalationBloomMixer(const void* command_queue, const State& state,
                                       const std::shared_ptr<TextureHolder>& source,
                                       const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                       const std::string& library_path)
    : EffectKernel(command_queue, "kernel_halation_bloom_mixer", state, source, destination, wait_until_completed,
                   library_path)
{
    HalationBloomMixer::set_state(state);
}

HalationBloomMixer::~HalationBloomMixer() = default;

void HalationBloomMixer::set_state(const State& state)
{
    // The modes are read before state_ is overwritten below, because the mixer needs the caller's
    // values and not the forced ones.
    bloom_mask_mode_ = state.bloom_options.mask_view.mode;
    halation_mask_mode_ = state.halation_options.mask_view.mode;
    state_ = state;
    // The bloom renders with its mask view on and the halation with it off, matching the layers
    // the mixer expects.
    state_.bloom_options.mask_view.mode = true;
    state_.halation_options.mask_view.mode = false;
}

void HalationBloomMixer::process()
{
    const std::shared_ptr<TextureHolder> source = get_source();
    const std::shared_ptr<TextureHolder> destination = get_destination();
    // When either texture is missing, nothing is rendered and the destination is left as it was.
    if (!source || !destination) return;
    const void* queue = get_command_queue();
    const bool wait = get_wait_completed();
    const std::string& library = get_library_path();

    // Kept from frame to frame, and only for the effects that run: the pass reads no other. The
    // source stands in for a texture it does not read.
    auto layer = [&](const char* label) {
        // Each layer copies the source's description, so its size and format match the frame it is
        // mixed with.
        TextureDesc desc = source->get_desc();
        desc.label = label;
        return texture_pool::take(queue, desc);
    };
    // A disabled effect leaves the source in its slot, so setup() always binds a valid texture;
    // the flags at slots 4 and 5 tell the pass to ignore it.
    halation_ = state_.halation_options.enabled ? layer("HalationBloomMixer halation texture") : source;
    bloom_ = state_.bloom_options.enabled ? layer("HalationBloomMixer bloom texture") : source;
    if (state_.halation_options.enabled)
        HalationKernel(queue, state_, nullptr, nullptr, wait, library).process(source, halation_);
    if (state_.bloom_options.enabled)
        FilmBloomKernel(queue, state_, nullptr, nullptr, wait, library).process(source, bloom_);
    Kernel::process();
    // Releasing the layers after the pass returns them for reuse and keeps them from being held
    // between frames.
    bloom_.reset();
    halation_.reset();
}

void HalationBloomMixer::setup(CommandEncoder& encoder)
{
    encoder.set(bloom_, 2);
    encoder.set(halation_, 3);
    encoder.set(state_.bloom_options.enabled, 4);
    encoder.set(state_.halation_options.enabled, 5);
    encoder.set(bloom_mask_mode_, 6);
    encoder.set(halation_mask_mode_, 7);
}

} // namespace celluvia
