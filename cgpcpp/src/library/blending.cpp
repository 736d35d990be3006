/*
 * Blends an overlay texture into the source, writing the destination through the kernel_blend
 * device function. Without an overlay, process launches no blend: it copies the source to the
 * destination with a pass kernel.
 */
#include "celluvia/gpu/blending.hpp"

namespace celluvia {

namespace {

// A 1 x 1 white RGBA float texture, made when no mask is given, so argument 7 is always bound to
// some texture.
std::shared_ptr<TextureHolder> default_mask(const Command& command)
{
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    TextureDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.depth = 1;
    desc.channels = 4;
    desc.pixel_format = TextureDesc::float32;
    desc.type = TextureDesc::type_2d;
    desc.mem_flags = TextureDesc::read_write;
    return TextureHolder::Make(command.get_command_queue(), desc, white);
}

} // namespace

BlendKernel::BlendKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination,
                         const std::shared_ptr<TextureHolder>& overlay, const std::shared_ptr<TextureHolder>& mask,
                         float opacity, int mode, int interpolation, bool wait_until_completed,
                         const std::string& library_path)
    : Kernel(command_queue, "kernel_blend", source, destination, wait_until_completed, library_path),
      overlay_(overlay), mask_(mask), opacity_(opacity), mode_(mode), interpolation_(interpolation),
      has_mask_(mask != nullptr)
{
    // has_mask_ was taken from the caller's argument before this line, so it still tells whether a
    // mask was passed.
    if (!mask_) mask_ = default_mask(*this);
}

void BlendKernel::process()
{
    if (overlay_) {
        Kernel::process();
        return;
    }
    // A launch without an overlay would leave the device's overlay and mask arguments unset.
    const auto& source = get_source();
    const auto& destination = get_destination();
    // Nothing happens when either texture is missing or both are the same texture, since there is
    // nothing to copy.
    if (source && destination && source != destination)
        PassKernel(get_command_queue(), source, destination, get_wait_completed(), get_library_path()).process();
}

void BlendKernel::setup(CommandEncoder& encoder)
{
    // Arguments 2 to 7 are bound only on the overlay path, and the mask flag is 1 even when the
    // caller gave no mask.
    if (!overlay_) return;
    encoder.set(overlay_, 2);
    // A mask texture is always there; the device flag is 32-bit in both back ends.
    encoder.set(uint32_t{1}, 3);
    encoder.set(opacity_, 4);
    encoder.set(static_cast<int32_t>(mode_), 5);
    encoder.set(static_cast<int32_t>(interpolation_), 6);
    encoder.set(mask_, 7);
}

} // namespace celluvia
