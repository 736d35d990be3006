#pragma once
// The halation stage: the red glow around highlights, with its thresholds kept in order.

#include "effect_context.hpp"

namespace celluvia::ofx {

class HalationContext : public EffectContext {
public:
    // `hide_defringe`: the edition has no halation defringe; its parameter is hidden and not read.
    HalationContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect,
                    bool hide_defringe);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    bool hide_defringe_;
    OFX::DoubleParam* threshold_low_ = nullptr;
    OFX::DoubleParam* threshold_high_ = nullptr;
    OFX::DoubleParam* diffusion_ = nullptr;
    OFX::DoubleParam* power_ = nullptr;
    OFX::DoubleParam* hue_ = nullptr;
    OFX::DoubleParam* edge_blending_ = nullptr;
    OFX::DoubleParam* save_lights_ = nullptr;
    OFX::DoubleParam* opacity_ = nullptr;
    OFX::DoubleParam* defringe_ = nullptr;
    OFX::BooleanParam* mask_mode_ = nullptr;
    OFX::BooleanParam* enabled_ = nullptr;
};

} // namespace celluvia::ofx
