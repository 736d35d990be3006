// Registration of the test bundle: the plug-in with the masks it is built with and a context of
// test parameters that reach State fields no shipped context writes yet.

#include "effect_context.hpp"
#include "factory.hpp"
#include "interaction.hpp"
#include "plugin_globals.hpp"
#include "registration.hpp"

namespace celluvia::ofx {
namespace {

class TestContext : public EffectContext {
public:
    TestContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
        : EffectContext(edition_mask, default_on_mask, user, effect), enabled_(fetch_boolean("testEnabled")),
          checker_(fetch_boolean("testChecker")), chart_(fetch_int("testChart")), blur_(fetch_boolean("testBlur")),
          legacy_(fetch_boolean("testBlurLegacy")), radius_(fetch_double("testBlurRadius")),
          film_stages_(fetch_boolean("testFilmStages")),
          film_look_(fetch_boolean("testFilmLook")), print_exposure_(fetch_double("testPrintExposure")),
          print_emulation_(fetch_boolean("testPrintEmulation"))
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
        define_double_param(desc, "testBlurRadius", "testBlurRadius", "blur radius", page, group, 4.0, 0.0, 120.0,
                            1.0, true);
        // The shared definitions and the default rule of the effects' "...Enabled" booleans.
        define_choice_param(desc, "testChoice", "Test Choice", "a choice", page, group);
        define_str_choice_param(desc, "testStrChoice", "Test Text Choice", "a text choice", page, group);
        boolean("testGrainEnabled", default_enabled(default_state().grain_options.enabled, edition::grain));
        boolean("testVignetteEnabled", default_enabled(default_state().vignette_options.enabled, edition::vignette));
    }

    State update_state(State state, const OFX::RenderArguments& args) override
    {
        if (enabled_)
            state.enabled = enabled_->getValueAtTime(args.time);
        if (checker_) {
            state.color_checker_options.include = checker_->getValueAtTime(args.time);
            state.color_checker_options.enabled = state.color_checker_options.include;
        }
        if (chart_)
            state.color_checker_options.type = chart_->getValueAtTime(args.time);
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
        if (film_stages_) {
            const bool on = film_stages_->getValueAtTime(args.time);
            const State edition = apply_edition(State(), edition_mask());
            state.input.include = on && edition.input.include;
            state.film.include = on && edition.film.include;
            state.print_options.print_media.include = on && edition.print_options.print_media.include;
        }
        if (print_exposure_)
            state.print_options.exposure = static_cast<float>(print_exposure_->getValueAtTime(args.time));
        if (print_emulation_)
            state.print_options.print_film_emulation = print_emulation_->getValueAtTime(args.time);
        if (film_look_ && !film_look_->getValueAtTime(args.time))
            mix_film_look_out(state);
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
};

std::shared_ptr<EffectContext> make_test_context(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                                 Interaction* effect)
{
    return std::make_shared<TestContext>(edition_mask, default_on_mask, user, effect);
}

} // namespace
} // namespace celluvia::ofx

namespace OFX::Plugin {

void getPluginIDs(OFX::PluginFactoryArray& ids)
{
    celluvia::ofx::set_extra_context_maker(&celluvia::ofx::make_test_context);
    celluvia::ofx::add_plugin_factory(ids);
}

} // namespace OFX::Plugin
