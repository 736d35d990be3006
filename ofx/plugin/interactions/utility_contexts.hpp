/*
 * Declares two contexts with the same three overrides as the other stages. Their parameter handles
 * start null and are filled only by a constructor that is given an effect.
 */
#pragma once
// The contexts of the utility editions: a per-channel blur and the colour-checker generator.

#include "effect_context.hpp"

namespace celluvia::ofx {

class BlurContext : public EffectContext {
public:
    BlurContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    OFX::BooleanParam* enabled_ = nullptr;
    OFX::BooleanParam* legacy_ = nullptr;
    // When on, a user edit to one radius is copied to the other two.
    OFX::BooleanParam* gang_ = nullptr;
    OFX::DoubleParam* red_ = nullptr;
    OFX::DoubleParam* green_ = nullptr;
    OFX::DoubleParam* blue_ = nullptr;
};

class ColorCheckerContext : public EffectContext {
public:
    ColorCheckerContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    // Its value is an index in the order of color_checker_type_names.
    OFX::ChoiceParam* selector_ = nullptr;
    OFX::BooleanParam* enabled_ = nullptr;
};

} // namespace celluvia::ofx
