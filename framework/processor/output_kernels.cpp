/*
 * Two Post-chain kernels built on EffectKernel. OutputBlendKernel adds its own arguments in setup:
 * the frame to blend with and the mapped output opacity. GateWeaveKernel replaces process with two
 * launches. The first runs its own kernel into a fresh texture shaped like the destination; a
 * PassKernel then brings that texture into the destination.
 */
#include "processor/output_kernels.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"

#include <stdexcept>

namespace celluvia {

OutputBlendKernel::OutputBlendKernel(const void* command_queue, const State& state,
                                     const std::shared_ptr<TextureHolder>& blend_source,
                                     const std::shared_ptr<TextureHolder>& source,
                                     const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                     const std::string& library_path)
    : EffectKernel(command_queue, "kernel_celluvia_output_blend", state, source, destination, wait_until_completed,
                   library_path),
      blend_source_(blend_source)
{
}

OutputBlendKernel::~OutputBlendKernel() = default;

void OutputBlendKernel::setup(CommandEncoder& encoder)
{
    // Checked on every setup, because set_blend_source can clear the pointer after construction.
    // Throwing before any argument is bound fails the frame instead of launching without a frame
    // to mix with.
    if (!blend_source_)
        throw std::runtime_error("The output blend has no source frame to blend with");
    encoder.set(blend_source_, 2);
    encoder.set(RangedValue::map(state_.output.opacity), 3);
}

GateWeaveKernel::GateWeaveKernel(const void* command_queue, const State& state,
                                 const std::shared_ptr<TextureHolder>& source,
                                 const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                 const std::string& library_path)
    : EffectKernel(command_queue, "kernel_gate_weave", state, source, destination, wait_until_completed, library_path)
{
}

GateWeaveKernel::~GateWeaveKernel() = default;

void GateWeaveKernel::process()
{
    const auto& source = get_source();
    const auto& destination = get_destination();
    if (!source || !destination)
        throw std::runtime_error("Gate weave needs a source and a destination texture");
    // A new texture on every call, made from the destination's description. The grid below
    // therefore covers the destination's width, height and depth, and the kernel never writes the
    // texture it samples, even when source and destination are one texture.
    auto weaved = TextureHolder::Make(get_command_queue(), destination->get_desc(), nullptr, false);
    const State::GateWeave& weave = state_.gate_weave;
    execute([&](CommandEncoder& encoder) {
        encoder.set(source, 0);
        encoder.set(weaved, 1);
        encoder.set(weave.scale, 2);
        encoder.set(weave.translate_x, 3);
        encoder.set(weave.translate_y, 4);
        encoder.set(weave.angle, 5);
        encoder.set(state_.frame.pixel_aspect, 6);
        return CommandEncoder::Size{weaved->get_width(), weaved->get_height(), weaved->get_depth()};
    });
    // Runs after the weave has been encoded. The temporary texture goes away when its last shared
    // pointer does, at the latest when this call returns and the kernel is released.
    std::make_shared<PassKernel>(get_command_queue(), weaved, destination, get_wait_completed(), std::string())
        ->process();
}

} // namespace celluvia
