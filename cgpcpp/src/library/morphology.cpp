/*
 * Runs separable dilation, erosion or saturation averaging on the GPU as a horizontal pass into a
 * half-float temporary followed by a vertical pass into the destination, repeated passes times.
 * MorphKernel holds the radius, the pass count and the shared loop, and the three subclasses pick
 * the kernel name. SaturationAverage also converts each pass's input to a float32 texture through
 * a second kernel before running the pass.
 */
#include "celluvia/gpu/morphology.hpp"

namespace celluvia {

MorphKernel::MorphKernel(const void* command_queue, const std::string& kernel_name,
                         const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination, size_t radius, size_t passes,
                         bool wait_until_completed, const std::string& library_path)
    : Kernel(command_queue, kernel_name, source, destination, wait_until_completed, library_path),
      radius_(radius), passes_(passes)
{
}

void MorphKernel::process()
{
    const auto& source = get_source();
    const auto& destination = get_destination();
    // Zero passes write nothing to the destination.
    if (!source || !destination || passes_ == 0) return;

    // The temporary takes the destination's size, since the horizontal pass writes a grid of that
    // size.
    TextureDesc desc = destination->get_desc();
    desc.pixel_format = TextureDesc::float16;
    desc.mem_flags = TextureDesc::intermediate;
    auto temporary = TextureHolder::Make(get_command_queue(), desc);

    // Only the first pass reads the source; later passes read back the destination written by the
    // pass before.
    std::shared_ptr<TextureHolder> current = source;
    for (size_t i = 0; i < passes_; ++i) {
        run_pass(current, temporary, int2{1, 0});
        run_pass(temporary, destination, int2{0, 1});
        current = destination;
    }
}

void MorphKernel::run_pass(const std::shared_ptr<TextureHolder>& from, const std::shared_ptr<TextureHolder>& to,
                           int2 step)
{
    // Slot 3 is the direction, where {1, 0} steps along rows and {0, 1} along columns; slot 2 is
    // the radius in texels.
    execute([&](CommandEncoder& encoder) {
        encoder.set(from, 0);
        encoder.set(to, 1);
        encoder.set(static_cast<int32_t>(radius_), 2);
        encoder.set(step, 3);
        return CommandEncoder::Size{to->get_width(), to->get_height(), 1};
    });
}

DilateKernel::DilateKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                           const std::shared_ptr<TextureHolder>& destination, size_t radius, size_t passes,
                           bool wait_until_completed, const std::string& library_path)
    : MorphKernel(command_queue, "kernel_dilate", source, destination, radius, passes, wait_until_completed,
                  library_path)
{
}

ErodeKernel::ErodeKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination, size_t radius, size_t passes,
                         bool wait_until_completed, const std::string& library_path)
    : MorphKernel(command_queue, "kernel_erode", source, destination, radius, passes, wait_until_completed,
                  library_path)
{
}

SaturationAverage::SaturationAverage(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                                     const std::shared_ptr<TextureHolder>& destination, size_t radius,
                                     size_t passes, bool wait_until_completed, const std::string& library_path)
    : MorphKernel(command_queue, "kernel_saturation_average", source, destination, radius, passes,
                  wait_until_completed, library_path),
      to_lab_(std::make_shared<Kernel>(command_queue, "kernel_saturation_average_lab", nullptr, nullptr,
                                       wait_until_completed, library_path))
{
}

// Converts from into lab_ with the lab kernel, then runs the ordinary pass on that copy.
void SaturationAverage::run_pass(const std::shared_ptr<TextureHolder>& from, const std::shared_ptr<TextureHolder>& to,
                                 int2 step)
{
    // Float32, so the taps keep the bits of a conversion made at the tap. Both passes of a same-size
    // run share one texture.
    TextureDesc desc = from->get_desc();
    desc.pixel_format = TextureDesc::float32;
    desc.mem_flags = TextureDesc::intermediate;
    // Reallocated only when the description changes, so repeated passes of one size reuse a single
    // texture.
    if (!lab_ || lab_->get_desc() != desc)
        lab_ = TextureHolder::Make(get_command_queue(), desc);
    to_lab_->process(from, lab_);
    MorphKernel::run_pass(lab_, to, step);
}

} // namespace celluvia
