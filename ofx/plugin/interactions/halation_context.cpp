/*
 * Declares the halation parameters, keeps the two exposure thresholds in order as the user edits
 * them, and copies every parameter into the halation options of State at render. The constructor
 * fetches handles only when there is an effect instance; otherwise every handle stays null, and
 * the methods check for that. When the edition hides the defringe, the parameter is still declared
 * but made secret and never fetched. The Mask Mode switch is greyed out while halation is off,
 * both at construction and on each change of the switch.
 */
#include "halation_context.hpp"

#include "plugin_globals.hpp"

namespace celluvia::ofx {

HalationContext::HalationContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                 Interaction* effect, bool hide_defringe)
    : EffectContext(edition_mask, default_on_mask, user, effect), hide_defringe_(hide_defringe)
{
    // Without an instance there are no parameters to fetch, so all handles stay null.
    if (effect == nullptr)
        return;
    threshold_low_ = fetch_double("halationExposureThresholdLow");
    threshold_high_ = fetch_double("halationExposureThresholdHigh");
    diffusion_ = fetch_double("halationDiffusion");
    power_ = fetch_double("halationPower");
    hue_ = fetch_double("halationHue");
    edge_blending_ = fetch_double("halationEdgeBlending");
    save_lights_ = fetch_double("halationSaveLights");
    opacity_ = fetch_double("halationOpacity");
    // defringe_ stays null when the edition hides it.
    if (!hide_defringe_)
        defringe_ = fetch_double("halationDefringe");
    mask_mode_ = fetch_boolean("halationMaskMode");
    enabled_ = fetch_boolean("halationEnabled");
    // The mask view means nothing while the halation is off; greyed out here and on change, never
    // from a render.
    if (mask_mode_ && enabled_)
        mask_mode_->setEnabled(enabled_->getValue());
}

void HalationContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                    OFX::ContextEnum)
{
    const State::Halation& h = default_state().halation_options;
    OFX::GroupParamDescriptor* group = define_group_param(desc, "halationGroup", "Halation", "Halation",
                                                          "Processing Halation From Red Wave Components", "Halation");
    define_ranged_param(desc, "halationExposureThresholdLow", "Source Limiter", "Set Source Brightness Limiter",
                        page, group, h.exposure.low);
    define_ranged_param(desc, "halationExposureThresholdHigh", "Background Gain", "Set Background Gain Level",
                        page, group, h.exposure.high);
    define_ranged_param(desc, "halationEdgeBlending", "Smoothness", "Set Halation Smoothness",
                        page, group, h.edge_blending);
    define_ranged_param(desc, "halationDiffusion", "Local Diffusion", "Apply Local Halation Diffusion",
                        page, group, h.local_diffusion);
    define_ranged_param(desc, "halationSaveLights", "Global Diffusion", "Apply Global Halation and Scattering",
                        page, group, h.global_diffusion);
    define_ranged_param(desc, "halationPower", "Amplify", "Apply Halation Amplify", page, group, h.power);
    define_ranged_param(desc, "halationHue", "Hue", "Apply Halation Hue", page, group, h.hue);
    OFX::DoubleParamDescriptor* defringe =
        define_ranged_param(desc, "halationDefringe", "Blue Comp.", "Set Blue Compensation under Halation", page, group,
                            h.blue_compensation);
    if (hide_defringe_)
        defringe->setIsSecret(true);
    define_ranged_param(desc, "halationOpacity", "Impact", "Apply Halation Impact", page, group, h.opacity);
    // Mask Mode and Enabled do not animate, so one value holds across the whole clip.
    define_boolean_param(desc, "halationMaskMode", "Mask Mode", page, group, h.mask_view.mode, true)
        ->setAnimates(false);
    define_boolean_param(desc, "halationEnabled", "Enabled", page, group,
                         default_enabled(h.enabled, edition::halation), true)
        ->setAnimates(false);
}

State HalationContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    // Enables or greys out Mask Mode whenever the switch changes, matching what the constructor
    // does at load.
    if (name == "halationEnabled" && mask_mode_ && enabled_)
        mask_mode_->setEnabled(enabled_->getValueAtTime(args.time));
    // The ordering below needs both thresholds; if either is missing, the state passes through
    // unchanged.
    if (!threshold_low_ || !threshold_high_)
        return state;
    // The threshold the user moved wins; the other follows.
    const double low = threshold_low_->getValueAtTime(args.time);
    const double high = threshold_high_->getValueAtTime(args.time);
    // Example: raising Low to 0.8 while High is 0.5 sets High to 0.8, and lowering High to 0.3
    // while Low is 0.5 sets Low to 0.3. A crossing caused by any other parameter is not corrected.
    if (low > high) {
        if (name == "halationExposureThresholdHigh")
            threshold_low_->setValue(high);
        else if (name == "halationExposureThresholdLow")
            threshold_high_->setValue(low);
    }
    // The state is returned as received; the corrected threshold reaches State at the next
    // update_state.
    return state;
}

State HalationContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::Halation& h = state.halation_options;
    // Missing switches read as off, while the sliders below go through read_at.
    h.mask_view.mode = mask_mode_ ? mask_mode_->getValueAtTime(t) : false;
    h.enabled = enabled_ ? enabled_->getValueAtTime(t) : false;
    read_at(threshold_low_, t, h.exposure.low);
    read_at(threshold_high_, t, h.exposure.high);
    read_at(diffusion_, t, h.local_diffusion);
    read_at(edge_blending_, t, h.edge_blending);
    read_at(power_, t, h.power);
    read_at(hue_, t, h.hue);
    read_at(save_lights_, t, h.global_diffusion);
    read_at(defringe_, t, h.blue_compensation);
    read_at(opacity_, t, h.opacity);
    return state;
}

} // namespace celluvia::ofx
