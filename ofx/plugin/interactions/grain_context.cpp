/*
 * Declares the film-grain parameters in one host group and reads them back into the grain options
 * of State at each render. The constructor looks up the parameter handles by the same names that
 * define_params gives them, so a renamed parameter must change in both places. update_state copies
 * each animated value at the render time into the State it was passed and returns that copy.
 */
#include "grain_context.hpp"

#include "plugin_globals.hpp"

namespace celluvia::ofx {

GrainContext::GrainContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    amount_ = fetch_double("grainAmount");
    resolution_factor_ = fetch_double("grainResolutionFactor");
    size_scale_ = fetch_double("grainSizeScale");
    shadows_ = fetch_double("grainShadows");
    midtones_ = fetch_double("grainMidtones");
    highlights_ = fetch_double("grainHighlights");
    color_amount_ = fetch_double("grainColorAmount");
    enabled_ = fetch_boolean("grainEnabled");
    cluster_size_ = fetch_double("grainClusterSize");
    is_clustered_ = fetch_boolean("grainIsClustered");
}

void GrainContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc, OFX::ContextEnum)
{
    // The defaults, ranges and switch default all come from the default State's grain options, so
    // each slider starts at the value and range held there.
    const State::Grain& g = default_state().grain_options;
    OFX::GroupParamDescriptor* group = define_group_param(desc, "grainGroup", "Film Grain", "Film Grain Emulation",
                                                          "Film Grain Emulation", "Film Grain");
    group->setIsSecret(false);
    // Each of these sliders takes its value, min and max from one State::Segment. Only the
    // increment differs per call, for example 0.01 for Size against 1.0 for the amounts.
    auto segment = [&](const char* name, const char* label, const char* hint, const State::Segment& s,
                       double increment) {
        define_double_param(desc, name, label, hint, page, group, s.value, s.min, s.max, increment, true);
    };
    segment("grainSizeScale", "Size", "Apply Grain Size", g.scale, 0.01);
    segment("grainAmount", "Amount", "Apply Total Grain Amount", g.amount, 1.0);
    // The film resolution runs from 100 down to 0, range and display range alike.
    define_double_param(desc, "grainResolutionFactor", "Film Resolution", "Apply Total Film Resolution", page, group,
                        g.resolution_factor.value, g.resolution_factor.min, g.resolution_factor.max, 0.5, true);
    segment("grainShadows", "Shadows", "Apply Grain Shadows Amount", g.shadows, 1.0);
    segment("grainMidtones", "Midtones", "Apply Grain Midtones Amount", g.midtones, 1.0);
    segment("grainHighlights", "Highlights", "Apply Grain Highlights Amount", g.highlights, 1.0);
    segment("grainColorAmount", "Chroma", "Apply Grain Chroma Amount", g.color, 1.0);
    // Uniformity gets fixed bounds of 0.4 to 3.0 instead of a Segment's range. It and the
    // Clustered switch are hidden from the user but are still read at render.
    define_double_param(desc, "grainClusterSize", "Uniformity", "Apply Grain Uniformity Amount", page, group,
                        g.cluster_size, 0.4, 3.0, 0.001, true)
        ->setIsSecret(true);
    define_boolean_param(desc, "grainIsClustered", "Clustered", page, group, g.is_clustered, true)->setIsSecret(true);
    // The switch default combines the stored default with the grain edition flag through
    // default_enabled.
    define_varying_stage_switch(desc, "grainEnabled", "Enable", page, group,
                                default_enabled(g.enabled, edition::grain));
}

State GrainContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::Grain& g = state.grain_options;
    read_at(amount_, t, g.amount.value);
    read_at(resolution_factor_, t, g.resolution_factor.value);
    read_at(size_scale_, t, g.scale.value);
    read_at(shadows_, t, g.shadows.value);
    read_at(midtones_, t, g.midtones.value);
    read_at(highlights_, t, g.highlights.value);
    read_at(color_amount_, t, g.color.value);
    // A missing switch reads as off, so grain is turned off when the parameter could not be
    // fetched.
    g.enabled = enabled_ ? enabled_->getValueAtTime(t) : false;
    read_at(cluster_size_, t, g.cluster_size);
    // Unlike the switch, a missing Clustered parameter leaves the incoming value as it was instead
    // of forcing false.
    if (is_clustered_)
        g.is_clustered = is_clustered_->getValueAtTime(t);
    return state;
}

} // namespace celluvia::ofx
