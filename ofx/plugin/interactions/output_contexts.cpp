/*
 * Holds three small stage contexts: the false-colour check, the global output impact and the LUT
 * export settings. Each fetches its handles only when given an effect instance, and each method
 * checks for a null handle before use. The false-colour switch and the export settings are written
 * into State both on parameter change and at render. The output impact is read only at render, and
 * its changes are passed through unchanged.
 */
#include "output_contexts.hpp"

#include "plugin_globals.hpp"

#include "celluvia/state/tables.hpp"

#include <algorithm>

namespace celluvia::ofx {

// ---------------------------------------------------------------- false colour

FalseColorContext::FalseColorContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                     Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    if (effect != nullptr)
        enabled_ = fetch_boolean("falseColorEnabled");
}

void FalseColorContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                      OFX::ContextEnum)
{
    OFX::GroupParamDescriptor* group =
        define_group_param(desc, "falseColorGroup", "False Color", "False Color", "False Color", "False Color Group");
    // The group starts open only when the default-on mask is exactly the false-colour flag.
    group->setOpen(default_on_mask() == edition::false_color);
    OFX::BooleanParamDescriptor* enabled =
        define_boolean_param(desc, "falseColorEnabled", "IRE, 16 zones", page, group, false, true);
    enabled->setLabels("IRE, 16 zones", "Check False Colors", "Check False Colors");
    enabled->setAnimates(false);
}

State FalseColorContext::changed_param(State state, const OFX::InstanceChangedArgs&, const std::string&)
{
    // Every parameter change that reaches this context re-reads the switch with getValue, since
    // the switch does not animate.
    if (enabled_)
        state.output.false_colors.enabled = enabled_->getValue();
    return state;
}

State FalseColorContext::update_state(State state, const OFX::RenderArguments&)
{
    if (enabled_)
        state.output.false_colors.enabled = enabled_->getValue();
    return state;
}

// ---------------------------------------------------------------- output

OutputContext::OutputContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    if (effect != nullptr)
        impact_ = fetch_double("outputImpact");
}

void OutputContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc, OFX::ContextEnum)
{
    OFX::GroupParamDescriptor* group =
        define_group_param(desc, "outputGroup", "Output", "Output", "Output", "Output Group");
    group->setOpen(false);
    define_ranged_param(desc, "outputImpact", "Total Impact", "Apply global film impact correction", page, group,
                        default_state().output.opacity);
}

State OutputContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    return pass_through_changed_param(std::move(state), args, name);
}

State OutputContext::update_state(State state, const OFX::RenderArguments& args)
{
    RangedValue& opacity = state.output.opacity;
    // Without the impact parameter, the opacity takes the max of its range.
    opacity.value = impact_ ? static_cast<float>(value_at(impact_, args.time)) : opacity.max;
    return state;
}

// ---------------------------------------------------------------- LUT export

ExportContext::ExportContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    if (effect == nullptr)
        return;
    export_button_ = fetch_push_button("exportButton");
    size_selector_ = fetch_choice("sizeSelector");
    disable_input_transform_ = fetch_boolean("exportDisableInputTransform");
}

void ExportContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc, OFX::ContextEnum)
{
    OFX::GroupParamDescriptor* group = define_group_param(desc, "exportGroup", "LUT Generator", "LUT Generator",
                                                          "LUT Generator", "LUT Generator Group");
    group->setOpen(false);
    // The checkbox is the inverse of the camera-profile flag: it defaults to on when the default
    // State leaves the camera profile out.
    define_boolean_param(desc, "exportDisableInputTransform", "Disable Input Transform", page, group,
                         !default_state().export_options.enabled.camera_profile, false)
        ->setAnimates(false);
    OFX::ChoiceParamDescriptor* size = define_choice_param(desc, "sizeSelector", "LUT Size", "LUT Size", page, group);
    // Options follow the order of lut_size_names, and write_settings maps the chosen index through
    // lut_size_values, so the two tables must line up.
    for (const std::string& name : lut_size_names)
        size->appendOption(name, name);
    // Changing the size does not trigger a re-render.
    size->setEvaluateOnChange(false);
    size->setAnimates(false);
    OFX::PushButtonParamDescriptor* button = desc.definePushButtonParam("exportButton");
    button->setLabels("Export LUT", "Export LUT", "Export LUT");
    button->setHint("LUT includes all currently enabled plugin settings (except Grain, Bloom, Halation and Vignette "
                    "effects).");
    button->setParent(*group);
    page->addChild(*button);
}

State ExportContext::write_settings(State state, double time) const
{
    // The index is clamped into lut_size_values: with 4 sizes, an index of 7 uses entry 3, and a
    // missing selector uses entry 0.
    int index = size_selector_ ? size_selector_->getValueAtTime(time) : 0;
    index = std::clamp(index, 0, static_cast<int>(lut_size_values.size()) - 1);
    state.export_options.options.resolution = lut_size_values[static_cast<size_t>(index)];
    // Read with getValue, not at a time, since the switch does not animate.
    if (disable_input_transform_)
        state.export_options.enabled.camera_profile = !disable_input_transform_->getValue();
    return state;
}

// The settings do not re-render, and the export reads the instance's State: they are written as
// soon as they change.
State ExportContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    // Other parameters leave the export settings unchanged.
    if (name == "sizeSelector" || name == "exportDisableInputTransform")
        return write_settings(std::move(state), args.time);
    return state;
}

State ExportContext::update_state(State state, const OFX::RenderArguments& args)
{
    // Written at render as well, so the settings reach State even when no change event has run.
    return write_settings(std::move(state), args.time);
}

} // namespace celluvia::ofx
