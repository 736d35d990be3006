/*
 * Holds one host handle per film-grain parameter: the constructor fetches them, define_params
 * declares them, and update_state reads them at each render.
 */
#pragma once
// The film-grain stage: its amounts per tone, size, resolution, chroma and switch.

#include "effect_context.hpp"

namespace celluvia::ofx {

class GrainContext : public EffectContext {
public:
    GrainContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State update_state(State state, const OFX::RenderArguments& args) override;
    // Every render draws new grain.
    bool varies_between_renders() const override { return on_at_any_time(enabled_); }

private:
    OFX::DoubleParam* amount_ = nullptr;
    OFX::DoubleParam* resolution_factor_ = nullptr;
    OFX::DoubleParam* size_scale_ = nullptr;
    OFX::DoubleParam* shadows_ = nullptr;
    OFX::DoubleParam* midtones_ = nullptr;
    OFX::DoubleParam* highlights_ = nullptr;
    OFX::DoubleParam* color_amount_ = nullptr;
    // Also consulted by varies_between_renders: while the switch is on at any time, renders are
    // reported as varying.
    OFX::BooleanParam* enabled_ = nullptr;
    OFX::DoubleParam* cluster_size_ = nullptr;
    OFX::BooleanParam* is_clustered_ = nullptr;
};

} // namespace celluvia::ofx
