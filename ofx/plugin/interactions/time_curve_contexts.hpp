#pragma once
// The projector's motion over time: film breath (exposure, contrast and colour fluctuations) and
// gate weave (the picture moving in the gate). Both only set the strengths of the instance's
// random time curves.

#include "effect_context.hpp"

namespace celluvia::ofx {

class FilmBreathContext : public EffectContext {
public:
    FilmBreathContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;
    // Its curves take a step with every render.
    bool varies_between_renders() const override { return on_at_any_time(enabled_); }

private:
    OFX::BooleanParam* enabled_ = nullptr;
    OFX::IntParam* period_ = nullptr;
    OFX::DoubleParam* exposure_ = nullptr;
    OFX::DoubleParam* contrast_ = nullptr;
    OFX::DoubleParam* color_ = nullptr;
    OFX::DoubleParam* impact_ = nullptr;
};

class GateWeaveContext : public EffectContext {
public:
    GateWeaveContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;
    // Its curves take a step with every render.
    bool varies_between_renders() const override { return on_at_any_time(enabled_); }

private:
    OFX::BooleanParam* enabled_ = nullptr;
    OFX::BooleanParam* keep_size_ = nullptr;
    OFX::IntParam* period_ = nullptr;
    OFX::DoubleParam* offset_ = nullptr;
    OFX::DoubleParam* offset_x_ = nullptr;
    OFX::DoubleParam* offset_y_ = nullptr;
    OFX::DoubleParam* rotate_ = nullptr;
    OFX::DoubleParam* impact_ = nullptr;
};

} // namespace celluvia::ofx
