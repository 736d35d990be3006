/*
 * Binds the expand group's host parameters to the State's expand options. define_params declares
 * black point, white point, a colour-mode choice and an enable switch, with defaults and bounds
 * taken from the default State. The constructor fetches them by the same names. update_state
 * copies them into the State at the render time, turning the choice index into a mode value.
 */
#include "film_expand_context.hpp"

#include "plugin_globals.hpp"

#include "celluvia/state/tables.hpp"

#include <algorithm>

namespace celluvia::ofx {

FilmExpandContext::FilmExpandContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                     Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    enabled_ = fetch_boolean("expandEnabled");
    black_point_ = fetch_double("blackPoint");
    white_point_ = fetch_double("whitePoint");
    color_mode_ = fetch_choice("colorMode");
}

void FilmExpandContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                      OFX::ContextEnum)
{
    const State& d = default_state();
    OFX::GroupParamDescriptor* group = define_group_param(desc, "blurGroup", "Expand", "Expand", "Expand", "Expand");
    group->setOpen(true);
    // Default, min and max all come from the default State, so the slider's range follows the
    // State's own bounds.
    define_double_param(desc, "blackPoint", "Black Point", "Apply black point correction", page, group,
                        d.expand.blacks.value, d.expand.blacks.min, d.expand.blacks.max, 1.0, true);
    define_double_param(desc, "whitePoint", "White Point", "Apply white point correction", page, group,
                        d.expand.whites.value, d.expand.whites.min, d.expand.whites.max, 1.0, true);
    OFX::ChoiceParamDescriptor* mode =
        define_choice_param(desc, "colorMode", "Color Mode", "Choose Expanding Color Mode", page, group);
    mode->setAnimates(false);
    // Its options never change, and nothing else keeps the mode: a reloaded project keeps it.
    mode->setIsPersistant(true);
    // The options are appended in the order of expand_color_mode_names, and update_state indexes
    // expand_color_mode_values by the option number, so both lists must keep the same order.
    for (const std::string& name : expand_color_mode_names)
        mode->appendOption(name, name);
    define_boolean_param(desc, "expandEnabled", "Enabled", page, group,
                         default_enabled(d.expand.enabled, edition::film_expand), true)
        ->setAnimates(false);
}

State FilmExpandContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    // This stage has nothing of its own to react to, so the base handling decides.
    return pass_through_changed_param(std::move(state), args, name);
}

State FilmExpandContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    read_at(black_point_, t, state.expand.blacks.value);
    read_at(white_point_, t, state.expand.whites.value);
    // A missing enable parameter leaves the incoming switch as it was.
    if (enabled_)
        state.expand.enabled = enabled_->getValueAtTime(t);
    // A host keeps a choice within its options; anything else falls to the nearest mode.
    int option = color_mode_ ? color_mode_->getValue() : 0;
    // For example, with three modes an option of 5 becomes 2 and an option of -1 becomes 0.
    option = std::clamp(option, 0, static_cast<int>(expand_color_mode_values.size()) - 1);
    state.expand.value.mode = expand_color_mode_values[static_cast<size_t>(option)];
    // Set on every render, so the expansion always runs at full strength whatever impact the
    // incoming State held.
    state.expand.value.impact = 1.0f;
    return state;
}

} // namespace celluvia::ofx
