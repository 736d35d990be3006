#pragma once
// The one image effect of the library: its factory answers load, describe and create-instance.

#include "effect_context.hpp"
#include "user_container.hpp"

#include "ofxsImageEffect.h"

#include <cstdint>
#include <memory>
#include <string>

namespace celluvia::ofx {

#if defined(CELLUVIA_GPU_CUDA)
namespace CelluviaTavoCuda_x86_64::v5 {
#else
namespace CelluviaTavoOpenCL_x86_64::v5 {
#endif

class Factory : public OFX::PluginFactoryHelper<Factory> {
public:
    Factory(const std::string& identifier, const std::string& label, const std::string& description,
            int32_t edition_mask, int32_t default_on_mask);

    void load() override;
    void unload() override;
    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;

    int32_t edition_mask() const { return edition_mask_; }
    int32_t default_on_mask() const { return default_on_mask_; }

private:
    std::string identifier_;
    std::string label_;
    std::string description_;
    int32_t edition_mask_;
    int32_t default_on_mask_;
    UserPtr user_;
    std::string user_problem_; // what each instance tells at its first render; empty when the container is fine

    std::shared_ptr<EffectContext> input_;
    std::shared_ptr<EffectContext> film_profile_;
    std::shared_ptr<EffectContext> film_expand_;
    std::shared_ptr<EffectContext> film_print_;
    std::shared_ptr<EffectContext> false_color_;
    std::shared_ptr<EffectContext> grain_;
    std::shared_ptr<EffectContext> halation_;
    std::shared_ptr<EffectContext> bloom_;
    std::shared_ptr<EffectContext> vignette_;
    std::shared_ptr<EffectContext> film_breath_;
    std::shared_ptr<EffectContext> gate_weave_;
    std::shared_ptr<EffectContext> export_;
    std::shared_ptr<EffectContext> output_;
    std::shared_ptr<EffectContext> blur_;
    std::shared_ptr<EffectContext> color_checker_;
    std::shared_ptr<EffectContext> extra_;
};

} // namespace CelluviaTavo..._x86_64::v5

#if defined(CELLUVIA_GPU_CUDA)
using CelluviaTavoCuda_x86_64::v5::Factory;
#else
using CelluviaTavoOpenCL_x86_64::v5::Factory;
#endif

} // namespace celluvia::ofx
