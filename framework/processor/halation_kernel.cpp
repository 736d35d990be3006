#include "processor/halation_kernel.hpp"

#include "processor/optical_reduction.hpp"

#include "celluvia/gpu/channels.hpp"
#include "celluvia/gpu/convolution.hpp"
#include "celluvia/gpu/morphology.hpp"

#include <algorithm>
#include <cmath>

namespace celluvia {

namespace {

// The blurs work on exponentially encoded red and green, so that bright values dominate the glow.
ChannelTransform blur_transform(float red_slope, float green_slope, float blue_slope)
{
    ChannelTransform transform;
    transform.type = CLVA_log_linear;
    transform.slope = {red_slope, green_slope, blue_slope, 0.0f};
    transform.offset = {1.0f, 1.0f, 1.0f, 0.0f};
    transform.enabled = {1, 1, 0, 0};
    transform.direction = CLVA_Forward;
    transform.on_input = true;
    transform.on_output = true;
    return transform;
}

constexpr float kBlurAccuracy = 1e-8f;

} // namespace

HalationKernel::HalationKernel(const void* command_queue, const State& state,
                               const std::shared_ptr<TextureHolder>& source,
                               const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                               const std::string& library_path)
    : EffectKernel(command_queue, "kernel_halation_layer", state, source, destination, wait_until_completed,
                   library_path),
      reduction_(std::make_shared<ResampleKernel>(command_queue, source, nullptr, CLVA_Bilinear,
                                                  wait_until_completed, library_path)),
      mask_pass_(std::make_shared<Kernel>(command_queue, "kernel_halation_mask", nullptr, nullptr,
                                          wait_until_completed, library_path)),
      contrast_pass_(std::make_shared<Kernel>(command_queue, "kernel_halation_contrast", nullptr, nullptr,
                                              wait_until_completed, library_path)),
      blend_(std::make_shared<BlendKernel>(command_queue, nullptr, nullptr, nullptr, nullptr, 0.0f, CLVA_Normal,
                                           CLVA_Bicubic, false, std::string()))
{
    // Both passes take the exposure edges after their two textures.
    auto edges = [this](CommandEncoder& encoder) {
        encoder.set(RangedValue::map(state_.halation_options.exposure.low), 2);
        encoder.set(RangedValue::map(state_.halation_options.exposure.high), 3);
        return CommandEncoder::Size{};
    };
    mask_pass_->encode_hook = edges;
    contrast_pass_->encode_hook = edges;
}

HalationKernel::~HalationKernel() = default;

HalationKernel::Derived HalationKernel::derive(const State& state, float reduced_height)
{
    const auto& h = state.halation_options;
    Derived d;
    d.edge_blending = RangedValue::map(h.edge_blending);
    d.widening = RangedValue::map(h.power) + 1.0f;
    d.red_radius = RangedValue::map(h.local_diffusion) * (RangedValue::map(h.edge_blending) / 3.0f + 1.0f)
            * (reduced_height / h.basic_size)
        + RangedValue::map(h.global_diffusion) * 0.7734f * state.frame.render_scale_y;
    d.green_radius = RangedValue::map(h.hue) * d.red_radius;
    // A high edge beyond its range would ask for a negative size.
    d.dilation = std::max(0, static_cast<int>(std::floor((1.0f - RangedValue::map(h.exposure.high)) * 3.0f)) + 4);
    // In the full frame's texels; the local part above already follows the reduction's height.
    d.dilation = static_cast<int>(scaled_steps(static_cast<size_t>(d.dilation), state.frame.render_scale_y));
    d.scattering_amp = 1.0f / (RangedValue::map(h.power) - h.power.out_min + 1.0f);
    return d;
}

float HalationKernel::full_render_texel(const State& state, float height, float reduced_height)
{
    // The full render reduces the frame's full height to the basic size, never enlarging it.
    const float full_height = height / state.frame.render_scale_y;
    const float full_reduced = std::min(state.halation_options.basic_size, full_height);
    return full_reduced > 0.0f ? std::min(reduced_height / full_reduced, 1.0f) : 1.0f;
}

void HalationKernel::release()
{
    resampled_.reset();
    mask_.reset();
    highlights_.reset();
    eroded_.reset();
}

void HalationKernel::process()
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

    prepare_reduced_textures(queue, source->get_desc(), state_.halation_options.basic_size * state_.frame.render_scale_y,
                             {&highlights_, &resampled_, &mask_});
    // The radii follow the height of the reduction that now exists.
    derived_ = derive(state_, static_cast<float>(resampled_->get_height()));
    const Derived& d = derived_;

    // A proxy's reduced texel spans 1 / step of the full render's: a one-texel erosion of the full
    // render is a fraction step of one here, taken as the blend towards the one-texel result.
    const bool proxy = state_.frame.render_scale_y != 1.0f;
    const float step = proxy ? full_render_texel(state_, static_cast<float>(source->get_height()),
                                                 static_cast<float>(resampled_->get_height()))
                             : 1.0f;

    reduction_->process(source, resampled_);
    ErodeKernel(queue, resampled_, highlights_, 1, 1, wait, library).process();
    blend_->set_opacity(proxy ? d.edge_blending * step : d.edge_blending);
    blend_->set_overlay(highlights_);
    blend_->process(resampled_, resampled_);

    mask_pass_->process(source, mask_);
    DilateKernel(queue, mask_, mask_, static_cast<size_t>(d.dilation), 1, wait, library).process();

    GaussianBlur blur(queue, resampled_, highlights_,
                      float4{RangedValue::get(state_.halation_options.local_diffusion), 0.0f, 0.0f, 0.0f},
                      ChannelTransform{}, CLVA_ADDRESS_CLAMP, kBlurAccuracy, wait, library);
    blur.set_transform(blur_transform(6.35f * d.widening, 4.35f * d.widening, 4.0f));
    blur.update_weights(float4{d.red_radius, d.green_radius, 0.0f, 0.0f});
    blur.process(mask_, mask_);

    contrast_pass_->process(resampled_, highlights_);
    if (proxy) {
        // Highlights beyond 1 fill every texel they reach: the layer grows by the reduction's
        // footprint, one texel, which is the full render's only for a fraction step of it.
        eroded_ = TextureHolder::Make(queue, highlights_->get_desc());
        ErodeKernel(queue, highlights_, eroded_, 1, 1, wait, library).process();
        blend_->set_opacity(1.0f - step);
        blend_->set_overlay(eroded_);
        blend_->process(highlights_, highlights_);
    }
    blur.process(highlights_, highlights_);
    blur.set_transform(blur_transform(3.35f, 2.35f, 1.0f));
    blur.update_weights(float4{d.red_radius * d.widening, d.green_radius * d.widening, 0.0f, 0.0f});
    blur.process(highlights_, highlights_);

    ErodeKernel(queue, resampled_, resampled_, 1, 1, wait, library).process();
    // The overlay is the destination itself: each texel reads only its own. The bright rim the
    // reduction leaves outside highlights is one texel wide: a proxy keeps the fraction step of it.
    blend_->set_opacity(proxy ? 1.0f - step * (1.0f - d.edge_blending) : d.edge_blending);
    blend_->set_overlay(resampled_);
    blend_->process(source, resampled_);

    Kernel::process();
    release();
}

void HalationKernel::setup(CommandEncoder& encoder)
{
    const auto& h = state_.halation_options;
    encoder.set(resampled_, 2);
    encoder.set(highlights_, 3);
    encoder.set(mask_, 4);
    encoder.set(h.mask_view.mode, 5);
    encoder.set(RangedValue::map(h.opacity), 6);
    encoder.set(RangedValue::map(h.exposure.threshold), 7);
    encoder.set(RangedValue::map(h.exposure.low), 8);
    encoder.set(RangedValue::map(h.exposure.high), 9);
    encoder.set(RangedValue::map(h.global_diffusion), 10);
    encoder.set(derived_.scattering_amp, 11);
    encoder.set(RangedValue::map(h.blue_compensation), 12);
    encoder.set(RangedValue::map(h.power), 13);
}

} // namespace celluvia
