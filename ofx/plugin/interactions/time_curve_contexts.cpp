/*
 * Film breath and gate weave follow the same pattern. Each constructor fetches its parameter
 * handles by name, but only when it is given an effect. define_params declares the matching host
 * parameters, with defaults taken from default_state(). changed_param hands every edit to the
 * shared pass-through. update_state reads the handles at the render time into the State. The names
 * used in a constructor must match the names in define_params exactly, or the fetch finds nothing
 * to bind.
 */
#include "time_curve_contexts.hpp"

#include "plugin_globals.hpp"

namespace celluvia::ofx {

FilmBreathContext::FilmBreathContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                     Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    // A null effect means the context only describes parameters. Every handle then stays null, and
    // update_state turns the stage off.
    if (effect == nullptr)
        return;
    enabled_ = fetch_boolean("filmBreathEnabled");
    period_ = fetch_int("filmBreathPeriod");
    exposure_ = fetch_double("filmBreathExposure");
    contrast_ = fetch_double("filmBreathContrast");
    color_ = fetch_double("filmBreathColor");
    impact_ = fetch_double("filmBreathImpact");
}

void FilmBreathContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                      OFX::ContextEnum)
{
    const State::FilmBreath& b = default_state().film_breath;
    OFX::GroupParamDescriptor* group =
        define_group_param(desc, "filmBreath", "Film Breath", "Film Breath", "Film Breath", "Film Breath");
    // The period is bounded to 1 to 120 frames and defaults to the default state's period.
    define_int_param(desc, "filmBreathPeriod", "Period", "Breath Duration In Frames", page, group, b.period, 1, 120,
                     true);
    define_ranged_param(desc, "filmBreathExposure", "Exposure", "Exposure Breath", page, group, b.exposure.impact);
    define_ranged_param(desc, "filmBreathContrast", "Tonal Contrast", "Tonal Contrast Breath",
                        page, group, b.contrast.impact);
    define_ranged_param(desc, "filmBreathColor", "Color", "Color Breath", page, group, b.color.impact);
    define_ranged_param(desc, "filmBreathImpact", "Impact", "Total Impact Breath", page, group, b.impact);
    // The enable switch takes its default from default_enabled, which is given the stage's edition
    // bit.
    define_varying_stage_switch(desc, "filmBreathEnabled", "Enabled", page, group,
                                default_enabled(b.enabled, edition::film_breath));
}

// No film-breath parameter needs a reaction of its own.
State FilmBreathContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    return pass_through_changed_param(std::move(state), args, name);
}

State FilmBreathContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::FilmBreath& b = state.film_breath;
    // A missing enable handle switches the stage off rather than keeping the incoming value.
    b.enabled = enabled_ ? enabled_->getValue() : false;
    // The period is read at the render time, so an animated period follows the frame. A missing
    // handle keeps the incoming period.
    if (period_)
        b.period = period_->getValueAtTime(t);
    read_at(exposure_, t, b.exposure.impact);
    read_at(contrast_, t, b.contrast.impact);
    read_at(color_, t, b.color.impact);
    read_at(impact_, t, b.impact);
    return state;
}

GateWeaveContext::GateWeaveContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                   Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    if (effect == nullptr)
        return;
    enabled_ = fetch_boolean("gateWeaveEnabled");
    keep_size_ = fetch_boolean("gateWeaveKeepSize");
    period_ = fetch_int("gateWeavePeriod");
    offset_ = fetch_double("gateWeaveOffset");
    offset_x_ = fetch_double("gateWeaveOffset_x");
    offset_y_ = fetch_double("gateWeaveOffset_y");
    rotate_ = fetch_double("gateWeaveRotate");
    impact_ = fetch_double("gateWeaveImpact");
}

void GateWeaveContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                     OFX::ContextEnum)
{
    const State::GateWeave& g = default_state().gate_weave;
    OFX::GroupParamDescriptor* group =
        define_group_param(desc, "gateWeave", "Gate Weave", "Gate Weave", "Gate Weave", "Gate Weave");
    define_int_param(desc, "gateWeavePeriod", "Period", "Gate Weave Duration In Frames", page, group, g.period, 1, 120,
                     true);
    // The single translation of older projects; hidden, and read only where the axes are missing.
    define_ranged_param(desc, "gateWeaveOffset", "Translation", "Translation Gate Weave Impact",
                        page, group, g.translate_curve_x.impact)
        ->setIsSecret(true);
    // Both axes start from the default state's per-axis impact, as the hidden single translation
    // does for X.
    define_ranged_param(desc, "gateWeaveOffset_x", "Translation X", "Horizontal translation Gate Weave Impact",
                        page, group, g.translate_curve_x.impact);
    define_ranged_param(desc, "gateWeaveOffset_y", "Translation Y", "Vertical translation Gate Weave Impact",
                        page, group, g.translate_curve_y.impact);
    define_ranged_param(desc, "gateWeaveRotate", "Rotation", "Rotation Gate Weave Impact",
                        page, group, g.rotate.impact);
    define_ranged_param(desc, "gateWeaveImpact", "Impact", "Total Impact Gate Weave", page, group, g.impact);
    OFX::BooleanParamDescriptor* keep =
        define_boolean_param(desc, "gateWeaveKeepSize", "Auto Zoom", page, group, g.auto_zoom, true);
    // The switch is labelled by what it does to the frame: it zooms and keeps the source size.
    keep->setLabels("Auto Zoom", "Zoom and Keep Source Size", "Zoom and Keep Source Size");
    // It holds one value for the whole clip, not a keyframed one.
    keep->setAnimates(false);
    define_varying_stage_switch(desc, "gateWeaveEnabled", "Enabled", page, group,
                                default_enabled(g.enabled, edition::gate_weave));
}

// Gate weave has no parameter that needs its own reaction.
State GateWeaveContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    return pass_through_changed_param(std::move(state), args, name);
}

State GateWeaveContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::GateWeave& g = state.gate_weave;
    // Missing handles here turn both the stage and auto zoom off.
    g.enabled = enabled_ ? enabled_->getValue() : false;
    g.auto_zoom = keep_size_ ? keep_size_->getValue() : false;
    if (period_)
        g.period = period_->getValueAtTime(t);
    // The order matters. The legacy single translation is written to both axes first, and the
    // per-axis parameters then overwrite it wherever they exist. For example, with a legacy value
    // of 0.4, X at 0.1 and no Y handle, the result is X 0.1 and Y 0.4.
    read_at(offset_, t, g.translate_curve_x.impact);
    read_at(offset_, t, g.translate_curve_y.impact);
    read_at(offset_x_, t, g.translate_curve_x.impact);
    read_at(offset_y_, t, g.translate_curve_y.impact);
    read_at(rotate_, t, g.rotate.impact);
    read_at(impact_, t, g.impact);
    return state;
}

} // namespace celluvia::ofx
