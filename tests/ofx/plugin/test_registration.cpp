// Registration of the test bundles: the plug-in with the masks of CELLUVIA_TEST_EDITION_MASK and
// CELLUVIA_TEST_DEFAULT_ON_MASK (else the shipped ones), and one context of test parameters after
// the fifteen. It reaches State fields no shipped context writes, and reports the State the
// contexts wrote: the fields named in "testStateFields" come back as one log message with the id
// "state" and the text "field=value;field=value" on every State update. "testStateUpdate" runs
// an update at the change time without a render and then reports the whole State (message id
// "whole state"); with "testStateFields" at "render", a film-chain render reports the State it
// hands to its filter ("render state").
// "testFailAt" at "update" or "stage" makes a render fail in the State update or in the film chain's
// stage, right after asking the host whether the frame is still wanted: as a step fails that comes
// after a wait which took the host's stop and went on.
// Both are one flat JSON object: the state file's document with the fields that file leaves out
// or resolves against the databases added as the State holds them.

#include "effect_context.hpp"
#include "factory.hpp"
#include "interaction.hpp"
#include "plugin_globals.hpp"
#include "registration.hpp"
#include "render_processor.hpp"

#include "processor/grain_timer.hpp"

#include "celluvia/gpu/frame_stop.hpp"
#include "celluvia/state/state_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace celluvia::ofx {
namespace {

std::string text(bool v) { return v ? "1" : "0"; }
std::string text(int v) { return std::to_string(v); }
std::string text(float v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
    return buffer;
}
std::string text(const std::string& v) { return v; }

using Field = std::function<std::string(const State&)>;

#define F(path) {#path, [](const State& s) { return text(s.path); }}
#define RANGED(path) F(path.value), F(path.min), F(path.max)
// A random curve's strength: its impact remapped onto the kernel range.
#define MAPPED(path) {#path ".map", [](const State& s) { return text(RangedValue::map(s.path)); }}
#define PROFILE(path)                                                                                        \
    F(path.is_exist), F(path.normalize), {#path ".id", [](const State& s) { return s.path.get_id(); }},     \
        {#path ".path", [](const State& s) { return s.path.get_path(); }},                                  \
        {#path ".cache_dir", [](const State& s) { return s.path.get_cache_dir(); }}

const std::map<std::string, Field>& fields()
{
    static const std::map<std::string, Field> table = {
        F(enabled),
        F(input.include), F(input.enabled), F(input.space.type), F(input.space.id), F(input.space.name),
        F(input.camera.include), F(input.camera.exposure.compensation), PROFILE(input.camera.profile),
        F(input.ca_reduction.include), F(input.ca_reduction.enabled), RANGED(input.ca_reduction.amount),
        RANGED(input.ca_reduction.details), F(input.wb.temperature.value), F(input.wb.tint.value),
        F(film.include), F(film.enabled), F(film.iso_index), F(film.compression_enabled), F(film.compensate_paper),
        PROFILE(film.profile),
        F(expand.include), F(expand.enabled), RANGED(expand.blacks), RANGED(expand.whites), F(expand.value.mode),
        F(expand.value.impact),
        F(print_options.include), F(print_options.enabled), F(print_options.exposure),
        F(print_options.tonal_contrast.value), F(print_options.color_density.value), F(print_options.saturation.value),
        F(print_options.print_film_emulation), F(print_options.cineon_print_space),
        F(print_options.print_media.include), F(print_options.print_media.iso_index),
        PROFILE(print_options.print_media.profile),
        F(print_options.color_head.include), F(print_options.color_head.enabled),
        F(print_options.color_head.yellow.value), F(print_options.color_head.magenta.value),
        F(print_options.color_head.cyan.value), F(print_options.color_head.preserve_exposure.value),
        F(print_options.color_head.blending.opacity.value), F(print_options.color_head.colors_gang),
        F(grain_options.include), F(grain_options.enabled), RANGED(grain_options.scale), RANGED(grain_options.amount),
        RANGED(grain_options.resolution_factor), RANGED(grain_options.shadows), RANGED(grain_options.midtones),
        RANGED(grain_options.highlights), RANGED(grain_options.color), F(grain_options.cluster_size),
        F(grain_options.is_clustered),
        F(halation_options.include), F(halation_options.enabled), F(halation_options.mask_view.mode),
        F(halation_options.exposure.low.value), F(halation_options.exposure.high.value),
        F(halation_options.blue_compensation.value),
        F(bloom_options.include), F(bloom_options.enabled), F(bloom_options.mask_view.mode),
        F(bloom_options.bloom.thresholds.upper_value), F(bloom_options.bloom.thresholds.min),
        F(bloom_options.bloom.thresholds.max),
        F(vignette_options.include), F(vignette_options.enabled), F(vignette_options.position.in_progress),
        F(vignette_options.position.coord.value0), F(vignette_options.position.coord.value1),
        F(film_breath.include), F(film_breath.enabled), F(film_breath.period), MAPPED(film_breath.exposure.impact),
        MAPPED(film_breath.contrast.impact), MAPPED(film_breath.color.impact),
        F(gate_weave.include), F(gate_weave.enabled), F(gate_weave.auto_zoom), F(gate_weave.period),
        F(gate_weave.translate_curve_x.impact.value), F(gate_weave.translate_curve_y.impact.value),
        F(output.include), F(output.opacity.value), F(output.false_colors.include), F(output.false_colors.enabled),
        F(export_options.options.resolution), F(export_options.enabled.camera_profile),
        F(blur_options.include), F(blur_options.enabled), F(blur_options.legacy), F(blur_options.gang),
        F(blur_options.red_radius.value), F(blur_options.green_radius.value), F(blur_options.blue_radius.value),
        F(color_checker_options.include), F(color_checker_options.enabled), F(color_checker_options.type),
    };
    return table;
}

#undef PROFILE
#undef MAPPED
#undef RANGED
#undef F

void flatten(const nlohmann::json& node, const std::string& path, nlohmann::json& out)
{
    if (!node.is_object()) {
        out[path] = node;
        return;
    }
    for (const auto& [key, value] : node.items())
        if (key != "cereal_class_version")
            flatten(value, path.empty() ? key : path + "." + key, out);
}

void add_profile(nlohmann::json& out, const std::string& path, const State::CLutFile& p)
{
    out[path + ".is_exist"] = p.is_exist;
    out[path + ".normalize"] = p.normalize;
    out[path + ".id_hash"] = p.id_hash;
    out[path + ".path_hash"] = p.path_hash;
    out[path + ".cache_dir_hash"] = p.cache_dir_hash;
    out[path + ".id"] = p.get_id();
    out[path + ".path"] = p.get_path();
    out[path + ".cache_dir"] = p.get_cache_dir();
}

void add_ranged(nlohmann::json& out, const std::string& path, const RangedValue& r)
{
    out[path + ".value"] = r.value;
    out[path + ".min"] = r.min;
    out[path + ".max"] = r.max;
}

std::string whole_state(const State& s, const UserPtr& user)
{
    nlohmann::json out = nlohmann::json::object();
    if (user) {
        // A camera stream without its profile has no state file; the stream type comes below.
        State file = s;
        std::ostringstream text;
        if (save_state_json(file, text, *user)) {
            file.input.space.type = 0;
            text.str("");
            save_state_json(file, text, *user);
        }
        if (!text.str().empty())
            flatten(nlohmann::json::parse(text.str()).at("state"), "", out);
    }
    out["input.space.type"] = s.input.space.type;
    add_profile(out, "input.camera.profile", s.input.camera.profile);
    add_profile(out, "film.profile", s.film.profile);
    add_profile(out, "print_options.print_media.profile", s.print_options.print_media.profile);
    out["print_options.include"] = s.print_options.include;
    out["print_options.print_media.include"] = s.print_options.print_media.include;
    out["print_options.color_head.include"] = s.print_options.color_head.include;
    out["expand.include"] = s.expand.include;
    out["film_breath.include"] = s.film_breath.include;
    out["gate_weave.include"] = s.gate_weave.include;
    out["output.include"] = s.output.include;
    out["output.false_colors.include"] = s.output.false_colors.include;
    add_ranged(out, "film.opacity", s.film.opacity);
    add_ranged(out, "print_options.print_media.opacity", s.print_options.print_media.opacity);
    add_ranged(out, "halation_options.edge_blending", s.halation_options.edge_blending);
    const auto& blur = s.blur_options;
    out["blur_options.include"] = blur.include;
    out["blur_options.enabled"] = blur.enabled;
    out["blur_options.legacy"] = blur.legacy;
    out["blur_options.gang"] = blur.gang;
    add_ranged(out, "blur_options.red_radius", blur.red_radius);
    add_ranged(out, "blur_options.green_radius", blur.green_radius);
    add_ranged(out, "blur_options.blue_radius", blur.blue_radius);
    out["color_checker_options.include"] = s.color_checker_options.include;
    out["color_checker_options.enabled"] = s.color_checker_options.enabled;
    out["color_checker_options.type"] = s.color_checker_options.type;
    out["frame.render_scale_x"] = s.frame.render_scale_x;
    out["frame.render_scale_y"] = s.frame.render_scale_y;
    out["frame.pixel_aspect"] = s.frame.pixel_aspect;
    return out.dump();
}

void fail_after_asking(const char* where)
{
    frame_stop::requested();
    throw std::runtime_error(std::string("Test failure in the ") + where);
}

bool fails_at(Interaction& effect, const char* where)
{
    return effect.paramExists("testFailAt") && effect.fetchStringParam("testFailAt")->getValue() == where;
}

// Only when "testStateFields" asks for it ("render"), so other renders stay silent.
void report_render_state(Interaction& effect, const State& state)
{
    if (fails_at(effect, "stage"))
        fail_after_asking("stage");
    if (!effect.paramExists("testStateFields") || effect.fetchStringParam("testStateFields")->getValue() != "render")
        return;
    effect.sendMessage(OFX::eMessageLog, "render state", whole_state(state, effect.user()));
}

class TestContext : public EffectContext {
public:
    TestContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
        : EffectContext(edition_mask, default_on_mask, user, effect), enabled_(fetch_boolean("testEnabled")),
          checker_(fetch_boolean("testChecker")), chart_(fetch_int("testChart")), blur_(fetch_boolean("testBlur")),
          legacy_(fetch_boolean("testBlurLegacy")), radius_(fetch_double("testBlurRadius")),
          film_stages_(fetch_boolean("testFilmStages")),
          film_look_(fetch_boolean("testFilmLook")), print_exposure_(fetch_double("testPrintExposure")),
          print_emulation_(fetch_boolean("testPrintEmulation")), grain_canvas_(fetch_double("testGrainCanvasScale")),
          grain_timer_(fetch_double("testGrainTimer")), state_fields_(fetch_string("testStateFields"))
    {
    }

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override
    {
        OFX::GroupParamDescriptor* group = desc.defineGroupParam("testGroup");
        group->setLabels("Test", "Test", "Test");
        auto boolean = [&](const char* name, bool value) {
            OFX::BooleanParamDescriptor* param = desc.defineBooleanParam(name);
            param->setLabels(name, name, name);
            param->setDefault(value);
            param->setParent(*group);
            page->addChild(*param);
        };
        boolean("testEnabled", true);
        boolean("testChecker", false);
        define_int_param(desc, "testChart", "testChart", "chart index", page, group, 0, -1, 5, true);
        boolean("testBlur", false);
        boolean("testBlurLegacy", false);
        // Off: the film chain's input, film profile and print profile stages are left out, so a
        // render gives the source back; on: they are built as the edition says.
        boolean("testFilmStages", false);
        boolean("testFilmLook", true);
        define_double_param(desc, "testPrintExposure", "testPrintExposure", "print exposure in stops", page, group,
                            0.0, -3.0, 3.0, 0.1, true);
        boolean("testPrintEmulation", false);
        // The grain's film canvas scaled, so that small test frames do not pay for the full canvas.
        define_double_param(desc, "testGrainCanvasScale", "testGrainCanvasScale", "grain canvas scale", page, group,
                            1.0, 0.001, 1.0, 0.01, true);
        define_double_param(desc, "testBlurRadius", "testBlurRadius", "blur radius", page, group, 4.0, 0.0, 120.0,
                            1.0, true);
        // From 0 up, the grain of every render is the one of that timer, so renders can be compared;
        // below 0 it is random again.
        define_double_param(desc, "testGrainTimer", "testGrainTimer", "fixed grain timer", page, group, -1.0, -1.0,
                            1.0, 0.01, true);
        // The shared definitions and the default rule of the effects' "...Enabled" booleans.
        define_choice_param(desc, "testChoice", "Test Choice", "a choice", page, group);
        define_str_choice_param(desc, "testStrChoice", "Test Text Choice", "a text choice", page, group);
        boolean("testGrainEnabled", default_enabled(default_state().grain_options.enabled, edition::grain));
        boolean("testVignetteEnabled", default_enabled(default_state().vignette_options.enabled, edition::vignette));
        OFX::StringParamDescriptor* state_fields = desc.defineStringParam("testStateFields");
        state_fields->setAnimates(false);
        state_fields->setParent(*group);
        page->addChild(*state_fields);
        OFX::PushButtonParamDescriptor* update = desc.definePushButtonParam("testStateUpdate");
        update->setParent(*group);
        page->addChild(*update);
        OFX::StringParamDescriptor* fail_at = desc.defineStringParam("testFailAt");
        fail_at->setAnimates(false);
        fail_at->setParent(*group);
        page->addChild(*fail_at);
    }

    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override
    {
        if (name != "testStateUpdate" || effect() == nullptr)
            return state;
        OFX::RenderArguments render{};
        render.time = args.time;
        effect()->update_state(render);
        const State state_now = effect()->state();
        effect()->sendMessage(OFX::eMessageLog, "whole state", whole_state(state_now, effect()->user()));
        return state_now;
    }

    State update_state(State state, const OFX::RenderArguments& args) override
    {
        // A render's update only: the one at the instance's making has no window.
        if (args.renderWindow.x2 > args.renderWindow.x1 && effect() != nullptr && fails_at(*effect(), "update"))
            fail_after_asking("State update");
        if (enabled_)
            state.enabled = enabled_->getValueAtTime(args.time);
        // Stand in for the blur and colour-checker contexts in editions that have neither.
        if ((edition_mask() & edition::color_checker) == 0) {
            if (checker_) {
                state.color_checker_options.include = checker_->getValueAtTime(args.time);
                state.color_checker_options.enabled = state.color_checker_options.include;
            }
            if (chart_)
                state.color_checker_options.type = chart_->getValueAtTime(args.time);
        }
        if ((edition_mask() & edition::blur) == 0) {
            if (blur_) {
                state.blur_options.include = blur_->getValueAtTime(args.time);
                state.blur_options.enabled = state.blur_options.include;
            }
            if (legacy_)
                state.blur_options.legacy = legacy_->getValueAtTime(args.time);
            if (radius_) {
                const float r = static_cast<float>(radius_->getValueAtTime(args.time));
                state.blur_options.red_radius.value = r;
                state.blur_options.green_radius.value = r;
                state.blur_options.blue_radius.value = r;
            }
        }
        if (film_stages_) {
            const bool on = film_stages_->getValueAtTime(args.time);
            const State edition = apply_edition(State(), edition_mask());
            state.input.include = on && edition.input.include;
            state.film.include = on && edition.film.include;
            state.print_options.print_media.include = on && edition.print_options.print_media.include;
        }
        // Away from their defaults only, so the print context's own parameters reach the State too.
        if (print_exposure_ && print_exposure_->getValueAtTime(args.time) != 0.0)
            state.print_options.exposure = static_cast<float>(print_exposure_->getValueAtTime(args.time));
        if (print_emulation_ && print_emulation_->getValueAtTime(args.time))
            state.print_options.print_film_emulation = true;
        if (grain_canvas_ && grain_canvas_->getValueAtTime(args.time) != 1.0) {
            const auto scale = static_cast<float>(grain_canvas_->getValueAtTime(args.time));
            state.grain_options.canvas_size.width = State().grain_options.canvas_size.width * scale;
            state.grain_options.canvas_size.height = State().grain_options.canvas_size.height * scale;
        }
        if (film_look_ && !film_look_->getValueAtTime(args.time))
            mix_film_look_out(state);
        if (grain_timer_) {
            const double timer = grain_timer_->getValueAtTime(args.time);
            const bool fixed = timer >= 0.0 && timer <= 1.0; // neither NaN nor infinite
            processor::grain_timer::fix(fixed ? std::optional<float>(static_cast<float>(timer)) : std::nullopt);
        }
        report(state);
        return state;
    }

private:
    // The film result mixed in at opacity 0, with nothing after it: the output is the source, exactly.
    // (Switching the stages off would not hold: the time curves restore a disabled colour head.)
    static void mix_film_look_out(State& state)
    {
        state.output.opacity.value = state.output.opacity.min;
        state.gate_weave.enabled = false;
        state.output.false_colors.enabled = false;
    }

    void report(const State& state)
    {
        const std::string names = state_fields_ ? state_fields_->getValue() : std::string();
        if (names.empty() || effect() == nullptr)
            return;
        std::string out;
        std::stringstream list(names);
        for (std::string name; std::getline(list, name, ',');) {
            const auto field = fields().find(name);
            out += name + "=" + (field == fields().end() ? std::string("?") : field->second(state)) + ";";
        }
        effect()->sendMessage(OFX::eMessageLog, "state", out);
    }

    OFX::BooleanParam* enabled_;
    OFX::BooleanParam* checker_;
    OFX::IntParam* chart_;
    OFX::BooleanParam* blur_;
    OFX::BooleanParam* legacy_;
    OFX::DoubleParam* radius_;
    OFX::BooleanParam* film_stages_;
    OFX::BooleanParam* film_look_;
    OFX::DoubleParam* print_exposure_;
    OFX::BooleanParam* print_emulation_;
    OFX::DoubleParam* grain_canvas_;
    OFX::DoubleParam* grain_timer_;
    OFX::StringParam* state_fields_;
};

std::shared_ptr<EffectContext> make_test_context(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                                 Interaction* effect)
{
    return std::make_shared<TestContext>(edition_mask, default_on_mask, user, effect);
}

int32_t mask_setting(const char* name, int32_t fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    return static_cast<int32_t>(std::strtol(value, nullptr, 0));
}

} // namespace
} // namespace celluvia::ofx

namespace OFX::Plugin {

void getPluginIDs(OFX::PluginFactoryArray& ids)
{
    using namespace celluvia::ofx;
    set_extra_context_maker(&make_test_context);
    set_render_state_observer(&report_render_state);
    add_plugin_factory(ids, mask_setting("CELLUVIA_TEST_EDITION_MASK", CELLUVIA_EDITION_MASK),
                       mask_setting("CELLUVIA_TEST_DEFAULT_ON_MASK", CELLUVIA_DEFAULT_ON_MASK));
}

} // namespace OFX::Plugin
