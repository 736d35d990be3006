#include "chain_gpu_fixture.hpp"

#include "processor/film_filter.hpp"

namespace celluvia::test {
namespace {

std::vector<float> ramp(size_t width, size_t height)
{
    std::vector<float> pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>(i % 97) / 37.0f - 0.5f; // values below 0 and above 1 too
    return pixels;
}

class FilmFilter : public GpuTest {};

// Stages whose kernels exist are left out here; they have tests of their own.
State without_built_stages(State state)
{
    state.input.include = false;
    state.film.include = false;
    state.print_options.print_media.include = false;
    return state;
}

// Until the film kernels exist, every combination of stages gives the source back exactly.
TEST_F(FilmFilter, ChainWithoutKernelsCopiesTheSource)
{
    State all_on;
    all_on.vignette_options.enabled = all_on.bloom_options.enabled = all_on.grain_options.enabled = true;
    // Stages with kernels have tests of their own and are left out here.
    all_on.grain_options.include = false;
    all_on.film_breath.include = all_on.film_breath.enabled = true;
    all_on.gate_weave.include = all_on.gate_weave.enabled = true;
    all_on.output.false_colors.enabled = false; // the false-colour view is tested on its own
    all_on.halation_options.include = all_on.bloom_options.include = false; // tested on their own
    State none;
    none.input.include = none.film.include = none.expand.include = none.print_options.include = false;
    none.grain_options.include = none.halation_options.include = none.bloom_options.include = false;
    none.vignette_options.include = none.output.include = none.output.false_colors.include = false;
    for (const State& state : {without_built_stages(State()), without_built_stages(all_on), none}) {
        const auto pixels = ramp(17, 9);
        auto source = make_texture(17, 9, &pixels);
        auto destination = make_texture(17, 9);
        processor::Film film(queue, state, nullptr, nullptr, false, std::string());
        EXPECT_EQ(film.name, "Film Filter");
        EXPECT_EQ(film.base()->name, "Base Filter");
        EXPECT_EQ(film.post()->name, "Post Filter");
        film.set_source(source);
        film.set_destination(destination);
        film.process();
        EXPECT_EQ(read_texture(destination), pixels);
    }
}

} // namespace
} // namespace celluvia::test
