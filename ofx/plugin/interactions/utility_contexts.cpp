/*
 * Blur and colour-checker contexts. Each constructor fetches its handles only when it is given an
 * effect. define_params declares the host parameters. update_state copies their values into the
 * State for each render. The blur's changed_param is the one place that writes parameters back:
 * when gang is on, it keeps the three radii equal. The colour checker fills its choice list from
 * color_checker_type_names.
 */
#include "utility_contexts.hpp"

#include "plugin_globals.hpp"

#include "celluvia/state/tables.hpp"

namespace celluvia::ofx {

// ---------------------------------------------------------------- blur

BlurContext::BlurContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    // Without an effect every handle stays null. update_state then leaves the blur fields as the
    // incoming State had them.
    if (effect == nullptr)
        return;
    enabled_ = fetch_boolean("blurEnabled");
    legacy_ = fetch_boolean("blurLegacy");
    gang_ = fetch_boolean("blurGang");
    red_ = fetch_double("blurRRadius");
    green_ = fetch_double("blurGRadius");
    blue_ = fetch_double("blurBRadius");
}

void BlurContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc, OFX::ContextEnum)
{
    const State::Blur& b = default_state().blur_options;
    // The film expand context names its group the same: one group, labelled by this later definition.
    OFX::GroupParamDescriptor* group = define_group_param(desc, "blurGroup", "Blur", "Blur", "Blur", "Blur");
    // The group is shown expanded when the panel opens.
    group->setOpen(true);
    define_ranged_param(desc, "blurRRadius", "Red Radius", "Apply Blur Red Channel", page, group, b.red_radius);
    define_ranged_param(desc, "blurGRadius", "Green Radius", "Apply Blur Green Channel", page, group, b.green_radius);
    define_ranged_param(desc, "blurBRadius", "Blue Radius", "Apply Blur Blue Channel", page, group, b.blue_radius);
    define_boolean_param(desc, "blurGang", "Gang", page, group, b.gang, true)->setAnimates(false);
    // This is an equality test, not a bit test. The blur starts on only when the default-on mask
    // is exactly edition::blur, so a mask with any other bit set as well leaves the default at
    // b.enabled.
    define_boolean_param(desc, "blurEnabled", "Enabled", page, group,
                         b.enabled || default_on_mask() == edition::blur, true)
        ->setAnimates(false);
    define_boolean_param(desc, "blurLegacy", "Legacy", page, group, b.legacy, true)->setAnimates(false);
}

State BlurContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    // Only user edits are handled, and only with gang on and all four handles present. The
    // plug-in's own setValue calls below arrive with a different reason, so they do not re-enter
    // this code.
    if (args.reason != OFX::eChangeUserEdit || !gang_ || !red_ || !green_ || !blue_ || !gang_->getValue())
        return state;
    const double r = red_->getValueAtTime(args.time);
    const double g = green_->getValueAtTime(args.time);
    const double b = blue_->getValueAtTime(args.time);
    // A NaN counts as different.
    if (r == g && g == b && r == b)
        return state;
    // The edited channel's value is copied to the other two. For example, editing red to 2.0 while
    // green and blue are 1.0 sets both to 2.0. An edit to any other parameter changes nothing.
    if (name == "blurRRadius") {
        green_->setValue(r);
        blue_->setValue(r);
    } else if (name == "blurGRadius") {
        red_->setValue(g);
        blue_->setValue(g);
    } else if (name == "blurBRadius") {
        red_->setValue(b);
        green_->setValue(b);
    }
    return state;
}

State BlurContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::Blur& b = state.blur_options;
    // Each field keeps its incoming value when its handle is missing.
    if (gang_)
        b.gang = gang_->getValue();
    if (enabled_)
        b.enabled = enabled_->getValue();
    if (legacy_)
        b.legacy = legacy_->getValue();
    read_at(red_, t, b.red_radius);
    read_at(green_, t, b.green_radius);
    read_at(blue_, t, b.blue_radius);
    return state;
}

// ---------------------------------------------------------------- colour checker

ColorCheckerContext::ColorCheckerContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                         Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    if (effect == nullptr)
        return;
    selector_ = fetch_choice("cc_Selector");
    enabled_ = fetch_boolean("cc_Enabled");
}

void ColorCheckerContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                        OFX::ContextEnum)
{
    OFX::GroupParamDescriptor* group = define_group_param(desc, "cc_Group", "Color Checker Generator",
                                                          "Color Checker Generator", "Color Checker Generator",
                                                          "Color Checker Group");
    group->setOpen(true);
    OFX::ChoiceParamDescriptor* selector = define_choice_param(desc, "cc_Selector", "CC Type", "CC Type", page, group);
    // The options follow the table's order, so the stored index is a position in
    // color_checker_type_names.
    for (const std::string& name : color_checker_type_names)
        selector->appendOption(name, name);
    selector->setEvaluateOnChange(true);
    selector->setAnimates(false);
    OFX::BooleanParamDescriptor* enabled =
        define_boolean_param(desc, "cc_Enabled", "Enabled", page, group, false, true);
    enabled->setDefault(default_state().color_checker_options.enabled);
    enabled->setAnimates(false);
}

State ColorCheckerContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    return pass_through_changed_param(std::move(state), args, name);
}

State ColorCheckerContext::update_state(State state, const OFX::RenderArguments& args)
{
    // Unlike enabled, the type falls back to 0 rather than keeping the incoming value when the
    // handle is missing.
    state.color_checker_options.type = selector_ ? selector_->getValueAtTime(args.time) : 0;
    if (enabled_)
        state.color_checker_options.enabled = enabled_->getValue();
    return state;
}

} // namespace celluvia::ofx
