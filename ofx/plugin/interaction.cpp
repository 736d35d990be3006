/*
 * Builds and updates the per-instance State of the effect. An Interaction makes one runtime
 * context for each feature in its edition mask, marks the included stages with apply_edition, then
 * on each update runs every context over the shared State under one mutex, letting TimeCurves
 * perturb the result last. Parameter changes go through the same contexts, and the profile buttons
 * refresh profiles before the usual change handling.
 */
#include "interaction.hpp"

#include "plugin_globals.hpp"

#include "interactions/bloom_context.hpp"
#include "interactions/film_expand_context.hpp"
#include "interactions/film_print_context.hpp"
#include "interactions/film_profile_context.hpp"
#include "interactions/grain_context.hpp"
#include "interactions/halation_context.hpp"
#include "interactions/input_context.hpp"
#include "interactions/output_contexts.hpp"
#include "interactions/time_curve_contexts.hpp"
#include "interactions/utility_contexts.hpp"
#include "interactions/vignette_context.hpp"

#include <algorithm>
#include <cmath>

namespace celluvia::ofx {

// ---------------------------------------------------------------- time curves

TimeCurves::TimeCurves() = default;
TimeCurves::~TimeCurves() = default;

// Curve i takes range i: print exposure, print contrast, three colour-head curves, then gate-weave
// x, y and rotation. Existing curves keep their sequence and only get the new range; missing ones
// are made with a start of 0.
void TimeCurves::update(State& s)
{
    const auto& breath = s.film_breath;
    const auto& weave = s.gate_weave;
    const float e = RangedValue::map(breath.exposure.impact);
    const float c = RangedValue::map(breath.contrast.impact);
    const float k = RangedValue::map(breath.color.impact);
    const float x = RangedValue::map(weave.translate_curve_x.impact);
    const float y = RangedValue::map(weave.translate_curve_y.impact);
    const float r = RangedValue::map(weave.rotate.impact);

    struct Range {
        float strength;
        int step;
        int repeats;
    };
    // The three colour-head curves share the colour strength k but stay separate curves, so
    // yellow, magenta and cyan drift apart.
    const Range ranges[8] = {
        {e, breath.period, breath.length}, {c, breath.period, breath.length}, {k, breath.period, breath.length},
        {k, breath.period, breath.length}, {k, breath.period, breath.length}, {x, weave.period, weave.length},
        {y, weave.period, weave.length},   {r, weave.period, weave.length},
    };
    for (size_t i = 0; i < curves_.size(); ++i) {
        const Range& range = ranges[i];
        if (curves_[i])
            curves_[i]->set_range(-range.strength, range.strength, range.step, range.repeats);
        else
            curves_[i] = std::make_unique<RandomTimeCurve>(-range.strength, range.strength, 0.0f, range.step,
                                                           range.repeats);
    }

    // A disabled effect gets weight 0. The weave weight also scales with output opacity: if both
    // map to 0.5, a is 0.25.
    const float w = breath.enabled ? RangedValue::map(breath.impact) : 0.0f;
    const float a = weave.enabled ? RangedValue::map(weave.impact) * RangedValue::map(s.output.opacity) : 0.0f;

    auto& print = s.print_options;
    // Enabled print stage: breath adds to the user's values. Print off but breath on: the curve
    // value replaces them. Neither: defaults are restored and these curves do not advance.
    if (print.enabled) {
        print.exposure += curves_[0]->next() * w;
        print.tonal_contrast.value += curves_[1]->next() * w;
    } else if (breath.enabled) {
        print.exposure = curves_[0]->next() * w;
        print.tonal_contrast.value = curves_[1]->next() * w;
    } else {
        print.exposure = defaults_.print_options.exposure;
        print.tonal_contrast = defaults_.print_options.tonal_contrast;
    }

    auto& head = print.color_head;
    // Same three cases as the print stage, applied to the colour head.
    if (head.enabled) {
        head.yellow.value += curves_[2]->next() * w;
        head.magenta.value += curves_[3]->next() * w;
        head.cyan.value += curves_[4]->next() * w;
    } else if (breath.enabled) {
        head.yellow.value = curves_[2]->next() * w;
        head.magenta.value = curves_[3]->next() * w;
        head.cyan.value = curves_[4]->next() * w;
    } else {
        head = defaults_.print_options.color_head;
    }

    auto& gate = s.gate_weave;
    gate.translate_x = curves_[5]->next() * a;
    gate.translate_y = curves_[6]->next() * a;
    gate.angle = curves_[7]->next() * a;

    // The auto-zoom margin takes the larger of the square root of the widest translation range and
    // the tangent of the rotation range. For example a = 1, x range 0.04 gives m = 0.2, and a
    // rotation range of 0.1 gives t ≈ 0.1003, so scale = 1 / 1.2 ≈ 0.833.
    const float m = std::sqrt(std::max(std::fabs(curves_[6]->get_max()), std::fabs(curves_[5]->get_max())));
    const float t = std::fabs(std::tan(std::fabs(curves_[7]->get_max())));
    gate.scale = gate.auto_zoom && gate.enabled ? 1.0f / (a * std::max(t, m) + 1.0f) : 1.0f;
    // The curves still advance while the weave is off, but their output is reset to zero.
    if (!gate.enabled) {
        gate.translate_x = 0.0f;
        gate.translate_y = 0.0f;
        gate.angle = 0.0f;
    }
}

// ---------------------------------------------------------------- instance

State apply_edition(State s, int32_t mask)
{
    using namespace edition;

    // An input stage in the edition is always enabled; its camera and defringe sub-stages are
    // included only with their own bits.
    if (has(mask, input)) {
        s.input.enabled = true;
        s.input.camera.include = has(mask, camera);
        s.input.ca_reduction.include = has(mask, defringe);
    } else {
        s.input.include = false;
    }
    s.film.include = has(mask, film_profile);
    s.expand.include = has(mask, film_expand);
    // Any of these three bits brings in the print options; each sub-stage then keeps only the bits
    // that belong to it.
    if (has(mask, print_corrections | color_head | film_breath)) {
        s.print_options.include = has(mask, print_corrections | film_breath);
        s.print_options.color_head.include = has(mask, color_head | film_breath);
        s.print_options.print_media.include = has(mask, print_media);
    } else {
        s.print_options.include = false;
        s.print_options.color_head.include = false;
        s.print_options.print_media.include = false;
    }
    s.output.false_colors.include = has(mask, false_color);
    s.grain_options.include = has(mask, grain);
    s.halation_options.include = has(mask, halation);
    s.bloom_options.include = has(mask, bloom);
    s.vignette_options.include = has(mask, vignette);
    s.film_breath.include = has(mask, film_breath);
    if (has(mask, film_breath)) {
        // Film breath drives the print and colour-head stages, so they are built in with it.
        if (!s.print_options.include)
            s.print_options.enabled = false;
        // A stage forced in only for film breath stays disabled, so TimeCurves::update takes its
        // breath-only branch and writes pure curve values.
        s.print_options.include = true;
        if (!s.print_options.color_head.include)
            s.print_options.color_head.enabled = false;
        s.print_options.color_head.include = true;
    }
    s.gate_weave.include = has(mask, gate_weave);
    s.output.include = has(mask, output);
    s.blur_options.include = has(mask, blur);
    s.color_checker_options.include = has(mask, color_checker);

    return s;
}

// Unlike the factory's description-time contexts, these get this instance, so they can fetch live
// parameters.
Interaction::Interaction(OfxImageEffectHandle handle, const UserPtr& user, int32_t edition_mask,
                         int32_t default_on_mask)
    : OFX::ImageEffect(handle), edition_mask_(edition_mask), default_on_mask_(default_on_mask), user_(user)
{
    // Each runtime context fetches its parameters as it is made.
    const auto make = [&]<class Context>(int32_t bits, std::shared_ptr<EffectContext>& member) {
        if (edition::has(edition_mask, bits))
            member = std::make_shared<Context>(edition_mask, default_on_mask, user_, this);
    };
    using namespace edition;
    make.operator()<InputContext>(input, input_);
    make.operator()<FilmProfileContext>(film_profile, film_profile_);
    make.operator()<FilmExpandContext>(film_expand, film_expand_);
    make.operator()<FilmPrintContext>(print_corrections | color_head | film_breath, film_print_);
    make.operator()<FalseColorContext>(false_color, false_color_);
    make.operator()<GrainContext>(grain, grain_);
    if (has(edition_mask, halation))
        halation_ = std::make_shared<HalationContext>(edition_mask, default_on_mask, user_, this,
                                                      !has(edition_mask, halation_defringe));
    make.operator()<BloomContext>(bloom, bloom_);
    make.operator()<VignetteContext>(vignette, vignette_);
    make.operator()<FilmBreathContext>(film_breath, film_breath_);
    make.operator()<GateWeaveContext>(gate_weave, gate_weave_);
    make.operator()<OutputContext>(output, output_);
    make.operator()<ExportContext>(lut_export, export_);
    make.operator()<BlurContext>(blur, blur_);
    make.operator()<ColorCheckerContext>(color_checker, color_checker_);
    // Applied after the contexts are made, so the stage flags match the same edition mask.
    state_ = apply_edition(state_, edition_mask);

    // List order is update order. Each context receives the State as left by the ones before it,
    // and the extra context, if any, runs last.
    context_list_ = {input_,  film_profile_, film_expand_, film_print_,  halation_,      bloom_,
                     grain_,  vignette_,     film_breath_, gate_weave_,  blur_,          color_checker_,
                     false_color_, output_,  export_};
    if (ContextMaker maker = extra_context_maker())
        context_list_.push_back(maker(edition_mask, default_on_mask, user_, this));

    output_clip_ = fetchClip(kOfxImageEffectOutputClipName);
    source_clip_ = fetchClip(kOfxImageEffectSimpleSourceClipName);

    // An initial update with empty arguments, so state() gives a filled State before the first
    // render.
    OFX::RenderArguments zero{};
    update_state(zero);
}

Interaction::~Interaction() = default;

// Returns a copy taken under the lock, so a render reads one consistent snapshot while parameters
// change.
State Interaction::state() const
{
    std::lock_guard lock(state_mutex_);
    return state_;
}

// Time curves run after every context so their offsets land on the final parameter values. Each
// call advances them one step.
void Interaction::update_state(const OFX::RenderArguments& args)
{
    std::lock_guard lock(state_mutex_);
    for (const auto& context : context_list_)
        if (context)
            state_ = context->update_state(state_, args);
    time_curves_.update(state_);
}

// A profile button first opens the stock courier outside the lock, then lets each context refresh
// profiles. Every change then passes through changed_param for all contexts.
void Interaction::changedParam(const OFX::InstanceChangedArgs& args, const std::string& name)
{
    if (name == "exportButton")
        open_lut_generator(args);
    if (name == "updateButton" || name == "filmDownloadButton" || name == "printDownloadButton"
        || name == "cameraDownloadButton") {
        open_stock_courier(args);
        std::lock_guard lock(state_mutex_);
        for (const auto& context : context_list_)
            if (context)
                state_ = context->update_profiles(state_, args, name);
    }
    std::lock_guard lock(state_mutex_);
    for (const auto& context : context_list_)
        if (context)
            state_ = context->changed_param(state_, args, name);
}

} // namespace celluvia::ofx
