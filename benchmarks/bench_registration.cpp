// Registration of the benchmark bundle: the plug-in with the masks it is built with and one
// context that switches the chain's stages, so one bundle renders every case of the benchmark.

#include "bench_stages.hpp"

#include "effect_context.hpp"
#include "registration.hpp"

namespace celluvia::ofx {
namespace {

// Maps a stage index, in the order of bench::stage_names, to the enabled flags it owns: index 0
// switches both the camera and its exposure, and any index outside 0..13 changes nothing.
void set_stage(State& s, int stage, bool on)
{
    switch (stage) {
    case 0: s.input.camera.enabled = on; s.input.camera.exposure.enabled = on; break;
    case 1: s.input.ca_reduction.enabled = on; break;
    case 2: s.input.enabled = on; break;
    case 3: s.halation_options.enabled = on; break;
    case 4: s.bloom_options.enabled = on; break;
    case 5: s.vignette_options.enabled = on; break;
    case 6: s.grain_options.enabled = on; break;
    case 7: s.print_options.enabled = on; break;
    case 8: s.film.enabled = on; break;
    case 9: s.expand.enabled = on; break;
    case 10: s.print_options.color_head.enabled = on; break;
    case 11: s.film_breath.enabled = on; break;
    case 12: s.gate_weave.enabled = on; break;
    case 13: s.output.false_colors.enabled = on; break;
    default: break;
    }
}
// Adding a name to stage_names fails the build here until set_stage gets a case for it.
static_assert(bench::stage_count == 14, "set_stage switches every listed stage");

class BenchContext : public EffectContext {
public:
    BenchContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
        : EffectContext(edition_mask, default_on_mask, user, effect), stages_(fetch_int(bench::stages_param))
    {
    }

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override
    {
        OFX::GroupParamDescriptor* group = desc.defineGroupParam("benchGroup");
        group->setLabels("Benchmark", "Benchmark", "Benchmark");
        define_int_param(desc, bench::stages_param, bench::stages_param, "stages switched on", page, group,
                         bench::keep_stages, bench::every_stage_on, bench::stage_count - 1, true);
    }

    // Runs after every other context, so its flags are the ones rendered.
    State update_state(State state, const OFX::RenderArguments& args) override
    {
        // Without the parameter the mode falls back to keep_stages, so the state passes through as
        // the earlier contexts left it.
        const int mode = stages_ ? stages_->getValueAtTime(args.time) : bench::keep_stages;
        if (mode == bench::keep_stages)
            return state;
        // Every stage is written, not just the chosen one. For example, mode 4 turns bloom on and
        // the other thirteen off. Mode every_stage_off (-2) matches neither test, so all fourteen
        // go off. Mode every_stage_on (-3) turns all of them on.
        for (int stage = 0; stage < bench::stage_count; ++stage)
            set_stage(state, stage, mode == bench::every_stage_on || mode == stage);
        return state;
    }

private:
    // Read by update_state at each render's time.
    OFX::IntParam* stages_;
};

std::shared_ptr<EffectContext> make_bench_context(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                                  Interaction* effect)
{
    return std::make_shared<BenchContext>(edition_mask, default_on_mask, user, effect);
}

} // namespace
} // namespace celluvia::ofx

namespace OFX::Plugin {

void getPluginIDs(OFX::PluginFactoryArray& ids)
{
    // The benchmark context is set before the plug-in factory is added to the list of plug-ins.
    celluvia::ofx::set_extra_context_maker(&celluvia::ofx::make_bench_context);
    celluvia::ofx::add_plugin_factory(ids);
}

} // namespace OFX::Plugin
