#pragma once
// One effect instance: its State, the runtime contexts that write it, the random time curves of
// film breath and gate weave, and the render entry.

#include "effect_context.hpp"
#include "user_container.hpp"

#include "celluvia/state/state.hpp"
#include "processor/random_time_curve.hpp"

#include "ofxsImageEffect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace celluvia::processor {
struct UnloadedProfile;
} // namespace celluvia::processor

namespace celluvia::ofx {

// The eight curves: print exposure, tonal contrast, yellow, magenta, cyan (film breath), then
// translate x, translate y and angle (gate weave).
class TimeCurves {
public:
    TimeCurves();
    ~TimeCurves();

    // Advances the curves and writes their values into the state.
    void update(State& state);

    const RandomTimeCurve* curve(size_t index) const { return curves_.at(index).get(); }

private:
    std::array<std::unique_ptr<RandomTimeCurve>, 8> curves_;
    State defaults_;
};

// The State's include flags for an edition mask: each stage is built into the chain exactly when its
// group is part of the edition; film breath brings the print and colour-head stages in, switched off.
State apply_edition(State state, int32_t edition_mask);

class Interaction : public OFX::ImageEffect {
public:
    Interaction(OfxImageEffectHandle handle, const UserPtr& user, int32_t edition_mask, int32_t default_on_mask);
    ~Interaction() override;

    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override;

    // Threads the instance's State through the contexts and the time curves.
    void update_state(const OFX::RenderArguments& args);

    // Companion-program buttons.
    virtual void open_lut_generator(const OFX::InstanceChangedArgs& args);
    virtual void open_stock_courier(const OFX::InstanceChangedArgs& args);

    int32_t edition_mask() const { return edition_mask_; }
    int32_t default_on_mask() const { return default_on_mask_; }
    const UserPtr& user() const { return user_; }
    OFX::Clip* source_clip() const { return source_clip_; }
    OFX::Clip* output_clip() const { return output_clip_; }
    const std::vector<std::shared_ptr<EffectContext>>& contexts() const { return context_list_; }

    // A copy of the State, taken under the instance's lock.
    State state() const;

    // A frame that ran film or print profiles without their tables leaves a persistent message
    // naming them; the first frame that runs without such a gap clears it.
    void report_unloaded_profiles(const std::vector<processor::UnloadedProfile>& unloaded);

protected:
    // Render and parameter changes may come on different host threads; both change the State and
    // the time curves under this lock. Recursive: a context's own parameter edits call back in.
    mutable std::recursive_mutex state_mutex_;
    State state_;

private:
    OFX::Clip* output_clip_ = nullptr;
    OFX::Clip* source_clip_ = nullptr;
    int32_t edition_mask_;
    int32_t default_on_mask_;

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
    std::vector<std::shared_ptr<EffectContext>> context_list_;

    TimeCurves time_curves_;
    UserPtr user_;
    std::mutex profile_message_mutex_;
    std::string profile_message_; // the persistent message shown, empty when none
};

class Plugin : public Interaction {
public:
    // user_problem: the error message about the user container that the first render posts, if any.
    Plugin(OfxImageEffectHandle handle, const UserPtr& user, const std::string& user_problem, int32_t edition_mask,
           int32_t default_on_mask);

    void render(const OFX::RenderArguments& args) override;
    // The output is in the source's premultiplication: a premultiplied source is graded straight
    // and premultiplied again by the result's alpha. It is frame-varying while a stage that draws
    // anew with each render is on.
    void getClipPreferences(OFX::ClipPreferencesSetter& preferences) override;

private:
    const std::string user_problem_;
    std::atomic<bool> user_problem_told_{false};
};

} // namespace celluvia::ofx
