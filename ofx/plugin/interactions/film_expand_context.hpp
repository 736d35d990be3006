#pragma once
// The range expansion after the film stage: black and white points, colour mode and its switch.

#include "effect_context.hpp"

namespace celluvia::ofx {

class FilmExpandContext : public EffectContext {
public:
    FilmExpandContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    OFX::BooleanParam* enabled_ = nullptr;
    OFX::DoubleParam* black_point_ = nullptr;
    OFX::DoubleParam* white_point_ = nullptr;
    OFX::ChoiceParam* color_mode_ = nullptr;
};

} // namespace celluvia::ofx
