/*
 * Binds the bloom group's host parameters to the State's bloom options. define_params declares the
 * parameters under fixed names, with defaults and ranges taken from the default State. The
 * constructor fetches the same names once per instance, so the two lists must stay in step.
 * update_state reads every value at the render time into the State it is given and returns it.
 * changed_param reacts only to the enable switch, so that the mask-mode checkbox stays greyed out
 * whenever the bloom is off.
 */
#include "bloom_context.hpp"

#include "plugin_globals.hpp"

namespace celluvia::ofx {

BloomContext::BloomContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    // Without an effect there are no parameters to fetch, so every pointer stays null.
    if (effect == nullptr)
        return;
    highlights_ = fetch_double("bloomHighlightsThreshold");
    falloff_ = fetch_double("bloomFalloff");
    impact_ = fetch_double("bloomImpact");
    details_ = fetch_double("bloomDetails");
    diffusion_ = fetch_double("bloomDiffusionDepth");
    amplify_ = fetch_double("bloomAmplifyBrightness");
    save_lights_ = fetch_double("bloomLightsMaskLevel");
    mask_mode_ = fetch_boolean("bloomMaskMode");
    enabled_ = fetch_boolean("bloomCorrectionEnabled");
    saturation_ = fetch_double("bloomSaturation");
    // The mask view is greyed out while the bloom is off.
    if (enabled_ && mask_mode_)
        mask_mode_->setEnabled(enabled_->getValue());
}

void BloomContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc, OFX::ContextEnum)
{
    const State::Bloom& b = default_state().bloom_options;
    OFX::GroupParamDescriptor* group = define_group_param(desc, "bloomGroup", "Bloom", "Bloom", "Bloom", "Bloom");
    // Declares a double from a plain value and explicit bounds, for options that are held as
    // separate numbers rather than as one ranged value.
    auto ranged = [&](const char* name, const char* label, const char* hint, float value, float min, float max) {
        define_double_param(desc, name, label, hint, page, group, value, min, max, 1.0, true);
    };
    // The threshold keeps upper_value, min and max as separate numbers, so it goes through the
    // lambda instead of define_ranged_param.
    const State::Bloom::Thresholds& t = b.bloom.thresholds;
    ranged("bloomHighlightsThreshold", "Highlights", "Apply Highlights Threshold", t.upper_value, t.min, t.max);
    define_ranged_param(desc, "bloomFalloff", "Source Limiter", "Apply Source Limiter Level", page, group, b.falloff);
    define_ranged_param(desc, "bloomDetails", "Details", "Apply Details Filter",
                        page, group, b.edges_mask.details_radius);
    define_ranged_param(desc, "bloomDiffusionDepth", "Diffusion", "Apply Diffusion Depth",
                        page, group, b.bloom.diffusion_amount);
    define_ranged_param(desc, "bloomAmplifyBrightness", "Amplify", "Apply Amplify Emitter Brightness",
                        page, group, b.bloom.brightness_amplify);
    define_ranged_param(desc, "bloomLightsMaskLevel", "Save Lights", "Apply Save Lights Level",
                        page, group, b.lights_mask_level);
    define_ranged_param(desc, "bloomSaturation", "Saturation", "Apply Bloom Saturation Level",
                        page, group, b.saturation);
    define_ranged_param(desc, "bloomImpact", "Impact", "Apply Bloom Impact", page, group, b.impact);
    define_boolean_param(desc, "bloomMaskMode", "Mask Mode", page, group, b.mask_view.mode, true)->setAnimates(false);
    define_boolean_param(desc, "bloomCorrectionEnabled", "Enabled", page, group,
                         default_enabled(b.enabled, edition::bloom), true)
        ->setAnimates(false);
}

State BloomContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    // Every other bloom value is picked up at render time by update_state. Without a mask-mode
    // parameter there is nothing to grey out, so the State passes through unchanged.
    if (mask_mode_ == nullptr || name != "bloomCorrectionEnabled")
        return state;
    // A missing enable parameter counts as off, so the mask view is also greyed out.
    const bool enabled = enabled_ ? enabled_->getValueAtTime(args.time) : false;
    // Written here as well, so the State holds the new switch before the next render reads it.
    state.bloom_options.enabled = enabled;
    mask_mode_->setEnabled(enabled);
    return state;
}

State BloomContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::Bloom& b = state.bloom_options;
    // Read at the frame's time. A missing switch means off, while a missing mask-mode parameter
    // leaves the incoming mode.
    b.enabled = enabled_ ? enabled_->getValueAtTime(t) : false;
    if (mask_mode_)
        b.mask_view.mode = mask_mode_->getValueAtTime(t);
    // Each ranged option is read into its .value member; only the threshold at 203 is a plain
    // number.
    read_at(details_, t, b.edges_mask.details_radius.value);
    read_at(falloff_, t, b.falloff.value);
    read_at(highlights_, t, b.bloom.thresholds.upper_value);
    read_at(amplify_, t, b.bloom.brightness_amplify.value);
    read_at(diffusion_, t, b.bloom.diffusion_amount.value);
    read_at(save_lights_, t, b.lights_mask_level.value);
    read_at(saturation_, t, b.saturation.value);
    read_at(impact_, t, b.impact.value);
    return state;
}

} // namespace celluvia::ofx
