/*
 * Reads the state's vignette options each time setup runs and binds them as the kernel's arguments
 * at slots 2 to 8; the constructor only names "kernel_vignette" to the shared effect base.
 */
#include "processor/vignette.hpp"

namespace celluvia {

VignetteKernel::VignetteKernel(const void* command_queue, const State& state,
                               const std::shared_ptr<TextureHolder>& source,
                               const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                               const std::string& library_path)
    : EffectKernel(command_queue, "kernel_vignette", state, source, destination, wait_until_completed, library_path)
{
}

VignetteKernel::~VignetteKernel() = default;

void VignetteKernel::setup(CommandEncoder& encoder)
{
    const State::Vignette& v = state_.vignette_options;
    const float size = RangedValue::map(v.gradient.value0);
    const float feather = RangedValue::map(v.gradient.value1);
    const bool dragging = v.position.in_progress;
    const bool marking = dragging || v.mask_view.mode;
    // The centre is kept in -1..1 and passed in 0..1: a coord of (0, -0.5) becomes (0.5, 0.25).
    encoder.set(float2{(v.position.coord.value0 + 1.0f) * 0.5f, (v.position.coord.value1 + 1.0f) * 0.5f}, 2);
    // While dragging, the ramp runs from 0 to 0.5 whatever the size; otherwise size 0.6 with
    // feather 0.1 gives 0.5 to 0.7.
    encoder.set(dragging ? 0.0f : size - feather, 3);
    encoder.set(dragging ? 0.5f : size + feather, 4);
    // Marking fixes exposure at -3 and opacity at 1, ignoring the user's values.
    encoder.set(marking ? -3.0f : RangedValue::get(v.exposure), 5);
    // A mapped ratio of 0.5 gives 0, and 0.75 gives 0.5.
    encoder.set((RangedValue::map(v.ratio) - 0.5f) * 2.0f, 6);
    encoder.set(marking ? 1.0f : RangedValue::map(v.opacity), 7);
    encoder.set(state_.frame.pixel_aspect, 8);
}

} // namespace celluvia
