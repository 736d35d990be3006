#include "chain_gpu_fixture.hpp"
#include "film_reference.hpp"

#include "processor/film_filter.hpp"
#include "processor/grain_timer.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace celluvia::test {
namespace {

std::vector<float> ramp(size_t width, size_t height)
{
    std::vector<float> pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>(i % 97) / 37.0f - 0.5f; // values below 0 and above 1 too
    return pixels;
}

// Reports the first few non-finite floats of a render; returns how many it reported.
size_t report_non_finite(const std::vector<float>& got, size_t width)
{
    size_t failures = 0;
    for (size_t i = 0; i < got.size() && failures < 8; ++i)
        if (!std::isfinite(got[i])) {
            ADD_FAILURE() << "float " << i << " (texel " << i / 4 % width << "," << i / 4 / width << ") is " << got[i];
            ++failures;
        }
    return failures;
}

class FilmFilter : public GpuTest {
protected:
    std::vector<float> render(const State& state, const std::vector<float>& pixels, size_t width, size_t height)
    {
        auto source = make_texture(width, height, &pixels);
        auto destination = make_texture(width, height);
        processor::Film film(queue, state, nullptr, nullptr, false, std::string());
        EXPECT_EQ(film.name, "Film Filter");
        EXPECT_EQ(film.base()->name, "Base Filter");
        EXPECT_EQ(film.post()->name, "Post Filter");
        film.set_source(source);
        film.set_destination(destination);
        film.process();
        return read_texture(destination);
    }
};

// Stages of other kernels (input, film profile, print profile, grain, halation, bloom, false
// colours) are left out or off here; they have tests of their own.
State without_built_stages(State state)
{
    state.input.include = false;
    state.film.include = false;
    state.print_options.print_media.include = false;
    return state;
}

// With every record left out the Film copies the source exactly; otherwise the result is the
// stages' CPU forms applied in the chain's order.
TEST_F(FilmFilter, ChainMatchesItsStagesInRunOrder)
{
    State all_on;
    all_on.vignette_options.enabled = true;
    all_on.grain_options.include = false; // tested on its own
    all_on.film_breath.include = all_on.film_breath.enabled = true;
    all_on.gate_weave.include = all_on.gate_weave.enabled = true;
    all_on.gate_weave.translate_x = 0.02f;
    all_on.gate_weave.angle = 0.01f;
    all_on.halation_options.include = all_on.bloom_options.include = false; // tested on their own

    State tuned = all_on;
    tuned.vignette_options.gradient.value1.value = 25.0f;
    tuned.vignette_options.opacity.value = 70.0f;
    tuned.print_options.exposure = 0.6f;
    tuned.print_options.tonal_contrast.value = -15.0f;
    tuned.expand.blacks.value = 5.0f;
    tuned.expand.whites.value = 95.0f;
    tuned.print_options.color_head.cyan.value = 12.0f;
    tuned.print_options.color_head.yellow.value = -8.0f;
    tuned.print_options.saturation.value = 70.0f;
    tuned.output.opacity.value = 80.0f;
    tuned.gate_weave.scale = 0.98f;

    State none;
    none.input.include = none.film.include = none.expand.include = none.print_options.include = false;
    none.print_options.color_head.include = false;
    none.grain_options.include = none.halation_options.include = none.bloom_options.include = false;
    none.vignette_options.include = none.output.include = none.output.false_colors.include = false;

    // Built but switched off: the Film copies too.
    State off;
    off.print_options.enabled = off.print_options.color_head.enabled = off.expand.enabled = false;

    struct Case {
        const char* name;
        State state;
    };
    for (const Case& c : {Case{"default", without_built_stages(State())}, Case{"all on", without_built_stages(all_on)},
                          Case{"tuned", without_built_stages(tuned)}, Case{"none", none},
                          Case{"off", without_built_stages(off)}}) {
        const auto pixels = ramp(17, 9);
        const auto got = render(c.state, pixels, 17, 9);
        if (std::string(c.name) == "none" || std::string(c.name) == "off") {
            EXPECT_EQ(got, pixels) << c.name;
            continue;
        }
        const Frame want = film_chain(c.state, Frame{17, 9, pixels});
        size_t failures = 0;
        for (size_t i = 0; i < got.size() && failures < 8; ++i)
            if (!(std::fabs(got[i] - want.pixels[i]) <= 2e-4f)) {
                ADD_FAILURE() << c.name << ": float " << i << " is " << got[i] << ", expected " << want.pixels[i];
                ++failures;
            }
    }
}

// A colour head at opacity 0 is an identity: the chain skips it, so even infinite texels, which the
// head's blend would turn into NaN, pass unchanged.
TEST_F(FilmFilter, ColourHeadAtOpacityZeroIsSkipped)
{
    State state = without_built_stages(State());
    state.print_options.enabled = state.expand.enabled = false;
    state.print_options.color_head.enabled = true;
    state.print_options.color_head.cyan.value = 20.0f;
    state.print_options.color_head.blending.opacity.value = 0.0f;
    state.output.include = false;
    auto pixels = ramp(9, 5);
    pixels[4] = std::numeric_limits<float>::infinity();
    pixels[9] = -std::numeric_limits<float>::infinity();
    // The chain's entry has made the infinities the largest finite half-float values.
    auto finite = pixels;
    finite[4] = 65504.0f;
    finite[9] = -65504.0f;
    EXPECT_EQ(render(state, pixels, 9, 5), finite);
}

// The output blend mixes with the Film's own source, not with what Base made of it.
TEST_F(FilmFilter, OutputBlendTakesTheFilmSource)
{
    State state;
    state.print_options.exposure = 1.0f;
    state.print_options.saturation.value = 20.0f;
    const auto pixels = ramp(13, 7);
    state.output.opacity.value = 0.0f;
    EXPECT_EQ(render(state, pixels, 13, 7), pixels);

    state.output.opacity.value = 100.0f;
    const auto film = render(state, pixels, 13, 7);
    EXPECT_NE(film, pixels);
    for (size_t i = 3; i < film.size(); i += 4)
        EXPECT_EQ(film[i], pixels[i]) << "alpha of texel " << i / 4;
}

// Every stage of the chain on, grain on a small canvas.
State every_stage()
{
    State every;
    every.input.include = every.input.enabled = true;
    every.input.ca_reduction.include = every.input.ca_reduction.enabled = true;
    every.film.include = every.film.enabled = true;
    every.expand.include = every.expand.enabled = true;
    every.print_options.include = every.print_options.enabled = true;
    every.print_options.color_head.include = every.print_options.color_head.enabled = true;
    every.grain_options.include = every.grain_options.enabled = true;
    every.grain_options.canvas_size.width = 80.0f;
    every.grain_options.canvas_size.height = 60.0f;
    every.halation_options.include = every.halation_options.enabled = true;
    every.bloom_options.include = every.bloom_options.enabled = true;
    every.vignette_options.include = every.vignette_options.enabled = true;
    every.film_breath.include = every.film_breath.enabled = true;
    every.gate_weave.include = every.gate_weave.enabled = true;
    every.gate_weave.scale = 0.97f;
    every.gate_weave.angle = 0.02f;
    every.output.include = true;
    return every;
}

// NaN and infinite pixels, common in computer-generated frames, are made finite at the chain's
// entry (NaN to 0, infinities to the largest finite value, signed): with every stage on, the whole
// frame comes out finite instead of a block spreading from them, and +Inf comes out as a highlight.
TEST_F(FilmFilter, NonFinitePixelsComeOutFinite)
{
    const State every = every_stage();
    State false_colours = every;
    false_colours.output.false_colors.include = false_colours.output.false_colors.enabled = true;

    const size_t w = 40, h = 30;
    auto pixels = ramp(w, h);
    const float nan = std::nanf(""), inf = HUGE_VALF;
    auto put = [&](size_t x, size_t y, std::array<float, 4> c) {
        std::copy(c.begin(), c.end(), pixels.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 4));
    };
    put(5, 5, {nan, nan, nan, nan});
    put(20, 15, {inf, inf, inf, 1.0f});
    put(30, 8, {0.2f, -inf, 0.4f, inf});
    put(12, 22, {nan, 0.5f, inf, 1.0f});
    for (const State& state : {every, false_colours}) {
        report_non_finite(render(state, pixels, w, h), w);
    }
    const auto got = render(every, pixels, w, h);
    float mean = 0.0f;
    for (size_t i = 0; i < got.size(); i += 4) mean += got[i] / static_cast<float>(w * h);
    EXPECT_GT(got[(15 * w + 20) * 4], mean) << "the infinite texel is a highlight";
}

// Finite values beyond the largest half float (bright emitters of rendered frames) would become
// infinite in the chain's half-float textures and come out black; at the entry every value is held
// to that largest value, so such bands render exactly as an infinite band does, with every stage on
// and with the default ones, and the output blend over them stays finite.
TEST_F(FilmFilter, HugeFinitePixelsRenderAsInfiniteOnes)
{
    const size_t w = 40, h = 30;
    const float inf = HUGE_VALF;
    const std::array<float, 5> bands = {1e5f, 1e8f, 1e30f, inf, -1e30f};
    auto pixels = ramp(w, h);
    auto as_infinite = pixels;
    for (size_t y = 0; y < h; ++y)
        for (size_t b = 0; b < bands.size(); ++b)
            for (size_t x = 4 + b * 7; x < 8 + b * 7; ++x)
                for (size_t c = 0; c < 3; ++c) {
                    pixels[(y * w + x) * 4 + c] = bands[b];
                    as_infinite[(y * w + x) * 4 + c] = bands[b] > 0.0f ? inf : bands[b];
                }
    // One grain pattern for both renders.
    processor::grain_timer::fix(0.25f);
    for (const State& state : {every_stage(), State()}) {
        const auto got = render(state, pixels, w, h);
        size_t failures = report_non_finite(got, w);
        const auto want = render(state, as_infinite, w, h);
        for (size_t i = 0; i < got.size() && failures < 8; ++i)
            if (!(got[i] == want[i])) {
                ADD_FAILURE() << "float " << i << " (texel " << i / 4 % w << "," << i / 4 / w << ") is " << got[i]
                              << ", as an infinite band " << want[i];
                ++failures;
            }
        // Each positive band is a highlight, not the black that overflowing values gave.
        for (size_t b = 0; b < 4; ++b)
            EXPECT_GT(got[(15 * w + 5 + b * 7) * 4 + 1], 0.5f) << "band of " << bands[b];
    }
    processor::grain_timer::fix(std::nullopt);
}

} // namespace
} // namespace celluvia::test
