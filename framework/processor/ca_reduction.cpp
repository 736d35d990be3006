#include "processor/ca_reduction.hpp"

#include "processor/optical_reduction.hpp"

#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/gpu/convolution.hpp"
#include "celluvia/gpu/edges.hpp"
#include "celluvia/gpu/morphology.hpp"

#include <cmath>

namespace celluvia {

CAReductionKernel::CAReductionKernel(const void* command_queue, const State& state,
                                     const std::shared_ptr<TextureHolder>& source,
                                     const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                     const std::string& library_path)
    : EffectKernel(command_queue, "kernel_ca_reduction", state, source, destination, wait_until_completed,
                   library_path),
      reduce_(std::make_shared<ResampleKernel>(command_queue, nullptr, nullptr, CLVA_Bilinear, wait_until_completed,
                                               library_path)),
      mask_pass_(std::make_shared<Kernel>(command_queue, "kernel_ca_reduction_overlay", nullptr, nullptr,
                                          wait_until_completed, library_path))
{
    mask_pass_->encode_hook = [this](CommandEncoder& encoder) {
        encoder.set(edges_, 2);
        encoder.set(blurred_, 3);
        encoder.set(RangedValue::map(state_.input.ca_reduction.amount), 4);
        encoder.set(RangedValue::map(state_.input.ca_reduction.details) * 0.25f, 5);
        return CommandEncoder::Size{};
    };
    if (source)
        prepare();
}

CAReductionKernel::~CAReductionKernel() = default;

void CAReductionKernel::prepare()
{
    // A proxy's fringes are found on the full frame's reduced grid, its own image resampled to it: a
    // fringe a few pixels wide would fall below one texel of a grid reduced further, and the one-texel
    // steps (the mask's dilation, the averaging box, the blurs' supports) keep their lengths in the frame.
    TextureDesc full = get_source()->get_desc();
    const float scale_x = state_.frame.render_scale_x, scale_y = state_.frame.render_scale_y;
    if (scale_x != 1.0f || scale_y != 1.0f) {
        full.width = static_cast<size_t>(std::lround(static_cast<double>(full.width) / scale_x));
        full.height = static_cast<size_t>(std::lround(static_cast<double>(full.height) / scale_y));
    }
    // R, M, B in this order, then the edge mask the fringe mask is made from.
    prepare_reduced_textures(get_command_queue(), full, state_.input.ca_reduction.basic_size,
                             {&reduced_, &mask_, &blurred_, &edges_});
}

void CAReductionKernel::release()
{
    reduced_.reset();
    blurred_.reset();
    edges_.reset();
    mask_.reset();
}

void CAReductionKernel::setup(CommandEncoder& encoder)
{
    encoder.set(mask_, 2);
    encoder.set(reduced_, 3);
}

void CAReductionKernel::process()
{
    const auto source = get_source();
    const auto destination = get_destination();
    if (!source || !destination)
        return;
    const void* queue = get_command_queue();
    const bool wait = get_wait_completed();
    const std::string& library = get_library_path();
    // Lengths are in texels of the full frame's reduced grid, which proxies share.
    const float details = RangedValue::map(state_.input.ca_reduction.details);

    prepare();
    reduce_->process(source, reduced_);

    // Bright values weigh more in the blur: each colour channel is blurred as 2^(12.75 v - 1).
    if (details > 0.0f) {
        ChannelTransform log_light;
        log_light.type = CLVA_log_linear;
        log_light.slope = {12.75f, 12.75f, 12.75f, 0.0f};
        log_light.offset = {1.0f, 1.0f, 1.0f, 0.0f};
        log_light.enabled = {1, 1, 1, 0};
        log_light.direction = CLVA_Forward;
        GaussianBlur(queue, reduced_, blurred_, details, log_light, CLVA_ADDRESS_CLAMP, 0.001f, wait, library)
            .process();
    } else {
        // A radius-0 blur would leave the blurred copy as it was made, that is undefined.
        PassKernel(queue, reduced_, blurred_, wait, library).process();
    }

    EdgesDetector::Options edge_options;
    edge_options.pre_blur = 1.0f;
    edge_options.post_blur = 2.0f;
    edge_options.radius = 3.0f;
    edge_options.edge_strength = 4.0f;
    EdgesDetector(queue, edge_options, reduced_, edges_, wait, library).process();

    // Written to a texture of its own rather than over the edge mask it reads.
    mask_pass_->process(reduced_, mask_);
    DilateKernel(queue, mask_, mask_, 1, 1, false, std::string()).process();

    const auto size = static_cast<size_t>(std::ceil(0.5f * details)) + 1;
    SaturationAverage(queue, reduced_, reduced_, size, 1, wait, library).process();

    Kernel::process();
    release();
}

} // namespace celluvia
