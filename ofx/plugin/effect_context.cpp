/*
 * Base behaviour shared by every effect context, plus the free helpers the contexts use to
 * describe their parameters. At description time a context calls the define_* functions with its
 * page and group. In an instance it uses the fetch_* methods to find its parameters, then value_at
 * and read_at to copy their values into the State. The base hooks hand the State back unchanged,
 * so a context overrides only the steps it needs. A single file-scope pointer holds the optional
 * extra context maker.
 */
#include "effect_context.hpp"

#include "interaction.hpp"

#include <cmath>

namespace celluvia::ofx {

// effect may be null for a description-time context; every fetch_* method checks for that, so such
// a context fetches nothing instead of dereferencing it.
EffectContext::EffectContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                             Interaction* effect)
    : effect_(effect), edition_mask_(edition_mask), default_on_mask_(default_on_mask), user_(user)
{
}

EffectContext::~EffectContext() = default;

// The base defines no parameters; a context with nothing to show keeps this.
void EffectContext::define_params(OFX::PageParamDescriptor*, OFX::ImageEffectDescriptor&, OFX::ContextEnum) {}

// Unhandled changes return the State exactly as received, so the caller's copy is kept as it is.
State EffectContext::changed_param(State state, const OFX::InstanceChangedArgs&, const std::string&)
{
    return state;
}

// Same pass-through for profile updates: a context with no profile lists leaves the State alone.
State EffectContext::update_profiles(State state, const OFX::InstanceChangedArgs&, const std::string&)
{
    return state;
}

State EffectContext::update_state(State state, const OFX::RenderArguments&) { return state; }

// The reference points at State::default_state() itself, so overrides must return something that
// outlives the call too.
const State& EffectContext::default_state() const { return State::default_state(); }

// A null parameter counts as off. Otherwise the current value is checked first, then every key in
// order, and the first key that is on ends the search. Example: off now, with keys at frame 10
// (off) and frame 20 (on), gives true when the second key is read.
bool EffectContext::on_at_any_time(const OFX::BooleanParam* param)
{
    if (param == nullptr)
        return false;
    try {
        if (param->getValue())
            return true;
        // Key indices run from 0 to keys-1 and are cast to int for getKeyTime; with no keys the
        // loop is skipped and the result is false.
        const unsigned int keys = param->getNumKeys();
        for (unsigned int i = 0; i < keys; ++i)
            if (param->getValueAtTime(param->getKeyTime(static_cast<int>(i))))
                return true;
        return false;
    } catch (...) {
        // Declared varying, a host at worst caches less.
        return true;
    }
}

namespace {

// The check is made after narrowing to float. For example, 1e39 is finite as a double but becomes
// infinity as a float, so it is treated as invalid and the default is used instead.
bool finite_as_float(double v) { return std::isfinite(static_cast<float>(v)); }

} // namespace

double EffectContext::value_at(OFX::DoubleParam* param, double time)
{
    const double v = param->getValueAtTime(time);
    // The default is returned without its own finiteness check, so a parameter's default must be a
    // valid float.
    return finite_as_float(v) ? v : param->getDefault();
}

OfxPointD EffectContext::value_at(OFX::Double2DParam* param, double time)
{
    OfxPointD v = param->getValueAtTime(time);
    // Each component is repaired on its own, and the defaults are read only when at least one
    // component is bad. Example: (NaN, 0.5) becomes (default.x, 0.5).
    if (!finite_as_float(v.x) || !finite_as_float(v.y)) {
        OfxPointD d{0.0, 0.0};
        param->getDefault(d.x, d.y);
        if (!finite_as_float(v.x))
            v.x = d.x;
        if (!finite_as_float(v.y))
            v.y = d.y;
    }
    return v;
}

// A null parameter leaves the State field at whatever value it held before.
void EffectContext::read_at(OFX::DoubleParam* param, double time, float& field)
{
    if (param)
        field = static_cast<float>(value_at(param, time));
}

// Each generated fetch_* returns null if there is no effect or the instance lacks that script
// name, so every caller must test the result before use.
#define CELLUVIA_FETCH(method, type, fetch)                                                                  \
    type* EffectContext::method(const std::string& name) const                                               \
    {                                                                                                        \
        if (effect_ == nullptr || !effect_->paramExists(name))                                               \
            return nullptr;                                                                                  \
        return effect_->fetch(name);                                                                         \
    }

CELLUVIA_FETCH(fetch_double, OFX::DoubleParam, fetchDoubleParam)
CELLUVIA_FETCH(fetch_double_2d, OFX::Double2DParam, fetchDouble2DParam)
CELLUVIA_FETCH(fetch_int, OFX::IntParam, fetchIntParam)
CELLUVIA_FETCH(fetch_boolean, OFX::BooleanParam, fetchBooleanParam)
CELLUVIA_FETCH(fetch_choice, OFX::ChoiceParam, fetchChoiceParam)
CELLUVIA_FETCH(fetch_str_choice, OFX::StrChoiceParam, fetchStrChoiceParam)
CELLUVIA_FETCH(fetch_string, OFX::StringParam, fetchStringParam)
CELLUVIA_FETCH(fetch_push_button, OFX::PushButtonParam, fetchPushButtonParam)
CELLUVIA_FETCH(fetch_group, OFX::GroupParam, fetchGroupParam)

#undef CELLUVIA_FETCH

namespace {
// Null unless set_extra_context_maker was called; null means no extra context is added.
ContextMaker extra_maker = nullptr;
} // namespace

void set_extra_context_maker(ContextMaker maker) { extra_maker = maker; }
ContextMaker extra_context_maker() { return extra_maker; }

// Shared by contexts without handling of their own: the State passes through unchanged.
State pass_through_changed_param(State state, const OFX::InstanceChangedArgs&, const std::string&)
{
    return state;
}

namespace {

// The same text is used for the label, the short label and the long label.
template <class Descriptor>
void set_all_labels(Descriptor* param, const std::string& label)
{
    param->setLabels(label, label, label);
}

} // namespace

OFX::StrChoiceParamDescriptor* define_str_choice_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                      const std::string& label, const std::string& hint,
                                                      OFX::PageParamDescriptor* page,
                                                      OFX::GroupParamDescriptor* parent)
{
    // String choices do not animate and are not persistent, so their selection is not saved with
    // the project; parent and page are attached only when given.
    auto* param = desc.defineStrChoiceParam(name);
    param->setAnimates(false);
    param->setEvaluateOnChange(true);
    set_all_labels(param, label);
    param->setHint(hint);
    if (parent != nullptr)
        param->setParent(*parent);
    param->setIsPersistant(false);
    if (page != nullptr)
        page->addChild(*param);
    return param;
}

OFX::ChoiceParamDescriptor* define_choice_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                const std::string& label, const std::string& hint,
                                                OFX::PageParamDescriptor* page, OFX::GroupParamDescriptor* parent)
{
    // Unlike string choices, integer choices animate. They start at index 0 and are not
    // persistent.
    auto* param = desc.defineChoiceParam(name);
    param->setAnimates(true);
    param->setEvaluateOnChange(true);
    set_all_labels(param, label);
    param->setHint(hint);
    if (parent != nullptr)
        param->setParent(*parent);
    param->setIsPersistant(false);
    param->setDefault(0);
    if (page != nullptr)
        page->addChild(*param);
    return param;
}

OFX::DoubleParamDescriptor* define_double_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                const std::string& label, const std::string& hint,
                                                OFX::PageParamDescriptor* page, OFX::GroupParamDescriptor* parent,
                                                double default_value, double minimum, double maximum,
                                                double increment, bool evaluate_on_change)
{
    // The slider range equals the allowed range, so the user cannot drag past the bounds. The
    // parameter is typed as a scale.
    auto* param = desc.defineDoubleParam(name);
    set_all_labels(param, label);
    param->setHint(hint);
    param->setDefault(default_value);
    param->setRange(minimum, maximum);
    param->setIncrement(increment);
    param->setDisplayRange(minimum, maximum);
    param->setDoubleType(OFX::eDoubleTypeScale);
    param->setEvaluateOnChange(evaluate_on_change);
    if (parent != nullptr)
        param->setParent(*parent);
    if (page != nullptr)
        page->addChild(*param);
    return param;
}

OFX::DoubleParamDescriptor* define_ranged_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                const std::string& label, const std::string& hint,
                                                OFX::PageParamDescriptor* page, OFX::GroupParamDescriptor* parent,
                                                const RangedValue& range)
{
    // Example: a range of value 0.5, min 0, max 1 gives default 0.5, range [0, 1], increment 1,
    // and evaluation on change.
    return define_double_param(desc, name, label, hint, page, parent, range.value, range.min, range.max, 1.0, true);
}

OFX::GroupParamDescriptor* define_group_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                              const std::string& label, const std::string& short_label,
                                              const std::string& long_label, const std::string& hint)
{
    // The group only receives labels and a hint; adding it to a page, and placing children in it,
    // is left to the caller.
    auto* group = desc.defineGroupParam(name);
    group->setHint(hint);
    group->setLabels(label, short_label, long_label);
    return group;
}

OFX::BooleanParamDescriptor* define_boolean_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                  const std::string& label, OFX::PageParamDescriptor* page,
                                                  OFX::GroupParamDescriptor* parent, bool default_value,
                                                  bool evaluate_on_change)
{
    auto* param = desc.defineBooleanParam(name);
    set_all_labels(param, label);
    param->setDefault(default_value);
    param->setEvaluateOnChange(evaluate_on_change);
    if (parent != nullptr)
        param->setParent(*parent);
    if (page != nullptr)
        page->addChild(*param);
    return param;
}

OFX::BooleanParamDescriptor* define_varying_stage_switch(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                         const std::string& label, OFX::PageParamDescriptor* page,
                                                         OFX::GroupParamDescriptor* parent, bool default_value)
{
    // Evaluation on change is forced on; animation is turned off after the boolean is defined.
    // Registering the switch as a clip-preferences slave makes a change to it trigger a new
    // clip-preferences request.
    auto* param = define_boolean_param(desc, name, label, page, parent, default_value, true);
    param->setAnimates(false);
    desc.addClipPreferencesSlaveParam(*param);
    return param;
}

OFX::IntParamDescriptor* define_int_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                          const std::string& label, const std::string& hint,
                                          OFX::PageParamDescriptor* page, OFX::GroupParamDescriptor* parent,
                                          int default_value, int minimum, int maximum, bool evaluate_on_change)
{
    auto* param = desc.defineIntParam(name);
    set_all_labels(param, label);
    param->setHint(hint);
    param->setDefault(default_value);
    param->setRange(minimum, maximum);
    param->setDisplayRange(minimum, maximum);
    param->setEvaluateOnChange(evaluate_on_change);
    if (parent != nullptr)
        param->setParent(*parent);
    if (page != nullptr)
        page->addChild(*param);
    return param;
}

OFX::PushButtonParamDescriptor* define_download_button(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                       OFX::PageParamDescriptor* page,
                                                       OFX::GroupParamDescriptor* parent)
{
    // parent and page are dereferenced without a check, so both must be non-null here, unlike in
    // the other define_* helpers.
    auto* button = desc.definePushButtonParam(name);
    set_all_labels(button, "Download Profiles");
    button->setIsSecret(true);
    button->setParent(*parent);
    page->addChild(*button);
    return button;
}

OFX::IntParamDescriptor* define_selection_hash_param(OFX::ImageEffectDescriptor& desc, const std::string& name,
                                                     const std::string& label, OFX::GroupParamDescriptor* parent)
{
    // Secret and persistent, with default 0, no animation and evaluation on change. It is placed
    // under parent, which must be non-null, but is never added to a page.
    auto* hash = desc.defineIntParam(name);
    set_all_labels(hash, label);
    hash->setDefault(0);
    hash->setAnimates(false);
    hash->setEvaluateOnChange(true);
    hash->setIsSecret(true);
    hash->setIsPersistant(true);
    hash->setParent(*parent);
    return hash;
}

} // namespace celluvia::ofx
