/*
 * Two classes, all derived from EffectContext, each with the same three overrides: define_params
 * declares the stage's host parameters, changed_param reacts to an edit and hands back the State,
 * and update_state copies parameter values into the State for a render. Each class keeps only raw
 * handles to its host parameters. These start null, so an instance with a handle that was never
 * fetched still holds a null pointer. ExportContext is the only one with a private helper, and it
 * has more than one handle.
 */
#pragma once
// The contexts that close the chain: the false-colour view, the output impact and the LUT export.

#include "effect_context.hpp"

namespace celluvia::ofx {

class FalseColorContext : public EffectContext {
public:
    FalseColorContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    // Null until fetched from an instance.
    OFX::BooleanParam* enabled_ = nullptr;
};

class OutputContext : public EffectContext {
public:
    OutputContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    // Null until fetched from an instance.
    OFX::DoubleParam* impact_ = nullptr;
};

class ExportContext : public EffectContext {
public:
    ExportContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    // The export settings into the State; the size at that time.
    State write_settings(State state, double time) const;

    // The three export handles start null like the others. Code that reads them must allow for a
    // pointer that was never fetched.
    OFX::PushButtonParam* export_button_ = nullptr;
    OFX::ChoiceParam* size_selector_ = nullptr;
    OFX::BooleanParam* disable_input_transform_ = nullptr;
};

} // namespace celluvia::ofx
