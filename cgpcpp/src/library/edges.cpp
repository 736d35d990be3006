/*
 * Detects edges in four steps: the source is blurred by FastBlur, the derivative kernel writes a
 * half-float edge texture of the source's size, that texture is blurred again in place, and a
 * bilinear resample writes it into the destination.
 */
#include "celluvia/gpu/edges.hpp"

#include "processor/fast_blur.hpp"

namespace celluvia {

EdgesDetector::EdgesDetector(const void* command_queue, const Options& options,
                             const std::shared_ptr<TextureHolder>& source,
                             const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                             const std::string& library_path)
    : Kernel(command_queue, "kernel_derivative_edges", source, destination, wait_until_completed, library_path),
      options_(options)
{
}

void EdgesDetector::process()
{
    const auto& source = get_source();
    const auto& destination = get_destination();
    if (!source || !destination) return;
    const void* queue = get_command_queue();
    const bool wait = get_wait_completed();
    const std::string& library = get_library_path();

    TextureDesc desc = source->get_desc();
    desc.pixel_format = TextureDesc::float16;
    auto edges = TextureHolder::Make(queue, desc);

    // A pre_blur of 0 gives radius 16, and a pre_blur of 1 gives radius 1.
    FastBlur blur(queue, nullptr, nullptr, (1.0f - options_.pre_blur) * 15.0f + 1.0f, wait, library);
    auto blurred = make_texture(source->get_width(), source->get_height(), 1);
    blur.process(source, blurred);

    execute([&](CommandEncoder& encoder) {
        encoder.set(blurred, 0);
        encoder.set(edges, 1);
        encoder.set(options_.radius, 2);
        encoder.set(options_.edge_strength, 3);
        return CommandEncoder::Size{edges->get_width(), edges->get_height(), edges->get_depth()};
    });

    // The pre-blurred copy is no longer needed once the edge kernel has run.
    blurred.reset();
    // The same blur object is reused, with post_blur as its radius.
    blur.set_radius(options_.post_blur);
    blur.process(edges, edges);

    ResampleKernel(queue, edges, destination, CLVA_Bilinear, wait, library).process();
}

} // namespace celluvia
