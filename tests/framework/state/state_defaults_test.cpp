/*
 * Pins the default values of State: each RangedValue's value and both ranges, the three-float
 * records, the include and enabled switches and scalars, and the initial Rec.709 input stream. The
 * tables hold references into one default State, so each row compares a live field against
 * literals. Further tests check that default_state returns one shared object and that copies,
 * assignments and moves own their strings and matrix separately. They also check that the alias
 * names blur_options and color_checker_options reach the same storage as blur and color_checker.
 */
#include <celluvia/state/state.hpp>

#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

using celluvia::RangedValue;
using celluvia::State;

namespace {

struct RangedCase {
    const char* name;
    // A reference into the State built in the test, so a case array must not outlive that State.
    const RangedValue& actual;
    RangedValue expected;
};

// A three-float record's value, min and max as read from the State, beside the literals they must
// equal.
struct TripleCase {
    const char* name;
    float value, min, max;
    float expected_value, expected_min, expected_max;
};

// A profile slot that was never set: not present, normalize on, and all three hashes at the
// all-ones value.
void expect_unset(const State::CLutFile& file)
{
    EXPECT_FALSE(file.is_exist);
    EXPECT_TRUE(file.normalize);
    EXPECT_EQ(file.id_hash, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(file.path_hash, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(file.cache_dir_hash, 0xFFFFFFFFFFFFFFFFull);
}

} // namespace

TEST(StateDefaults, RangedValuesCarryTheirUserAndKernelRanges)
{
    const State s;
    // Each row is {value, min, max, out_min, out_max}; for example grain.resolution_factor's
    // reversed 100..0 user range maps its default 50 to 4.005.
    const RangedCase cases[] = {
        {"input.wb.temperature", s.input.wb.temperature, {0, -100, 100, -0.8f, 0.8f}},
        {"input.wb.tint", s.input.wb.tint, {0, -100, 100, -0.8f, 0.8f}},
        {"input.ca_reduction.amount", s.input.ca_reduction.amount, {50, 0, 100, 0, 1}},
        {"input.ca_reduction.details", s.input.ca_reduction.details, {50, 0, 100, 0, 6}},
        {"film.opacity", s.film.opacity, {100, 0, 100, 0, 1}},
        {"film.compression_impact", s.film.compression_impact, {100, 0, 100, 0, 1}},
        {"print_media.opacity", s.print_options.print_media.opacity, {100, 0, 100, 0, 1}},
        {"print_media.compression_impact", s.print_options.print_media.compression_impact, {100, 0, 100, 0, 1}},
        {"print.tonal_contrast", s.print_options.tonal_contrast, {0, -50, 50, -0.5f, 0.5f}},
        {"print.color_density", s.print_options.color_density, {0, -100, 100, -1, 1}},
        {"print.saturation", s.print_options.saturation, {100, 0, 100, 0, 1}},
        {"color_head.yellow", s.print_options.color_head.yellow, {0, -50, 50, -1, 1}},
        {"color_head.magenta", s.print_options.color_head.magenta, {0, -50, 50, -1, 1}},
        {"color_head.cyan", s.print_options.color_head.cyan, {0, -50, 50, -1, 1}},
        {"color_head.preserve_exposure", s.print_options.color_head.preserve_exposure, {100, 0, 100, 0, 1}},
        {"color_head.blending.opacity", s.print_options.color_head.blending.opacity, {100, 0, 100, 0, 1}},
        {"grain.resolution_factor", s.grain_options.resolution_factor, {50, 100, 0, 0.01f, 8}},
        {"halation.exposure.threshold", s.halation_options.exposure.threshold, {80, 0, 100, 0, 1}},
        {"halation.exposure.low", s.halation_options.exposure.low, {0, 0, 100, 0, 0.95f}},
        {"halation.exposure.high", s.halation_options.exposure.high, {80, 0, 100, 0.05f, 1}},
        {"halation.local_diffusion", s.halation_options.local_diffusion, {15, 0, 100, 0, 16}},
        {"halation.hue", s.halation_options.hue, {50, 0, 100, 0, 1}},
        {"halation.power", s.halation_options.power, {40, 0, 100, -0.5f, 2}},
        {"halation.edge_blending", s.halation_options.edge_blending, {0, 0, 100, 0, 1}},
        {"halation.blue_compensation", s.halation_options.blue_compensation, {0, 0, 100, 0, 1}},
        {"halation.global_diffusion", s.halation_options.global_diffusion, {15, 0, 100, 0, 1.5f}},
        {"halation.opacity", s.halation_options.opacity, {80, 0, 100, 0, 1}},
        {"bloom.lights_mask_level", s.bloom_options.lights_mask_level, {80, 0, 100, 0, 1}},
        {"bloom.edges_mask.details_radius", s.bloom_options.edges_mask.details_radius, {75, 0, 100, 0, 1}},
        {"bloom.bloom.diffusion_amount", s.bloom_options.bloom.diffusion_amount, {30, 0, 100, 0, 1}},
        {"bloom.bloom.brightness_amplify", s.bloom_options.bloom.brightness_amplify, {25, 0, 100, 0, 1.1f}},
        {"bloom.falloff", s.bloom_options.falloff, {80, 0, 100, 0, 1}},
        {"bloom.saturation", s.bloom_options.saturation, {100, 0, 100, 0, 1}},
        {"bloom.impact", s.bloom_options.impact, {80, 0, 100, 0, 1}},
        {"vignette.gradient.value0", s.vignette_options.gradient.value0, {50, 0, 100, 0, 1}},
        {"vignette.gradient.value1", s.vignette_options.gradient.value1, {100, 0, 100, 0, 1}},
        {"vignette.exposure", s.vignette_options.exposure, {-0.25f, -2, 2, 0, 1}},
        {"vignette.ratio", s.vignette_options.ratio, {0, -100, 100, 0, 1}},
        {"vignette.opacity", s.vignette_options.opacity, {100, 0, 100, 0, 1}},
        {"film_breath.exposure", s.film_breath.exposure.impact, {10, 0, 100, 0, 0.2f}},
        {"film_breath.contrast", s.film_breath.contrast.impact, {10, 0, 100, 0, 4}},
        {"film_breath.color", s.film_breath.color.impact, {10, 0, 100, 0, 5}},
        {"film_breath.impact", s.film_breath.impact, {100, 0, 100, 0, 1}},
        {"gate_weave.translate_curve_x", s.gate_weave.translate_curve_x.impact, {10, 0, 100, 0, 0.0025f}},
        {"gate_weave.translate_curve_y", s.gate_weave.translate_curve_y.impact, {10, 0, 100, 0, 0.0025f}},
        {"gate_weave.rotate", s.gate_weave.rotate.impact, {5, 0, 100, 0, 0.01f}},
        {"gate_weave.impact", s.gate_weave.impact, {100, 0, 100, 0, 1}},
        {"blur.radius_red", s.blur.radius_red, {4, 0, 120, 0, 1}},
        {"blur.radius_green", s.blur.radius_green, {4, 0, 120, 0, 1}},
        {"blur.radius_blue", s.blur.radius_blue, {4, 0, 120, 0, 1}},
        {"output.opacity", s.output.opacity, {100, 0, 100, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fields are compared exactly, since both sides are literals rather than computed values.
        EXPECT_EQ(c.actual.value, c.expected.value);
        EXPECT_EQ(c.actual.min, c.expected.min);
        EXPECT_EQ(c.actual.max, c.expected.max);
        EXPECT_EQ(c.actual.out_min, c.expected.out_min);
        EXPECT_EQ(c.actual.out_max, c.expected.out_max);
        EXPECT_NE(c.actual.min, c.actual.max); // a default never divides by zero
    }
}

TEST(StateDefaults, ThreeFloatRecords)
{
    const State s;
    const auto& g = s.grain_options;
    const auto& e = s.expand;
    const auto& t = s.bloom_options.bloom.thresholds;
    // The bloom thresholds row reads upper_value where the others read value.
    const TripleCase cases[] = {
        {"expand.blacks", e.blacks.value, e.blacks.min, e.blacks.max, 0, -20, 30},
        {"expand.whites", e.whites.value, e.whites.min, e.whites.max, 100, 30, 120},
        {"grain.scale", g.scale.value, g.scale.min, g.scale.max, 1, 1, 12},
        {"grain.amount", g.amount.value, g.amount.min, g.amount.max, 20, 0, 100},
        {"grain.shadows", g.shadows.value, g.shadows.min, g.shadows.max, 50, 0, 100},
        {"grain.midtones", g.midtones.value, g.midtones.min, g.midtones.max, 75, 0, 100},
        {"grain.highlights", g.highlights.value, g.highlights.min, g.highlights.max, 50, 0, 100},
        {"grain.color", g.color.value, g.color.min, g.color.max, 50, 0, 100},
        {"bloom.bloom.thresholds", t.upper_value, t.min, t.max, 80, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.expected_value);
        EXPECT_EQ(c.min, c.expected_min);
        EXPECT_EQ(c.max, c.expected_max);
    }
}

TEST(StateDefaults, SwitchesAndScalars)
{
    const State s;
    EXPECT_TRUE(s.enabled);

    // Stages the default state builds into the chain, and the four it leaves out.
    EXPECT_TRUE(s.input.include && s.input.camera.include && s.input.ca_reduction.include);
    EXPECT_TRUE(s.film.include && s.expand.include && s.print_options.include);
    EXPECT_TRUE(s.print_options.print_media.include && s.print_options.color_head.include);
    EXPECT_TRUE(s.grain_options.include && s.halation_options.include && s.bloom_options.include);
    EXPECT_TRUE(s.vignette_options.include && s.output.include && s.output.false_colors.include);
    EXPECT_FALSE(s.film_breath.include);
    EXPECT_FALSE(s.gate_weave.include);
    EXPECT_FALSE(s.blur.include);
    EXPECT_FALSE(s.color_checker.include);

    EXPECT_TRUE(s.input.enabled);
    EXPECT_TRUE(s.input.camera.enabled);
    // CA reduction is built in but switched off, like grain, halation, bloom and vignette below:
    // include and enabled are separate switches.
    EXPECT_FALSE(s.input.ca_reduction.enabled);
    EXPECT_EQ(s.input.ca_reduction.basic_size, 720.0f);
    const auto& exposure = s.input.camera.exposure;
    EXPECT_TRUE(exposure.enabled);
    EXPECT_EQ(exposure.compensation, 0.0f);
    EXPECT_EQ(exposure.min, -3.0f);
    EXPECT_EQ(exposure.max, 3.0f);
    EXPECT_EQ(exposure.delim, 4.0f);

    // One record type, two defaults: only the negative compresses by default.
    EXPECT_TRUE(s.film.compression_enabled);
    EXPECT_FALSE(s.print_options.print_media.compression_enabled);
    for (const auto* f : {&s.film, &s.print_options.print_media}) {
        EXPECT_TRUE(f->enabled);
        EXPECT_FALSE(f->compensate_paper);
        EXPECT_EQ(f->iso_index, 0.0f);
    }
    // All three profile slots start unset.
    expect_unset(s.input.camera.profile);
    expect_unset(s.film.profile);
    expect_unset(s.print_options.print_media.profile);

    EXPECT_TRUE(s.expand.enabled);
    EXPECT_FALSE(s.expand.auto_enabled);
    EXPECT_EQ(s.expand.value.mode, 0);
    EXPECT_EQ(s.expand.value.impact, 1.0f);
    EXPECT_EQ(s.expand.clipping.low, 0.001f);
    EXPECT_EQ(s.expand.clipping.high, 0.001f);

    const auto& p = s.print_options;
    EXPECT_TRUE(p.enabled);
    EXPECT_TRUE(p.cineon_print_space);
    EXPECT_EQ(p.print_density, 4.0f);
    EXPECT_EQ(p.exposure, 0.0f);
    EXPECT_FALSE(p.print_film_emulation);
    EXPECT_EQ(p.print_model, 200); // not the first enumerator
    EXPECT_EQ(p.print_model, CLVA_NormalPrintModel);
    EXPECT_EQ(CLVA_ContrastPrintModel, 100);
    EXPECT_TRUE(p.color_head.enabled);
    EXPECT_EQ(p.color_head.blending.mode, 0);
    EXPECT_FALSE(p.color_head.preserve_density);
    EXPECT_FALSE(p.color_head.colors_gang);

    const auto& g = s.grain_options;
    EXPECT_FALSE(g.enabled);
    EXPECT_EQ(g.canvas_size.width, 5200.0f);
    EXPECT_EQ(g.canvas_size.height, 3100.0f);
    EXPECT_EQ(g.cluster_size, 1.6f);
    EXPECT_EQ(g.rotation, 1.0f);
    EXPECT_TRUE(g.is_colored);
    EXPECT_TRUE(g.is_clustered);
    EXPECT_EQ(g.resolution_type, 1);
    // Reversed range: t = (50 − 100) / (0 − 100) = 0.5, then 7.99 × 0.5 + 0.01 = 4.005.
    EXPECT_FLOAT_EQ(RangedValue::map(g.resolution_factor), 4.005f);

    // All three mask views start off, at level 1.
    for (const auto* mv : {&s.halation_options.mask_view, &s.bloom_options.mask_view, &s.vignette_options.mask_view}) {
        EXPECT_FALSE(mv->mode);
        EXPECT_EQ(mv->level, 1.0f);
    }
    EXPECT_FALSE(s.halation_options.enabled);
    EXPECT_EQ(s.halation_options.basic_size, 1080.0f);
    EXPECT_FALSE(s.bloom_options.enabled);
    EXPECT_EQ(s.bloom_options.basic_size, 1080.0f);
    EXPECT_EQ(s.bloom_options.edges_mask.edge_radius, 5.0f);
    EXPECT_EQ(s.bloom_options.edges_mask.edge_width, 4.0f);
    EXPECT_EQ(s.bloom_options.edges_mask.edge_strength, 2.0f);
    EXPECT_EQ(s.bloom_options.bloom.inverse_mask.edge_radius, 32.0f);
    EXPECT_FALSE(s.vignette_options.enabled);
    EXPECT_EQ(s.vignette_options.position.coord.value0, 0.0f);
    EXPECT_EQ(s.vignette_options.position.coord.value1, 0.0f);
    EXPECT_FALSE(s.vignette_options.position.in_progress);

    // Film breath and gate weave share period 3 and length 24.
    for (int period : {s.film_breath.period, s.gate_weave.period})
        EXPECT_EQ(period, 3);
    for (int length : {s.film_breath.length, s.gate_weave.length})
        EXPECT_EQ(length, 24);
    EXPECT_FALSE(s.film_breath.enabled);
    EXPECT_FALSE(s.gate_weave.enabled);
    EXPECT_TRUE(s.gate_weave.auto_zoom);
    EXPECT_EQ(s.gate_weave.scale, 1.0f);
    EXPECT_EQ(s.gate_weave.translate_x, 0.0f);
    EXPECT_EQ(s.gate_weave.translate_y, 0.0f);
    EXPECT_EQ(s.gate_weave.angle, 0.0f);

    EXPECT_FALSE(s.blur.enabled);
    EXPECT_FALSE(s.blur.legacy);
    EXPECT_TRUE(s.blur.gang);
    EXPECT_EQ(RangedValue::get(s.blur.radius_red), 4.0f); // raw pixels, not remapped
    EXPECT_FALSE(s.color_checker.enabled);
    EXPECT_EQ(s.color_checker.chart, 0);

    EXPECT_FALSE(s.output.false_colors.enabled);
    // Of the export switches, only camera_profile starts on.
    const auto& x = s.export_options;
    EXPECT_EQ(x.options.resolution, 1);
    EXPECT_TRUE(x.enabled.camera_profile);
    for (bool b : {x.enabled.grain, x.enabled.bloom, x.enabled.halation, x.enabled.vignette, x.enabled.auto_expand,
                   x.enabled.film_breath, x.enabled.gate_weave})
        EXPECT_FALSE(b);
}

TEST(StateDefaults, InputStartsWithTheRec709Stream)
{
    const State::Input input;
    // The default input stream is a colour-space type whose forward and inverse matrices are
    // exactly the identity.
    EXPECT_EQ(input.space.type, CLVA_ColorSpace);
    EXPECT_EQ(input.space.id, "rec_709_g22");
    EXPECT_EQ(input.space.name, "Rec.709");
    EXPECT_TRUE(arma::approx_equal(input.space.transform_func.cs_forward_matrix, arma::fmat44(arma::fill::eye), "absdiff", 0.0f));
    EXPECT_TRUE(arma::approx_equal(input.space.transform_func.cs_inverse_matrix, arma::fmat44(arma::fill::eye), "absdiff", 0.0f));
}

TEST(StateDefaults, DefaultStateIsOneSharedObjectEqualToAFreshState)
{
    // Two calls give the same address, and the shared object's stream id matches a fresh State's.
    const State& a = State::default_state();
    const State& b = State::default_state();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.input.space.id, State().input.space.id);
    EXPECT_FALSE(a.print_options.print_media.compression_enabled);
}

TEST(StateCopy, CopiesNeverShareStorage)
{
    // Both strings are long enough to need heap storage, so a copy sharing their buffers would
    // show through the edits below.
    const std::string long_id(100, 'x');
    const std::string long_name = "a display name well beyond any small-string buffer";
    State source;
    source.input.space.id = long_id;
    source.input.space.name = long_name;
    source.input.space.transform_func.cs_forward_matrix(0, 1) = 0.5f;

    // Edits to the copy's id, name and matrix must leave the source as it was.
    State copy = source;
    copy.input.space.id[0] = 'y';
    copy.input.space.name += "!";
    copy.input.space.transform_func.cs_forward_matrix(0, 1) = 2.0f;
    EXPECT_EQ(source.input.space.id, long_id);
    EXPECT_EQ(source.input.space.name, long_name);
    EXPECT_EQ(source.input.space.transform_func.cs_forward_matrix(0, 1), 0.5f);

    State assigned;
    assigned = source;
    // Clearing the source after assignment must leave the assigned State's id intact.
    source.input.space.id.clear();
    EXPECT_EQ(assigned.input.space.id, long_id);

    // The State moved into must keep both strings.
    State moved = std::move(assigned);
    EXPECT_EQ(moved.input.space.id, long_id);
    EXPECT_EQ(moved.input.space.name, long_name);
}

TEST(StateAliases, BothNamesReachTheSameField)
{
    State s;
    // Writes go through the alias names and are read back through blur and color_checker.
    s.blur_options.red_radius.value = 12.0f;
    s.blur_options.green_radius.value = 13.0f;
    s.blur_options.blue_radius.value = 14.0f;
    s.color_checker_options.type = 2;
    EXPECT_EQ(s.blur.radius_red.value, 12.0f);
    EXPECT_EQ(s.blur.radius_green.value, 13.0f);
    EXPECT_EQ(s.blur.radius_blue.value, 14.0f);
    EXPECT_EQ(s.color_checker.chart, 2);
    // Equal addresses show the aliases are the same storage, not copies kept in step.
    EXPECT_EQ(&s.blur, &s.blur_options);
    EXPECT_EQ(&s.color_checker.chart, &s.color_checker_options.type);

    const State copy = s; // aliases copy along with the record
    EXPECT_EQ(copy.blur_options.red_radius.value, 12.0f);
    EXPECT_EQ(copy.color_checker_options.type, 2);
    // Trivially copyable records copy byte for byte, so values reached through either name survive
    // a State copy.
    static_assert(std::is_trivially_copyable_v<State::Blur>);
    static_assert(std::is_trivially_copyable_v<State::ColorChecker>);
}
