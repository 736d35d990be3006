/*
 * Tests the combined halation and bloom mixer at two levels. A device truth table runs the mixer
 * kernel on two-pixel row textures and compares each output exactly with mixer_ref. The chain
 * tests run a whole film on a spot frame and compare it with single kernels run alone, or with
 * their outputs combined on the CPU. The expected image for each on/off and mask-view combination
 * is built from those single-kernel runs. The last checks show the film disabling the mixer while
 * neither effect is on and re-enabling it after an update.
 */
#include "optical_reference.hpp"

#include "processor/bloom_kernel.hpp"
#include "processor/halation_bloom_mixer.hpp"
#include "processor/halation_kernel.hpp"

namespace celluvia::test {
namespace {

class MixerDevice : public GpuTest {};
class Mixer : public GpuTest {};

// Every combination of the four flags, against the nine rows of the mix; differences stay unclamped.
TEST_F(MixerDevice, TruthTable)
{
    // The alphas differ between the source, bloom and halation pixels, so the comparison also
    // shows which input's alpha the kernel keeps; a halation red of 1.2 checks values above 1.
    const std::vector<Rgba> in = {{0.5f, 0.4f, 0.3f, 0.5f}, {0.9f, 0.1f, 0.6f, 1.0f}};
    const std::vector<Rgba> bloom = {{0.2f, 0.1f, 0.05f, 0.0f}, {0.0f, 0.3f, 0.7f, 1.0f}};
    const std::vector<Rgba> halation = {{0.8f, 0.45f, 0.1f, 1.0f}, {1.2f, 0.2f, 0.3f, 0.0f}};
    auto source = row_texture(in);
    auto b = row_texture(bloom);
    auto h = row_texture(halation);
    // Bit 0 switches bloom on, bit 1 halation, bit 2 the bloom mask view and bit 3 the halation
    // mask view; for example, flags 6 is halation on with only the bloom mask view set.
    for (int flags = 0; flags < 16; ++flags) {
        const bool bloom_on = flags & 1, halation_on = flags & 2, bloom_mask = flags & 4, halation_mask = flags & 8;
        const auto actual = run_pass("kernel_halation_bloom_mixer", source, [&](CommandEncoder& encoder) {
            encoder.set(b, 2);
            encoder.set(h, 3);
            encoder.set(bloom_on, 4);
            encoder.set(halation_on, 5);
            encoder.set(bloom_mask, 6);
            encoder.set(halation_mask, 7);
        });
        for (size_t i = 0; i < in.size(); ++i) {
            const Rgba expected = mixer_ref(in[i], bloom[i], halation[i], bloom_on, halation_on, bloom_mask,
                                            halation_mask);
            // Exact equality: the kernel must reproduce the reference bit for bit, with no
            // tolerance.
            EXPECT_EQ(actual[i], expected) << "flags " << flags << " pixel " << i;
        }
    }
}

TEST_F(Mixer, KeepsTheCallersMaskViewsAndOverridesItsCopy)
{
    for (bool bloom_mask : {false, true})
        for (bool halation_mask : {false, true}) {
            // A fresh State for each of the four combinations, so no flag carries over from the
            // last one.
            State state;
            state.bloom_options.mask_view.mode = bloom_mask;
            state.halation_options.mask_view.mode = halation_mask;
            state.bloom_options.impact.value = 42.0f;
            HalationBloomMixer mixer(queue, state, nullptr, nullptr, false, std::string());
            EXPECT_EQ(mixer.get_bloom_mask_mode(), bloom_mask);
            EXPECT_EQ(mixer.get_halation_mask_mode(), halation_mask);
            // Whatever the caller set, the mixer's own copy has bloom mask view on and halation
            // mask view off. That matches how BothAddTheBloomGlowToTheHalationImage gets the bloom
            // glow alone.
            EXPECT_TRUE(mixer.get_state().bloom_options.mask_view.mode);
            EXPECT_FALSE(mixer.get_state().halation_options.mask_view.mode);
            // A field the mixer does not override is copied through unchanged.
            EXPECT_EQ(mixer.get_state().bloom_options.impact.value, 42.0f);
        }
}

// Basic size 8 makes a 24 x 16 frame analysed at reduced size, keeping the chain tests small.
State both(bool halation, bool bloom)
{
    State state = optics_only();
    state.halation_options.enabled = halation;
    state.bloom_options.enabled = bloom;
    state.halation_options.basic_size = 8.0f;
    state.bloom_options.basic_size = 8.0f;
    return state;
}

constexpr size_t kWidth = 24, kHeight = 16;

TEST_F(Mixer, HalationOnlyEqualsHalationAlone)
{
    const auto frame = spot_frame(kWidth, kHeight);
    const State state = both(true, false);
    const auto mixed = run_film(state, frame, kWidth, kHeight);
    // The inequality guards against a trivial pass where every stage just copies the frame.
    EXPECT_EQ(mixed, run_alone<HalationKernel>(state, frame, kWidth, kHeight));
    EXPECT_NE(mixed, frame);
}

TEST_F(Mixer, BloomOnlyEqualsBloomAlone)
{
    const auto frame = spot_frame(kWidth, kHeight);
    // Bloom alone must match with its mask view off and on, since the mixer's forced mask view
    // must not leak into the output.
    for (bool mask_view : {false, true}) {
        State state = both(false, true);
        state.bloom_options.mask_view.mode = mask_view;
        const auto mixed = run_film(state, frame, kWidth, kHeight);
        EXPECT_EQ(mixed, run_alone<FilmBloomKernel>(state, frame, kWidth, kHeight)) << "mask view " << mask_view;
        EXPECT_NE(mixed, frame);
    }
}

// With neither effect on the mixer would only copy its source: the chain skips it and gives the
// copy it would have made; an update that turns an effect on runs it again.
TEST_F(Mixer, NeitherIsSkippedAndGivesTheMixersCopy)
{
    const auto frame = spot_frame(kWidth, kHeight);
    const auto copy = run_alone<HalationBloomMixer>(both(false, false), frame, kWidth, kHeight);
    EXPECT_EQ(copy, frame);
    // With both effects off, the film's output is the mixer's plain copy, which equals the frame.
    EXPECT_EQ(run_film(both(false, false), frame, kWidth, kHeight), copy);

    processor::Film film(queue, both(false, false), nullptr, nullptr, false, std::string());
    const auto& mixer = film.base()->halation_bloom_mixer();
    ASSERT_TRUE(mixer);
    // Right after construction with both effects off, the mixer is already disabled.
    EXPECT_FALSE(film.base()->is_enabled(mixer));
    // The final false/false pair checks that an update disables the mixer again after it has been
    // on.
    for (const auto& [halation, bloom] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true},
                                          std::pair{false, false}}) {
        film.base()->update(both(halation, bloom));
        EXPECT_EQ(film.base()->is_enabled(mixer), halation || bloom) << halation << bloom;
    }
}

// Both on with only the halation's mask view: the halation glow alone, unclamped; no bloom.
TEST_F(Mixer, HalationMaskViewShowsTheHalationGlowAlone)
{
    const auto frame = spot_frame(kWidth, kHeight);
    State state = both(true, true);
    state.halation_options.mask_view.mode = true;
    const auto mixed = run_film(state, frame, kWidth, kHeight);

    State complete = state;
    complete.halation_options.mask_view.mode = false;
    const auto halation = run_alone<HalationKernel>(complete, frame, kWidth, kHeight);
    std::vector<float> expected(frame.size());
    // Alpha comes from the frame; colour is the halation image minus the frame, so halation 0.7
    // over a frame value of 0.5 gives 0.2.
    for (size_t i = 0; i < frame.size(); ++i) expected[i] = i % 4 == 3 ? frame[i] : halation[i] - frame[i];
    EXPECT_EQ(mixed, expected);
}

// Both on without mask views: the complete halation image plus the bloom glow.
TEST_F(Mixer, BothAddTheBloomGlowToTheHalationImage)
{
    const auto frame = spot_frame(kWidth, kHeight);
    const State state = both(true, true);
    const auto mixed = run_film(state, frame, kWidth, kHeight);

    const auto halation = run_alone<HalationKernel>(state, frame, kWidth, kHeight);
    State glow = state;
    // The bloom mask view yields the bloom glow alone, to be added to the complete halation image.
    glow.bloom_options.mask_view.mode = true;
    const auto bloom = run_alone<FilmBloomKernel>(glow, frame, kWidth, kHeight);
    std::vector<float> expected(frame.size());
    // Alpha stays the frame's; colour is the halation image plus the bloom glow, unclamped.
    for (size_t i = 0; i < frame.size(); ++i) expected[i] = i % 4 == 3 ? frame[i] : halation[i] + bloom[i];
    EXPECT_EQ(mixed, expected);
}

} // namespace
} // namespace celluvia::test
