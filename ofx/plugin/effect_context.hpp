#pragma once
// The base of the effect contexts: one per effect group, each defining its parameters, fetching
// them in an instance, reacting to their changes and writing their values into the State.

#include "user_container.hpp"

#include "celluvia/state/state.hpp"

#include "ofxsImageEffect.h"

#include <cstdint>
#include <memory>
#include <string>

namespace celluvia::ofx {

class Interaction;

class EffectContext {
public:
    EffectContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);
    virtual ~EffectContext();

    EffectContext(const EffectContext&) = delete;
    EffectContext& operator=(const EffectContext&) = delete;

    virtual void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                               OFX::ContextEnum context);
    virtual State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name);
    virtual State update_profiles(State state, const OFX::InstanceChangedArgs& args, const std::string& name);
    virtual State update_state(State state, const OFX::RenderArguments& args);
    virtual const State& default_state() const;
    // Whether the stage is on and makes each render its own picture (grain, the time curves),
    // with the same parameters and source: the output is then declared frame-varying.
    virtual bool varies_between_renders() const { return false; }

    Interaction* effect() const { return effect_; }
    int32_t edition_mask() const { return edition_mask_; }
    int32_t default_on_mask() const { return default_on_mask_; }
    const UserPtr& user() const { return user_; }

protected:
    // A switch on now or at any of its keys; one the host cannot read counts as on.
    static bool on_at_any_time(const OFX::BooleanParam* param);

    // Default of an effect's "...Enabled" boolean: the default State's flag, or the effect's bit in
    // the default-on mask.
    bool default_enabled(bool state_flag, int32_t bit) const
    {
        return state_flag || (default_on_mask_ & bit) != 0;
    }

    // The parameter's value at that time. A value that is no finite number, or none once narrowed
    // to the State's float, counts as the parameter's default: hosts can hand NaN or infinity from
    // expressions or damaged projects, and one such value would blank the whole frame.
    static double value_at(OFX::DoubleParam* param, double time);
    static OfxPointD value_at(OFX::Double2DParam* param, double time);

    // The parameter's value at that time into a State field, narrowed to float; an absent
    // parameter leaves the field as it is.
    static void read_at(OFX::DoubleParam* param, double time, float& field);
    static void read_at(OFX::DoubleParam* param, double time, RangedValue& field) { read_at(param, time, field.value); }

    // The parameter of that script name when the instance has it, else null. A description-time
    // context fetches nothing.
    OFX::DoubleParam* fetch_double(const std::string& name) const;
    OFX::Double2DParam* fetch_double_2d(const std::string& name) const;
    OFX::IntParam* fetch_int(const std::string& name) const;
    OFX::BooleanParam* fetch_boolean(const std::string& name) const;
    OFX::ChoiceParam* fetch_choice(const std::string& name) const;
    OFX::StrChoiceParam* fetch_str_choice(const std::string& name) const;
    OFX::StringParam* fetch_string(const std::string& name) const;
    OFX::PushButtonParam* fetch_push_button(const std::string& name) const;
    OFX::GroupParam* fetch_group(const std::string& name) const;

private:
    Interaction* effect_;
    int32_t edition_mask_;
    int32_t default_on_mask_;
    UserPtr user_;
};

// Test builds add one context of their own after the fifteen (description and instance); the
// shipped registration never sets it.
using ContextMaker = std::shared_ptr<EffectContext> (*)(int32_t edition_mask, int32_t default_on_mask,
                                                         const UserPtr& user, Interaction* effect);
void set_extra_context_maker(ContextMaker maker);
ContextMaker extra_context_maker();

// changed_param of the contexts that have no handling of their own.
State pass_through_changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name);

// Parameter definitions shared by the contexts. One label text serves as label, short and long label.
OFX::StrChoiceParamDescriptor* define_str_choice_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                      const std::string& label, const std::string& hint,
                                                      OFX::PageParamDescriptor* page,
                                                      OFX::GroupParamDescriptor* parent);
OFX::ChoiceParamDescriptor* define_choice_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                const std::string& label, const std::string& hint,
                                                OFX::PageParamDescriptor* page, OFX::GroupParamDescriptor* parent);
OFX::DoubleParamDescriptor* define_double_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                const std::string& label, const std::string& hint,
                                                OFX::PageParamDescriptor* page, OFX::GroupParamDescriptor* parent,
                                                double default_value, double minimum, double maximum,
                                                double increment, bool evaluate_on_change);
// A double over a State value's range, defaulting to its value: increment 1, evaluated on change.
OFX::DoubleParamDescriptor* define_ranged_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                const std::string& label, const std::string& hint,
                                                OFX::PageParamDescriptor* page, OFX::GroupParamDescriptor* parent,
                                                const RangedValue& range);
// A group of a context: its labels and hint; the group itself is not added to the page.
OFX::GroupParamDescriptor* define_group_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                              const std::string& label, const std::string& short_label,
                                              const std::string& long_label, const std::string& hint);
// A boolean with one label; its parent and page when given.
OFX::BooleanParamDescriptor* define_boolean_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                  const std::string& label, OFX::PageParamDescriptor* page,
                                                  OFX::GroupParamDescriptor* parent, bool default_value,
                                                  bool evaluate_on_change);
// The switch of a stage that draws anew with each render: evaluated on change, not animated, and
// a clip-preferences slave, so that hosts ask again whether the output is frame-varying.
OFX::BooleanParamDescriptor* define_varying_stage_switch(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                         const std::string& label, OFX::PageParamDescriptor* page,
                                                         OFX::GroupParamDescriptor* parent, bool default_value);
OFX::IntParamDescriptor* define_int_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                          const std::string& label, const std::string& hint,
                                          OFX::PageParamDescriptor* page, OFX::GroupParamDescriptor* parent,
                                          int default_value, int minimum, int maximum, bool evaluate_on_change);
// The hidden "Download Profiles" button of a profile list.
OFX::PushButtonParamDescriptor* define_download_button(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                       OFX::PageParamDescriptor* page,
                                                       OFX::GroupParamDescriptor* parent);
// The hidden, persistent hash of a list's selection, which survives project reloads and rebuilds.
OFX::IntParamDescriptor* define_selection_hash_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                     const std::string& label, OFX::GroupParamDescriptor* parent);

} // namespace celluvia::ofx
