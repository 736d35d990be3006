#include "chain_gpu_fixture.hpp"
#include "color_reference.hpp"

#include "processor/ca_reduction.hpp"
#include "processor/film_filter.hpp"
#include "processor/optical_reduction.hpp"

#include <algorithm>
#include <cmath>

namespace celluvia::test {
namespace {

TEST(CAReductionSize, ReducedCopyKeepsTheAspectAndAtLeastOneTexel)
{
    struct Case {
        size_t width, height, reduced_width, reduced_height;
    } cases[] = {
        {3840, 2160, 1280, 720}, {4096, 2160, 1365, 720}, {1000, 1001, 719, 720},
        {640, 480, 640, 480}, // never enlarged
        {2, 2000, 1, 720},    // 0.72 texels wide without the floor of 1
        {2000, 2, 2000, 2},
    };
    for (const Case& c : cases) {
        TextureDesc source;
        source.width = c.width;
        source.height = c.height;
        source.label = "source";
        const TextureDesc reduced = reduced_texture_desc(source, 720.0f);
        EXPECT_EQ(reduced.width, c.reduced_width) << c.width << "x" << c.height;
        EXPECT_EQ(reduced.height, c.reduced_height) << c.width << "x" << c.height;
        EXPECT_EQ(reduced.pixel_format, source.pixel_format);
        EXPECT_EQ(reduced.label, source.label);
    }
}

class CAReduction : public GpuTest {
protected:
    std::vector<float> run(const State& state, int w, int h, const std::vector<float>& pixels)
    {
        auto source = make_texture(static_cast<size_t>(w), static_cast<size_t>(h), &pixels);
        auto destination = make_texture(static_cast<size_t>(w), static_cast<size_t>(h));
        CAReductionKernel kernel(queue, state, nullptr, nullptr, false, std::string());
        kernel.process(source, destination);
        return read_texture(destination);
    }
};

State ca_state(float amount, float details)
{
    State state;
    state.input.ca_reduction.enabled = true;
    state.input.ca_reduction.amount.value = amount;
    state.input.ca_reduction.details.value = details;
    return state;
}

std::vector<float> pattern(int w, int h)
{
    std::vector<float> p(static_cast<size_t>(w * h) * 4);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (i % 4 == 3) ? 0.75f : static_cast<float>((i * 37) % 101) / 100.0f;
    return p;
}

// With no fringe weight the correction is the Lab round trip of the source, alpha kept.
TEST_F(CAReduction, ZeroAmountOrDetailsGivesTheLabRoundTrip)
{
    const int w = 29, h = 23;
    const auto pixels = pattern(w, h);
    for (const State& state : {ca_state(0.0f, 50.0f), ca_state(50.0f, 0.0f)}) {
        const auto got = run(state, w, h, pixels);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const Rgb want = lab_to_rgb(rgb_to_lab({pixels[i], pixels[i + 1], pixels[i + 2]}));
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(got[i + c], want[c], 1e-4f) << "texel " << i / 4 << " channel " << c;
            EXPECT_EQ(got[i + 3], pixels[i + 3]);
        }
    }
}

TEST_F(CAReduction, TallThinAndReducedFramesRender)
{
    for (const auto& [w, h] : {std::pair{2, 2000}, std::pair{1000, 1001}, std::pair{1, 1}}) {
        const auto got = run(ca_state(50.0f, 50.0f), w, h, pattern(w, h));
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return std::isfinite(v); }))
            << w << "x" << h;
    }
}

// A white disc on dark grey with a purple ring round it: the ring's chroma drops, its L* stays.
TEST_F(CAReduction, PurpleFringeLosesChromaAndKeepsLightness)
{
    const int w = 160, h = 120;
    const float cx = 80.0f, cy = 60.0f, disc = 30.0f, ring = 3.0f;
    std::vector<float> pixels(static_cast<size_t>(w * h) * 4);
    std::vector<size_t> fringe;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x) * 4;
            const float d = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy);
            Rgb c{0.15f, 0.15f, 0.15f};
            if (d <= disc) {
                c = {1.0f, 1.0f, 1.0f};
            } else if (d <= disc + ring) {
                c = {0.55f, 0.2f, 0.8f};
                fringe.push_back(i);
            }
            std::copy(c.begin(), c.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i));
            pixels[i + 3] = 1.0f;
        }
    const auto got = run(ca_state(50.0f, 50.0f), w, h, pixels);
    auto chroma = [](const Rgb& lab) { return std::hypot(lab[1], lab[2]); };
    double before = 0.0, after = 0.0;
    for (size_t i : fringe) {
        const Rgb in = rgb_to_lab({pixels[i], pixels[i + 1], pixels[i + 2]});
        const Rgb out = rgb_to_lab({got[i], got[i + 1], got[i + 2]});
        before += chroma(in);
        after += chroma(out);
        EXPECT_NEAR(out[0], in[0], 0.5f) << "fringe texel " << i / 4;
    }
    EXPECT_LT(after, 0.6 * before) << "mean chroma " << before / static_cast<double>(fringe.size()) << " -> "
                                   << after / static_cast<double>(fringe.size());
}

// In the film chain with the other stages off, the frame is the kernel's.
TEST_F(CAReduction, FilmChainRunsTheStage)
{
    const int w = 29, h = 23;
    const auto pixels = pattern(w, h);
    State state = ca_state(0.0f, 50.0f);
    state.input.enabled = false;
    state.input.camera.include = false;
    state.film.include = state.expand.include = state.print_options.include = state.grain_options.include = false;
    state.print_options.color_head.include = false;
    state.halation_options.include = state.bloom_options.include = state.vignette_options.include = false;
    state.output.include = state.output.false_colors.include = false;
    state.film_breath.include = state.gate_weave.include = false;
    auto source = make_texture(w, h, &pixels);
    auto destination = make_texture(w, h);
    processor::Film film(queue, state, nullptr, nullptr, false, std::string());
    film.set_source(source);
    film.set_destination(destination);
    film.process();
    EXPECT_EQ(read_texture(destination), run(state, w, h, pixels));
}

} // namespace
} // namespace celluvia::test
