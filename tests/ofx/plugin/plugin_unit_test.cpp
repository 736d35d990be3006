/*
 * Unit tests for pure helpers of the plug-in layer, each calling a function with fixed inputs and
 * checking its result. They cover the host check behind the camera-stream flag, pinned identity
 * values, and device rotation under many concurrent renders. They also cover how an edition mask
 * switches stages of the chain on, how per-frame time curves overwrite print and gate weave
 * fields, and the mode value shared with the framework. The device tests use local counters, and
 * the mode test restores the global it changes.
 */
#include "interaction.hpp"
#include "plugin_globals.hpp"
#include "render_processor.hpp"
#include "processor/plugin_mode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace celluvia::ofx {
namespace {

// A host whose first 14 characters match the reference name, ignoring case, gets the flag from its
// major version and ignores the current value: true at 16 to 18, false at 12 and 15. Any other
// host, the empty name included, returns the current value unchanged.
TEST(CameraStreamFlag, HostNameCases)
{
    // One row per call. The expected value is what camera_stream_allowed_for_host must return for
    // this name, major version and current flag.
    struct Case {
        const char* name;
        int major;
        bool current;
        bool expected;
    };
    const Case cases[] = {
        {"DaVinciResolve", 16, true, true},
        {"DaVinciResolve", 17, false, true},
        {"DaVinciResolve", 15, true, false},
        {"davinciresolve", 12, true, false},
        {"DAVINCIRESOLVELite", 15, true, false}, // only the first 14 characters count
        {"DaVinciResolveStudio", 18, true, true},
        {"DaVinci Resolve", 15, true, true},     // a blank between the words: no match
        {"DaVinci", 10, true, true},             // shorter than 14 characters
        {"", 1, true, true},
        {"Nuke", 13, true, true},
        {"Nuke", 13, false, false},              // any other host keeps the flag
    };
    // Name and major go into the failure message, since several rows share a name.
    for (const Case& c : cases)
        EXPECT_EQ(camera_stream_allowed_for_host(c.name, c.major, c.current), c.expected) << c.name << " " << c.major;
}

// Pins constants that the host and the packaged files rely on, so changing any of them fails here.
TEST(PluginIdentity, FixedValues)
{
    EXPECT_STREQ(plugin_identifier, "com.celluvia.film_tavo.v5");
    EXPECT_EQ(shipped_edition_mask, 0x139BF);
    EXPECT_EQ(shipped_default_on_mask, 0x100);
    // Only the key's length of 32 bytes is checked, never its content.
    EXPECT_EQ(profile_payload_key().size(), 32u);
    // The path is searched for the bundle file name rather than compared whole, so the test passes
    // wherever the bundle is installed. The full path is printed on failure.
    const std::string path = bundle_path();
    EXPECT_NE(path.find("/CelluviaTavoOpenCL_x86_64_v5.ofx.bundle"), std::string::npos) << path;
    EXPECT_EQ(default_film_profile_id(), "kodak-vision3-250d");
}

// Renders without a host queue take the devices in turn, and never an index outside the list,
// even after more renders than an int counts.
TEST(DeviceChoice, CyclesWithinTheList)
{
    // With two devices, successive draws from a fresh counter must alternate 0, 1, 0, 1, 0.
    std::atomic<int> counter{0};
    for (int expected : {0, 1, 0, 1, 0})
        EXPECT_EQ(next_device_index(counter, 2), expected);
    // Starting at the largest int, the next draws go past the point where the atomic counter
    // wraps. All seven indices must still fall in 0..2, so a negative remainder would fail here.
    counter = std::numeric_limits<int>::max();
    for (int k = 0; k < 7; ++k) {
        const int index = next_device_index(counter, 3);
        EXPECT_GE(index, 0) << k;
        EXPECT_LT(index, 3) << k;
    }
}

// A frame tries every device once, from one number of the shared counter on, however the draws of
// renders on other threads fall between.
TEST(DeviceChoice, ATurnTriesEveryDeviceWhateverOthersDraw)
{
    std::atomic<int> counter{0};
    // A turn lists every device, starting from one drawn number. The first turn gives 0,1,2 and
    // the next 1,2,0, so each turn moves the counter by one, not by the device count.
    EXPECT_EQ(device_turn(counter, 3), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(device_turn(counter, 3), (std::vector<size_t>{1, 2, 0}));
    // With no devices the turn is empty.
    EXPECT_TRUE(device_turn(counter, 0).empty());
    constexpr size_t devices = 8;
    std::atomic<int> partial{0};
    std::vector<std::thread> threads;
    // 32 threads each take 2000 turns over 8 devices from the one shared counter, so their draws
    // interleave. A turn is partial if it has the wrong length, misses a device or repeats one.
    for (int t = 0; t < 32; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                std::vector<size_t> turn = device_turn(counter, devices);
                // Sorting turns any rotation into 0..7, so the check holds for every start. The
                // size test comes first in the condition, so turn[i] is never read past the end of
                // a shorter vector.
                std::sort(turn.begin(), turn.end());
                for (size_t i = 0; i < devices; ++i)
                    if (turn.size() != devices || turn[i] != i) {
                        ++partial;
                        break;
                    }
            }
        });
    for (auto& t : threads) t.join();
    // partial is atomic because every thread may increment it. Zero means all 64000 turns were
    // full permutations.
    EXPECT_EQ(partial.load(), 0);
}

// Which stages an edition builds into the chain.
TEST(EditionMask, IncludeFlags)
{
    // Expected include flags for each stage after apply_edition with this mask, in the order the
    // aggregate rows below list them.
    struct Case {
        int32_t mask;
        bool input, camera, defringe, film, expand, print, head, media, grain, halation, bloom, vignette, false_color,
            breath, weave, output, blur, checker;
    };
    // Rows are the shipped mask, no bits, the film breath bit alone, all twenty low bits, and the
    // input bit alone. With mask 0 the camera and defringe columns read true, but they are checked
    // only when input is included.
    const Case cases[] = {
        {0x139BF, true, true, true, true, true, true, true, false, true, false, true, true, true, false, false, true,
         false, false},
        {0, false, true, true, false, false, false, false, false, false, false, false, false, false, false, false,
         false, false, false},
        {0x4000, false, true, true, false, false, true, true, false, false, false, false, false, false, true, false,
         false, false, false},
        {0xFFFFF, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true,
         true},
        {0x1, true, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
         false, false, false},
    };
    for (const Case& c : cases) {
        const State s = apply_edition(State(), c.mask);
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(s.input.include, c.input);
        // Input's enabled flag and its sub-stages are checked only when input is included;
        // otherwise this test leaves them unchecked.
        if (c.input) {
            EXPECT_TRUE(s.input.enabled);
            EXPECT_EQ(s.input.camera.include, c.camera);
            EXPECT_EQ(s.input.ca_reduction.include, c.defringe);
        }
        EXPECT_EQ(s.film.include, c.film);
        EXPECT_EQ(s.expand.include, c.expand);
        EXPECT_EQ(s.print_options.include, c.print);
        EXPECT_EQ(s.print_options.color_head.include, c.head);
        EXPECT_EQ(s.print_options.print_media.include, c.media);
        EXPECT_EQ(s.grain_options.include, c.grain);
        EXPECT_EQ(s.halation_options.include, c.halation);
        EXPECT_EQ(s.bloom_options.include, c.bloom);
        EXPECT_EQ(s.vignette_options.include, c.vignette);
        EXPECT_EQ(s.output.false_colors.include, c.false_color);
        EXPECT_EQ(s.film_breath.include, c.breath);
        EXPECT_EQ(s.gate_weave.include, c.weave);
        EXPECT_EQ(s.output.include, c.output);
        EXPECT_EQ(s.blur_options.include, c.blur);
        EXPECT_EQ(s.color_checker_options.include, c.checker);
    }
}

// One bit at a time against no bit: exactly the flags of that bit's row change.
TEST(EditionMask, EachBitSetsItsOwnFlags)
{
    using Flag = bool (*)(const State&);
    // Each entry names one flag and reads it from a State, so the loop below can diff two states
    // by name. The names must match those in the rows.
    const std::vector<std::pair<const char*, Flag>> flags = {
        {"input.include", [](const State& s) { return s.input.include; }},
        {"input.enabled", [](const State& s) { return s.input.enabled; }},
        {"input.camera.include", [](const State& s) { return s.input.camera.include; }},
        {"input.ca_reduction.include", [](const State& s) { return s.input.ca_reduction.include; }},
        {"film.include", [](const State& s) { return s.film.include; }},
        {"expand.include", [](const State& s) { return s.expand.include; }},
        {"print_options.include", [](const State& s) { return s.print_options.include; }},
        {"print_options.enabled", [](const State& s) { return s.print_options.enabled; }},
        {"print_options.color_head.include", [](const State& s) { return s.print_options.color_head.include; }},
        {"print_options.color_head.enabled", [](const State& s) { return s.print_options.color_head.enabled; }},
        {"print_options.print_media.include", [](const State& s) { return s.print_options.print_media.include; }},
        {"output.false_colors.include", [](const State& s) { return s.output.false_colors.include; }},
        {"grain_options.include", [](const State& s) { return s.grain_options.include; }},
        {"halation_options.include", [](const State& s) { return s.halation_options.include; }},
        {"bloom_options.include", [](const State& s) { return s.bloom_options.include; }},
        {"vignette_options.include", [](const State& s) { return s.vignette_options.include; }},
        {"film_breath.include", [](const State& s) { return s.film_breath.include; }},
        {"gate_weave.include", [](const State& s) { return s.gate_weave.include; }},
        {"output.include", [](const State& s) { return s.output.include; }},
        {"blur_options.include", [](const State& s) { return s.blur_options.include; }},
        {"color_checker_options.include", [](const State& s) { return s.color_checker_options.include; }},
    };
    // Each row is a mask and the set of flag names that differ from the mask-0 state. An empty set
    // means that bit alone changes none of the listed flags. No row lists an enabled flag, so no
    // single bit may change one against mask 0.
    const std::vector<std::pair<int32_t, std::set<std::string>>> rows = {
        {0x1, {"input.include", "input.camera.include", "input.ca_reduction.include"}},
        {0x2, {}},
        {0x4, {}},
        {0x8, {"film.include"}},
        {0x10, {"expand.include"}},
        {0x20, {"print_options.include"}},
        {0x40, {}},  // the print context needs one of its own bits
        {0x80, {"print_options.color_head.include"}},
        {0x100, {"grain_options.include"}},
        {0x200, {"halation_options.include"}},
        {0x400, {}},
        {0x800, {"bloom_options.include"}},
        {0x1000, {"vignette_options.include"}},
        {0x2000, {"output.false_colors.include"}},
        {0x4000, {"film_breath.include", "print_options.include", "print_options.color_head.include"}},
        {0x8000, {"gate_weave.include"}},
        {0x10000, {"output.include"}},
        {0x20000, {}},
        {0x40000, {"blur_options.include"}},
        {0x80000, {"color_checker_options.include"}},
        // The print media only with a print bit.
        {0x60, {"print_options.include", "print_options.print_media.include"}},
    };
    // The baseline is mask 0, not the default State, so each row shows only what its bits add on
    // top of an empty edition.
    const State none = apply_edition(State(), 0);
    for (const auto& [mask, expected] : rows) {
        const State s = apply_edition(State(), mask);
        std::set<std::string> changed;
        for (const auto& [name, flag] : flags)
            if (flag(s) != flag(none))
                changed.insert(name);
        // The mask is printed in hex to match the row table.
        EXPECT_EQ(changed, expected) << "mask " << std::hex << mask;
    }
}

// Compares every field of a RangedValue with exact float equality, which the colour head check
// below needs after update.
bool same(const RangedValue& a, const RangedValue& b)
{
    return a.value == b.value && a.min == b.min && a.max == b.max && a.out_min == b.out_min && a.out_max == b.out_max;
}

// Field-by-field equality of two colour heads, covering the blending mode, its opacity and both
// bool options, so a whole head can be compared to the default one.
bool same_color_head(const State::ColorHead& a, const State::ColorHead& b)
{
    return a.include == b.include && a.enabled == b.enabled && same(a.yellow, b.yellow) && same(a.magenta, b.magenta)
        && same(a.cyan, b.cyan) && same(a.preserve_exposure, b.preserve_exposure) && a.blending.mode == b.blending.mode
        && same(a.blending.opacity, b.blending.opacity) && a.preserve_density == b.preserve_density
        && a.colors_gang == b.colors_gang;
}

// The shipped edition has no film breath nor gate weave: curves 6 to 8 still run, with a = 0.
TEST(TimeCurves, WithoutFilmBreathAndGateWeave)
{
    // Five updates are checked, so every frame must hold the result, not just the first.
    TimeCurves curves;
    State state;
    // Yellow, exposure and both enabled flags are moved off their defaults, so an update that
    // skipped writing them would leave a visible difference.
    state.print_options.color_head.enabled = false;
    state.print_options.color_head.yellow.value = 12.0f;
    state.print_options.exposure = 0.5f;
    state.print_options.enabled = false;
    for (int frame = 0; frame < 5; ++frame) {
        curves.update(state);
        EXPECT_EQ(state.gate_weave.translate_x, 0.0f);
        EXPECT_EQ(state.gate_weave.translate_y, 0.0f);
        EXPECT_EQ(state.gate_weave.angle, 0.0f);
        EXPECT_EQ(state.gate_weave.scale, 1.0f);
        // With film breath off, each update restores the whole colour head and the print exposure
        // to the default state.
        EXPECT_TRUE(same_color_head(state.print_options.color_head, State::default_state().print_options.color_head));
        EXPECT_EQ(state.print_options.exposure, State::default_state().print_options.exposure);
    }
    // Ranges follow the impacts: film breath exposure {10, 0, 100, 0, 0.2} gives 0.02.
    ASSERT_NE(curves.curve(0), nullptr);
    EXPECT_FLOAT_EQ(curves.curve(0)->get_max(), 0.02f);
    EXPECT_FLOAT_EQ(curves.curve(0)->get_min(), -0.02f);
    // Curve 7 spans the mapped rotate impact of the gate weave, the same rule that gives curve 0
    // its ±0.02.
    EXPECT_FLOAT_EQ(curves.curve(7)->get_max(), RangedValue::map(state.gate_weave.rotate.impact));
}

// Film breath on: the print values follow curves within the strength; the first frame is the base 0.
TEST(TimeCurves, FilmBreathMovesPrintAndColourHead)
{
    // Only film breath is turned on; print and colour head stay disabled, so the values seen come
    // from update alone.
    TimeCurves curves;
    State state;
    state.film_breath.enabled = true;
    state.print_options.enabled = false;
    state.print_options.color_head.enabled = false;
    // The first update is the base frame: exposure and yellow come out exactly 0.
    curves.update(state);
    EXPECT_EQ(state.print_options.exposure, 0.0f);
    EXPECT_EQ(state.print_options.color_head.yellow.value, 0.0f);
    bool moved = false;
    // Six more frames must each stay inside a bound: 0.02 for exposure, 0.4 for tonal contrast and
    // 0.5 for cyan, with 1e-6 slack for float rounding. At least one frame must move exposure off
    // zero.
    for (int frame = 0; frame < 6; ++frame) {
        curves.update(state);
        EXPECT_LE(std::fabs(state.print_options.exposure), 0.02f + 1e-6f);
        EXPECT_LE(std::fabs(state.print_options.tonal_contrast.value), 0.4f + 1e-6f);
        EXPECT_LE(std::fabs(state.print_options.color_head.cyan.value), 0.5f + 1e-6f);
        moved = moved || state.print_options.exposure != 0.0f;
    }
    EXPECT_TRUE(moved);
}

// Gate weave on with auto zoom: the frame is scaled down by the amplitude.
TEST(TimeCurves, GateWeaveAutoZoom)
{
    // Gate weave on with auto zoom left at its default, which this test expects to be on. A single
    // update already sets the shrunken scale.
    TimeCurves curves;
    State state;
    state.gate_weave.enabled = true;
    curves.update(state);
    const float a = 1.0f; // map(impact) * map(output opacity)
    const float m = std::sqrt(0.00025f);
    const float t = std::fabs(std::tan(0.0005f));
    // Worked: m = sqrt(0.00025) ≈ 0.015811 and t = tan(0.0005) ≈ 0.0005, so the larger is m and
    // the scale is 1 / 1.015811 ≈ 0.984435.
    EXPECT_NEAR(state.gate_weave.scale, 1.0f / (a * std::max(t, m) + 1.0f), 1e-6f);
    // With auto zoom off, the next update on the same curves gives a scale of exactly 1.
    state.gate_weave.auto_zoom = false;
    curves.update(state);
    EXPECT_EQ(state.gate_weave.scale, 1.0f);
}

// The load action's mode reaches the film kernels, which cannot link the plug-in layer.
TEST(PluginMode, OneValueForPlugInAndFramework)
{
    // Unqualified calls here are looked up from celluvia::ofx and the celluvia:: ones reach the
    // framework; each side must read what the other wrote. The old mode is saved so it can be put
    // back.
    const int32_t before = plugin_mode();
    set_plugin_mode(1000);
    EXPECT_EQ(celluvia::plugin_mode(), 1000);
    celluvia::set_plugin_mode(7);
    EXPECT_EQ(plugin_mode(), 7);
    // Restoring the saved mode runs even after failed EXPECTs, which do not abort, so later tests
    // in the process see the mode unchanged.
    set_plugin_mode(before);
}

} // namespace
} // namespace celluvia::ofx
