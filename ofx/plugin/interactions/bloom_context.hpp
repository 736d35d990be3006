/*
 * Declares the bloom stage's EffectContext. It holds pointers to the bloom group's host
 * parameters, which stay null until the constructor fetches them for an instance with an effect.
 */
#pragma once
// The bloom stage: the glow that spreads from the bright parts of the frame.

#include "effect_context.hpp"

namespace celluvia::ofx {

class BloomContext : public EffectContext {
public:
    BloomContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    OFX::DoubleParam* highlights_ = nullptr;
    OFX::DoubleParam* falloff_ = nullptr;
    OFX::DoubleParam* details_ = nullptr;
    OFX::DoubleParam* diffusion_ = nullptr;
    OFX::DoubleParam* amplify_ = nullptr;
    OFX::DoubleParam* save_lights_ = nullptr;
    OFX::DoubleParam* saturation_ = nullptr;
    OFX::DoubleParam* impact_ = nullptr;
    // Greyed out by the constructor and by changed_param whenever the enable switch reads off.
    OFX::BooleanParam* mask_mode_ = nullptr;
    OFX::BooleanParam* enabled_ = nullptr;
};

} // namespace celluvia::ofx
