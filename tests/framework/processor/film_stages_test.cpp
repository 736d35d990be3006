// The print-stage, vignette and output kernels on the OpenCL device against their CPU forms.

#include "chain_gpu_fixture.hpp"
#include "film_reference.hpp"

#include "processor/film_look.hpp"
#include "processor/film_print.hpp"
#include "processor/output_kernels.hpp"
#include "processor/vignette.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace celluvia::test {
namespace {

Frame constant_frame(size_t width, size_t height, const Rgba& c)
{
    // pixels is sized width * height * 4 before set() writes into it.
    Frame f{width, height, std::vector<float>(width * height * 4)};
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) f.set(x, y, c);
    return f;
}

// Colours below 0, inside [0, 1] and above 1, with varying alpha.
Frame mixed_frame(size_t width, size_t height)
{
    // Red runs from -0.2 toward 1.2 across x (x = 20 of 21 gives about 1.13). Green runs from 0
    // toward 1 down y, blue steps through tenths by (7x + 3y) mod 11, and alpha cycles 0.25,
    // 0.625, 1 along x.
    Frame f{width, height, std::vector<float>(width * height * 4)};
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            f.set(x, y, {fx / static_cast<float>(width) * 1.4f - 0.2f, fy / static_cast<float>(height),
                         static_cast<float>((x * 7 + y * 3) % 11) / 10.0f, 0.25f + static_cast<float>(x % 3) * 0.375f});
        }
    return f;
}

// Adds to the GPU fixture a kernel runner, a tolerant frame comparison and a per-texel reference
// builder.
class FilmStages : public GpuTest {
protected:
    // Runs a kernel from a texture of the frame into a second texture of its size.
    template <class K, class... Args>
    Frame run(const Frame& in, Args&&... args)
    {
        // The source texture is filled from in.pixels and the destination is a fresh texture of
        // the same size; the kernel reads one and writes the other.
        auto source = make_texture(in.width, in.height, &in.pixels);
        auto destination = make_texture(in.width, in.height);
        // The test's own arguments follow the queue; the four trailing constructor arguments are
        // the same for every kernel built here.
        auto kernel = std::make_shared<K>(queue, std::forward<Args>(args)..., nullptr, nullptr, false, std::string());
        kernel->process(source, destination);
        // The result keeps the input's size, so it compares float for float with a reference
        // Frame.
        return Frame{in.width, in.height, read_texture(destination)};
    }

    static void expect_frame(const Frame& got, const Frame& want, float tolerance, const std::string& what)
    {
        // An ASSERT inside this helper returns from the helper only, so a size mismatch ends the
        // comparison but not the test.
        ASSERT_EQ(got.pixels.size(), want.pixels.size());
        size_t failures = 0;
        // Reporting stops after eight mismatches so that one bad stage does not flood the log.
        for (size_t i = 0; i < got.pixels.size() && failures < 8; ++i)
            if (!(std::fabs(got.pixels[i] - want.pixels[i]) <= tolerance)) {
                // Each float's index is split into its texel (i / 4) and channel (i % 4).
                ADD_FAILURE() << what << ": float " << i << " (texel " << i / 4 << ", channel " << i % 4 << ") is "
                              << got.pixels[i] << ", expected " << want.pixels[i];
                ++failures;
            }
    }

    // Builds a reference frame by calling f on every texel with its coordinates; the size comes
    // from in, and every channel, alpha included, comes from f.
    static Frame per_pixel(const Frame& in, const std::function<Rgba(const Rgba&, size_t, size_t)>& f)
    {
        Frame out = in;
        for (size_t y = 0; y < in.height; ++y)
            for (size_t x = 0; x < in.width; ++x) out.set(x, y, f(in.at(x, y), x, y));
        return out;
    }
};

// ---------------------------------------------------------------- vignette

TEST_F(FilmStages, VignetteOfTheDefaultState)
{
    // A flat grey isolates the ramp: every difference between texels comes from vignette_pixel's
    // t.
    const Frame grey = constant_frame(8, 4, {0.5f, 0.5f, 0.5f, 1.0f});
    const Frame out = run<VignetteKernel>(grey, State());
    for (size_t c = 0; c < 3; ++c) {
        // Fixed values at a corner and at texel (4, 2) guard the reference itself, not only its
        // agreement with the kernel.
        EXPECT_NEAR(out.at(0, 0)[c], 0.428045f, 1e-5f);
        EXPECT_NEAR(out.at(4, 2)[c], 0.487570f, 1e-5f);
    }
    // Alpha passes through exactly.
    EXPECT_EQ(out.at(0, 0)[3], 1.0f);
    expect_frame(out, per_pixel(grey, [](const Rgba& c, size_t x, size_t y) {
                     return vignette_pixel(State(), c, x, y, 8, 4);
                 }), 1e-5f, "default");
}

TEST_F(FilmStages, VignetteCasesMatchTheReference)
{
    struct Case {
        const char* name;
        std::function<void(State::Vignette&)> change;
    };
    // Each case changes a few vignette settings from the defaults. All cases run on a frame with
    // out-of-range colours and varying alpha.
    const Case cases[] = {
        {"feather 0", [](State::Vignette& v) { v.gradient.value1.value = 0.0f; }},
        {"feather 0, size 0", [](State::Vignette& v) { v.gradient.value0.value = v.gradient.value1.value = 0.0f; }},
        {"drag", [](State::Vignette& v) { v.position.in_progress = true; v.opacity.value = 20.0f; }},
        {"mask view", [](State::Vignette& v) { v.mask_view.mode = true; v.gradient.value1.value = 20.0f; }},
        {"ratio +60", [](State::Vignette& v) { v.ratio.value = 60.0f; v.gradient.value1.value = 30.0f; }},
        {"ratio -60", [](State::Vignette& v) { v.ratio.value = -60.0f; v.gradient.value1.value = 30.0f; }},
        {"half opacity, brighter", [](State::Vignette& v) { v.opacity.value = 50.0f; v.exposure.value = 1.5f; }},
        {"moved centre", [](State::Vignette& v) { v.position.coord.value0 = -0.5f; v.position.coord.value1 = 0.3f; }},
    };
    // Non-square pixels, with and without a ratio.
    const struct {
        const char* name;
        float aspect;
        float ratio;
    } aspects[] = {{"pixel aspect 2", 2.0f, 0.0f}, {"pixel aspect 0.9, ratio -40", 0.9f, -40.0f},
                   {"pixel aspect 2, ratio 50", 2.0f, 50.0f}};
    const Frame in = mixed_frame(21, 13);
    for (const Case& c : cases) {
        State state;
        c.change(state.vignette_options);
        const Frame out = run<VignetteKernel>(in, state);
        // Every float must be finite before the comparison, so a NaN from a degenerate ramp is
        // reported by case name.
        for (float v : out.pixels) ASSERT_TRUE(std::isfinite(v)) << c.name;
        expect_frame(out, per_pixel(in, [&](const Rgba& p, size_t x, size_t y) {
                         return vignette_pixel(state, p, x, y, in.width, in.height);
                     }), 1e-5f, c.name);
    }    for (const auto& c : aspects) {
        State state;
        state.frame.pixel_aspect = c.aspect;
        state.vignette_options.ratio.value = c.ratio;
        // A wide gradient.value1 gives a soft ramp, so the effect of aspect shows across many
        // texels.
        state.vignette_options.gradient.value1.value = 30.0f;
        expect_frame(run<VignetteKernel>(in, state), per_pixel(in, [&](const Rgba& p, size_t x, size_t y) {
                         return vignette_pixel(state, p, x, y, in.width, in.height);
                     }), 1e-5f, c.name);
    }
}

// While the centre is dragged the ramp runs from the centre to half the picture height, at -3
// stops and full opacity, whatever the user's settings.
TEST_F(FilmStages, VignetteDragShowsTheFixedRamp)
{
    State state;
    state.vignette_options.position.in_progress = true;
    // Exposure 2 and opacity 0 would change the result if they were used; dragging must override
    // both.
    state.vignette_options.exposure.value = 2.0f;
    state.vignette_options.opacity.value = 0.0f;
    const Frame grey = constant_frame(20, 10, {0.5f, 0.5f, 0.5f, 1.0f});
    const Frame out = run<VignetteKernel>(grey, state);
    // At texel (10, 5), px = 10/20 = 0.5 and py = 5/10 * 0.5 = 0.25, the middle in width units.
    EXPECT_NEAR(out.at(10, 5)[0], 0.5f, 1e-6f); // the centre
    // Corner: distance sqrt(0.5^2 + 0.25^2) in height units, beyond the end radius 0.5 x 0.5.
    EXPECT_NEAR(out.at(0, 0)[0], 0.5f / 8.0f, 1e-6f);
}

// ---------------------------------------------------------------- print

TEST_F(FilmStages, PrintGoldensOnGrey)
{
    struct Case {
        float exposure;
        bool emulation;
        float want;
    };
    // Three grey goldens: one stop up, one stop down, and emulation at zero exposure. Alpha 0.75
    // must come back unchanged.
    const Case cases[] = {{1.0f, false, 0.591550f}, {-1.0f, false, 0.350488f}, {0.0f, true, 0.494585f}};
    const Frame grey = constant_frame(4, 2, {0.5f, 0.5f, 0.5f, 0.75f});
    for (const Case& c : cases) {
        State state;
        state.print_options.exposure = c.exposure;
        state.print_options.print_film_emulation = c.emulation;
        const Frame out = run<FilmPrintKernel>(grey, state);
        // Every texel of the flat frame reads the same point of the table, so one value covers all
        // of them.
        for (size_t i = 0; i < out.pixels.size(); ++i)
            EXPECT_NEAR(out.pixels[i], i % 4 == 3 ? 0.75f : c.want, 1e-5f) << c.exposure << " " << c.emulation;
    }
}

TEST_F(FilmStages, PrintTableMatchesTheBakeFormula)
{
    struct Case {
        const char* name;
        std::function<void(State::Print&)> change;
    };
    const Case cases[] = {
        {"neutral", [](State::Print&) {}},
        {"+1.5 stops", [](State::Print& p) { p.exposure = 1.5f; }},
        // The same corrections with the other model: a table of its own, not the one just kept.
        {"+1.5 stops, contrast model", [](State::Print& p) { p.exposure = 1.5f; p.print_model = 100; }},
        {"-2.3 stops, contrast model", [](State::Print& p) { p.exposure = -2.3f; p.print_model = 100; }},
        {"emulation, +0.4", [](State::Print& p) { p.print_film_emulation = true; p.exposure = 0.4f; }},
        {"emulation, contrast model, -3", [](State::Print& p) {
             p.print_film_emulation = true; p.print_model = 100; p.exposure = -3.0f; }},
        {"more contrast", [](State::Print& p) { p.tonal_contrast.value = 30.0f; p.print_density = 2.0f; }},
        {"less contrast", [](State::Print& p) { p.tonal_contrast.value = -40.0f; }},
        {"colour density +-", [](State::Print& p) { p.color_density.value = -70.0f; p.exposure = 0.7f; }},
        {"colour density +", [](State::Print& p) { p.color_density.value = 100.0f; }},
        // Beyond the tables' last rows: both rows stay at the end row.
        {"+4.5 stops", [](State::Print& p) { p.exposure = 4.5f; }},
        {"-7 stops", [](State::Print& p) { p.exposure = -7.0f; }},
    };
    for (const Case& c : cases) {
        State state;
        c.change(state.print_options);
        // Built directly rather than through run(), so that the baked table texture can be
        // reached.
        FilmPrintKernel kernel(queue, state, nullptr, nullptr, false, std::string());
        kernel.set_state(state); // bakes at once
        const auto& texture = kernel.print_table();
        // A width and depth of 65 match print_table's default size.
        ASSERT_EQ(texture->get_width(), 65u);
        ASSERT_EQ(texture->get_depth(), 65u);
        const std::vector<float> got = read_texture(texture);
        const std::vector<Rgba> want = print_table(state);
        // Compared against the float table that print_table bakes from the same State; reporting
        // stops after five failing nodes.
        size_t failures = 0;
        for (size_t i = 0; i < want.size() && failures < 5; ++i)
            for (size_t k = 0; k < 4; ++k)
                if (!(std::fabs(got[i * 4 + k] - want[i][k]) <= 1e-4f)) {
                    ADD_FAILURE() << c.name << ": node " << i << " channel " << k << " is " << got[i * 4 + k]
                                  << ", expected " << want[i][k];
                    ++failures;
                }
    }
    // The clamped rows: past +-3 stops the table is that of +-3.
    State three, beyond;
    three.print_options.exposure = 3.0f;
    beyond.print_options.exposure = 4.5f;
    // 4.5 clamps to 3, so in both States index and next are row 6 and the nodes match exactly.
    // 12345 is simply one node among 65^3 = 274625.
    EXPECT_EQ(print_table(three)[12345], print_table(beyond)[12345]);
}

// Neutral corrections give opacity 0: the frame passes exactly, values outside [0, 1] included.
TEST_F(FilmStages, PrintWithNeutralCorrectionsKeepsTheFrame)
{
    const Frame in = mixed_frame(13, 7);
    // Vector equality requires every float back exactly, including mixed_frame's reds below 0 and
    // above 1.
    EXPECT_EQ(print_opacity(State()), 0.0f);
    EXPECT_EQ(run<FilmPrintKernel>(in, State()).pixels, in.pixels);
}

TEST_F(FilmStages, PrintLooksEveryPixelUp)
{
    State state;
    state.print_options.exposure = -0.8f;
    state.print_options.tonal_contrast.value = 12.0f;
    const Frame in = mixed_frame(13, 7);
    // One table is baked and shared by every reference pixel, as film_chain does.
    const std::vector<Rgba> table = print_table(state);
    expect_frame(run<FilmPrintKernel>(in, state),
                 per_pixel(in, [&](const Rgba& c, size_t, size_t) { return print_pixel(state, table, c); }), 2e-4f,
                 "print");
}

// ---------------------------------------------------------------- expand, colour head, saturation

TEST_F(FilmStages, ExpandBetweenBlackAndWhite)
{
    State state;
    state.expand.blacks.value = 10.0f;
    state.expand.whites.value = 90.0f;
    // Four texels in one row, all with alpha 0.5; texels 2 and 3 keep constant_frame's black.
    Frame in = constant_frame(4, 1, {0, 0, 0, 0.5f});
    in.set(0, 0, {0.1f, 0.5f, 0.9f, 0.5f});
    // Out-of-range input: in expand_channel, 1.3 clamps to 1 and -0.2 to 0.
    in.set(1, 0, {1.3f, -0.2f, 0.3f, 0.5f});
    const Frame out = run<FilmExpandKernel>(in, state);
    const Rgba first = out.at(0, 0);
    // 0.1 sits on black, 0.5 at the midpoint (0.4 / 0.8) and 0.9 on white.
    EXPECT_NEAR(first[0], 0.0f, 1e-6f);
    EXPECT_NEAR(first[1], 0.5f, 1e-6f);
    EXPECT_NEAR(first[2], 1.0f, 1e-6f);
    EXPECT_EQ(first[3], 0.5f);
    expect_frame(out, per_pixel(in, [&](const Rgba& c, size_t, size_t) { return expand_pixel(state, c); }), 1e-6f,
                 "10/90");

    // Black and white both at 30: a step at the black point, never NaN or infinity.
    state.expand.blacks.value = state.expand.whites.value = 30.0f;
    // Equal points take expand_channel's step branch; the kernel must not produce NaN or infinity
    // from the zero gap either.
    const Frame in2 = mixed_frame(11, 5);
    const Frame step = run<FilmExpandKernel>(in2, state);
    for (float v : step.pixels) ASSERT_TRUE(std::isfinite(v));
    expect_frame(step, per_pixel(in2, [&](const Rgba& c, size_t, size_t) { return expand_pixel(state, c); }), 1e-6f,
                 "30/30");

    // The luma mode at part impact.
    state.expand.blacks.value = -10.0f;
    // With black below zero the range is -0.1 to 0.7.
    state.expand.whites.value = 70.0f;
    state.expand.value.mode = 1;
    state.expand.value.impact = 0.6f;
    expect_frame(run<FilmExpandKernel>(in2, state),
                 per_pixel(in2, [&](const Rgba& c, size_t, size_t) { return expand_pixel(state, c); }), 1e-5f, "luma");
}

TEST_F(FilmStages, SaturationGoldenAndCases)
{
    State half;
    half.print_options.saturation.value = 50.0f;
    // Half saturation on a flat red; the goldens expect alpha 0.4 in and 1 out.
    const Frame red = constant_frame(2, 2, {0.8f, 0.2f, 0.2f, 0.4f});
    const Frame out = run<FilmSaturationKernel>(red, half);
    EXPECT_NEAR(out.at(1, 1)[0], 0.484550f, 1e-5f);
    EXPECT_NEAR(out.at(1, 1)[1], 0.334550f, 1e-5f);
    EXPECT_NEAR(out.at(1, 1)[2], 0.334550f, 1e-5f);
    EXPECT_EQ(out.at(1, 1)[3], 1.0f);

    const Frame in = mixed_frame(11, 5);
    // Zero, half and full saturation, each checked against saturation_pixel on the mixed frame.
    for (float saturation : {0.0f, 50.0f, 100.0f}) {
        State state;
        state.print_options.saturation.value = saturation;
        expect_frame(run<FilmSaturationKernel>(in, state),
                     per_pixel(in, [&](const Rgba& c, size_t, size_t) { return saturation_pixel(state, c); }), 1e-5f,
                     "saturation " + std::to_string(saturation));
    }
}

TEST_F(FilmStages, ColourHeadMatchesItsLabRoundTrip)
{
    struct Case {
        const char* name;
        std::function<void(State::ColorHead&)> change;
    };
    // The cases cover filters of both signs, preserve_exposure at 0 and 50, half opacity, and kept
    // density in color mode.
    const Case cases[] = {
        {"no filters", [](State::ColorHead&) {}},
        {"cyan", [](State::ColorHead& h) { h.cyan.value = 30.0f; }},
        {"magenta and yellow", [](State::ColorHead& h) { h.magenta.value = -20.0f; h.yellow.value = 45.0f; }},
        {"no exposure kept", [](State::ColorHead& h) { h.cyan.value = -25.0f; h.preserve_exposure.value = 0.0f; }},
        {"half exposure kept, half opacity", [](State::ColorHead& h) {
             h.yellow.value = 25.0f; h.preserve_exposure.value = 50.0f; h.blending.opacity.value = 50.0f; }},
        {"density kept", [](State::ColorHead& h) { h.magenta.value = 40.0f; h.preserve_density = true; }},
    };
    const Frame in = mixed_frame(11, 5);
    for (const Case& c : cases) {
        State state;
        c.change(state.print_options.color_head);
        expect_frame(run<ColorHeadKernel>(in, state),
                     per_pixel(in, [&](const Rgba& p, size_t, size_t) { return color_head_pixel(state, p); }), 1e-4f,
                     c.name);
    }
    // A positive cyan mostly raises red.
    State cyan;
    cyan.print_options.color_head.cyan.value = 50.0f;
    cyan.print_options.color_head.preserve_exposure.value = 0.0f;
    // A flat 0.4 grey, with preserve_exposure at 0 so that the Lab lightness is not pulled back.
    const Rgba out = run<ColorHeadKernel>(constant_frame(1, 1, {0.4f, 0.4f, 0.4f, 1.0f}), cyan).at(0, 0);
    // Red should rise by (1 - 29/255) / 3, the cyan term color_head_pixel adds to red. Green's
    // factor 1 - 203/255 and blue's 1 - 234/255 are smaller, which gives the ordering below.
    EXPECT_NEAR(out[0], 0.4f + (1.0f - 29.0f / 255.0f) / 3.0f, 1e-3f);
    EXPECT_LT(out[2], out[1]);
    EXPECT_LT(out[1], out[0]);
}

// ---------------------------------------------------------------- output blend and gate weave

TEST_F(FilmStages, OutputBlendMixesWithTheSourceFrame)
{
    const Frame film = mixed_frame(9, 5);
    // The source is out of range in two channels and has alpha 0.6, which differs from every film
    // alpha.
    Frame source = constant_frame(9, 5, {0.3f, -0.1f, 1.4f, 0.6f});
    // The source goes in as the kernel's extra texture argument.
    auto blend_source = make_texture(9, 5, &source.pixels);
    for (float opacity : {0.0f, 35.0f, 100.0f}) {
        State state;
        state.output.opacity.value = opacity;
        const Frame out = run<OutputBlendKernel>(film, state, blend_source);
        // At zero opacity the kernel must return the source float for float.
        if (opacity == 0.0f) {
            EXPECT_EQ(out.pixels, source.pixels);
        } else {
            expect_frame(out, per_pixel(film, [&](const Rgba& c, size_t x, size_t y) {
                             return output_blend_pixel(state, c, source.at(x, y));
                         }), 1e-6f, "opacity " + std::to_string(opacity));
        }
        // Alpha always comes from the source, at every opacity.
        for (size_t i = 3; i < out.pixels.size(); i += 4) EXPECT_EQ(out.pixels[i], 0.6f);
    }
}

// The blend's source is float, not held as the chain's half-float textures are: at no impact every
// finite source value comes back bit for bit (-0 too), and large ones blend with their own value.
// Only NaN and infinities are made finite.
TEST_F(FilmStages, OutputBlendKeepsEveryFiniteSourceValue)
{
    const float inf = HUGE_VALF;
    // Values past the largest half float (1e6, 7e4), the largest half float itself, ordinary
    // values, -0, an infinity and NaN. Each texel holds one value in all four channels.
    const std::vector<float> values = {1e6f, 7e4f, 65504.0f, 2.0f, 0.25f, -0.0f, -3.0f, -1e6f, inf, std::nanf("")};
    const size_t n = values.size();
    Frame source{n, 1, std::vector<float>(n * 4)};
    for (size_t x = 0; x < n; ++x)
        source.set(x, 0, {values[x], values[x], values[x], values[x]});
    const Frame film = mixed_frame(n, 1);
    auto blend_source = make_texture(n, 1, &source.pixels);
    for (float opacity : {0.0f, 50.0f, 100.0f}) {
        State state;
        state.output.opacity.value = opacity;
        const Frame out = run<OutputBlendKernel>(film, state, blend_source);
        for (size_t x = 0; x < n; ++x)
            for (size_t k = 0; k < 4; ++k) {
                const float got = out.at(x, 0)[k], from = source.at(x, 0)[k];
                const std::string what = "source " + std::to_string(from) + " at " + std::to_string(opacity) + "%";
                ASSERT_TRUE(std::isfinite(got)) << what;
                // A finite source at zero opacity, or a finite source alpha at any opacity, must
                // match bit for bit; memcmp tells -0 from 0.
                if (std::isfinite(from) && (opacity == 0.0f || k == 3)) {
                    EXPECT_EQ(std::memcmp(&got, &from, sizeof got), 0) << what << " came back as " << got;
                } else if (k < 3 && opacity == 100.0f && std::fabs(from) > 65504.0f) {
                    EXPECT_EQ(got, film.at(x, 0)[k]) << what << ": the film look, not swamped by the source";
                } else {
                    // The mix with the source as given (1e6 at half is 5e5 and half the look), to the
                    // float rounding of the larger of the two.
                    const float want = output_blend_pixel(state, film.at(x, 0), source.at(x, 0))[k];
                    // The tolerance scales with the larger of the result and the source size,
                    // capped at 65504, with NaN counting as 0. For 1e6 at half opacity, want is
                    // about 5e5 and the tolerance about 0.5.
                    const float size = std::isnan(from) ? 0.0f : std::min(std::fabs(from), 65504.0f);
                    EXPECT_NEAR(got, want, 1e-6f * std::max({1.0f, std::fabs(want), size})) << what;
                }
            }
    }
}

TEST_F(FilmStages, GateWeaveSamplesAsTheFormulaSays)
{
    const Frame in = mixed_frame(12, 8);
    // No weave: every texel centre samples itself, so the frame comes back unchanged.
    const Frame same = run<GateWeaveKernel>(in, State());
    EXPECT_EQ(same.pixels, in.pixels);

    // A translation of one texel to the right and two up moves the content one texel to the left
    // and two down; the texels whose sample falls outside get black with their own alpha.
    State shifted;
    // 1/12 of width 12 is one texel, and -0.25 of height 8 is two texels.
    shifted.gate_weave.translate_x = 1.0f / 12.0f;
    shifted.gate_weave.translate_y = -0.25f;
    const Frame moved = run<GateWeaveKernel>(in, shifted);
    expect_frame(moved, gate_weave(shifted, in), 1e-5f, "translation");
    // Output (3, 7) samples px = 3.5 + 1 = 4.5 and py = 7.5 - 2 = 5.5, the centre of input texel
    // (4, 5), so exact equality is expected.
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(moved.at(3, 7)[c], in.at(4, 5)[c]);
    // Rows 0 and 1 sample at py = 0.5 - 2 and 1.5 - 2, both above the picture.
    for (size_t y : {0, 1})
        for (size_t x = 0; x < in.width; ++x) {
            const Rgba outside = moved.at(x, y);
            EXPECT_EQ(outside, (Rgba{0.0f, 0.0f, 0.0f, in.at(x, y)[3]})) << x;
        }

    State turned;
    // Zoom, a small rotation in radians and a slight vertical shift; samples now fall between
    // texel centres, so the tolerance is looser.
    turned.gate_weave.scale = 0.93f;
    turned.gate_weave.angle = 0.05f;
    turned.gate_weave.translate_y = 0.01f;
    expect_frame(run<GateWeaveKernel>(in, turned), gate_weave(turned, in), 1e-4f, "zoom and rotation");
    // pixel_aspect widens the offsets before rotation and narrows them after it, so rotated
    // samples move differently at each aspect.
    for (float aspect : {2.0f, 0.9f}) {
        turned.frame.pixel_aspect = aspect;
        expect_frame(run<GateWeaveKernel>(in, turned), gate_weave(turned, in), 1e-4f,
                     "zoom and rotation at pixel aspect " + std::to_string(aspect));
    }
}

// In place, as the Post chain runs it, and twice over textures holding different contents.
TEST_F(FilmStages, GateWeaveInPlaceIsDefinedEverywhere)
{
    State state;
    state.gate_weave.scale = 1.3f;
    state.gate_weave.angle = -0.2f;
    const Frame in = mixed_frame(10, 6);
    std::vector<std::vector<float>> results;
    // Two runs after different garbage fills; equal results show that the output does not depend
    // on whatever the freed memory held.
    for (float fill : {-5.0f, 7.0f}) {
        auto texture = make_texture(10, 6, &in.pixels);
        {
            // Freed just before the run: the temporary texture may get its memory.
            std::vector<float> garbage(in.pixels.size(), fill);
            // The texture is created and released at once, inside this block.
            make_texture(10, 6, &garbage);
        }
        GateWeaveKernel kernel(queue, state, nullptr, nullptr, false, std::string());
        // The same texture serves as source and destination.
        kernel.process(texture, texture);
        results.push_back(read_texture(texture));
    }
    EXPECT_EQ(results[0], results[1]);
    // The in-place result must also match the reference, which always reads from an unchanged
    // input.
    expect_frame(Frame{10, 6, results[0]}, gate_weave(state, in), 1e-4f, "in place");
}

} // namespace
} // namespace celluvia::test
