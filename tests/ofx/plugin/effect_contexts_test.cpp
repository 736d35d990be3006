// The contexts of the later stages through our host: bloom, halation, vignette and its centre
// overlay, film breath, gate weave, false colour, output, export, blur and the colour checker.

#include "color_reference.hpp"
#include "contexts_support.hpp"
#include "fast_blur_reference.hpp"

#include "processor/fast_blur.hpp"

#include "celluvia/log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace celluvia::ofx::test {
namespace {

using nlohmann::json;
using ofxhost::Value;

const json none;

constexpr int32_t halation = 0x200, vignette = 0x1000, film_breath = 0x4000, gate_weave = 0x8000, lut_export = 0x20000,
                  blur = 0x40000, color_checker = 0x80000;

// ---------------------------------------------------------------- description

// `celluvia-render --describe` of the test bundle with every edition bit.
json describe_every_bit()
{
    set_env("CELLUVIA_TEST_EDITION_MASK", "0xFFFFF");
    set_env("CELLUVIA_TEST_DEFAULT_ON_MASK", "0x100");
    const std::string command = std::string(CELLUVIA_RENDER) + " --bundle '" + CELLUVIA_TEST_BUNDLE + "' --describe";
    const CommandOutput out = run_command(command);
    EXPECT_EQ(out.status, 0);
    return out.text.empty() ? json::object() : json::parse(out.text);
}

// Every edition bit: every context's parameters, the expand and blur contexts sharing one group.
TEST(EffectDescription, EveryEditionBit)
{
    Workspace work;
    const json described = describe_every_bit();
    std::vector<std::string> names;
    json blur_group;
    for (const auto& p : described.at("parameters")) {
        if (p.at("name") == "testGroup" || p.at("parent") == "testGroup")
            continue;  // the test registration's own
        names.push_back(p.at("name"));
        if (p.at("name") == "blurGroup")
            blur_group = p;
    }
    EXPECT_EQ(names.size(), 124u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "blurGroup"), 1);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(blur_group.at("label"), "Blur");
    EXPECT_EQ(blur_group.at("hint"), "Blur");
    EXPECT_EQ(names.front(), "main_page");
    EXPECT_EQ(names.back(), "updateButton");
    for (const char* name : {"exportButton", "cc_Selector", "blurRRadius", "gateWeaveOffset_x", "filmBreathPeriod",
                             "halationDefringe", "printProfileList"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// How a parameter behaves in the host: its step, display range and flags. Null fields are not
// checked: the definition leaves them to the host.
struct Flags {
    const char* name;
    json increment;
    json display_min;
    json display_max;
    bool secret;
    json animates;  // value parameters only
    json persistent;
    json evaluate_on_change;
};

// A double of the shared definition: range = display range, animated and saved as the host likes.
Flags scale(const char* name, double increment, double min, double max, bool secret = false)
{
    return {name, increment, min, max, secret, true, true, true};
}
// A switch of an effect: re-renders on change, not animated.
Flags toggle(const char* name, bool secret = false) { return {name, none, none, none, secret, false, true, true}; }
Flags button(const char* name, bool secret = false) { return {name, none, none, none, secret, none, none, none}; }
Flags group(const char* name) { return {name, none, none, none, false, none, none, none}; }
// The shared choice definitions: not saved with the project; animates on (choice) or off (text choice).
Flags choice(const char* name, bool animates = false, bool persistent = false, bool evaluate = true)
{
    return {name, none, none, none, false, animates, persistent, evaluate};
}

const std::vector<Flags>& every_parameter_flags()
{
    static const std::vector<Flags> rows = {
        group("inputGroup"),
        // Saved with the project, unlike the Parts' other choices: a project that uses the camera
        // stream reloads with it (the camera selection below it is saved too).
        choice("inputSource", false, true),
        choice("inputVendor"),
        choice("inputModel"),
        choice("inputFormat"),
        button("cameraDownloadButton", true),
        // The description is the instance's, made in a container without profiles: with no camera
        // chosen the compensation is hidden, and the film and print download buttons are shown.
        scale("cameraExposureComp", 0.25, -3, 3, true),
        scale("inputTemperature", 1, -100, 100),
        scale("inputTint", 1, -100, 100),
        scale("cameraCAReductionAmount", 1, 0, 100),
        scale("cameraCAReductionDetails", 1, 0, 100),
        toggle("inputEnabled"),
        {"inputVendorId", none, none, none, true, false, true, none},
        {"inputModelId", none, none, none, true, false, true, none},
        {"inputFormatId", none, none, none, true, false, true, none},
        group("profilesGroup"),
        {"instanceId", none, none, none, true, none, none, false},
        {"updatedAt", none, none, none, true, none, none, false},
        choice("profileList"),
        button("filmDownloadButton"),
        // Saved with the project, unlike the Part's row: it carries the film selection over a reload,
        // as "printProfileHash" does for the print.
        {"profileHash", none, none, none, true, false, true, true},
        scale("indexISO", 0.01, -2, 2),
        toggle("profileEnabled"),
        group("blurGroup"),
        scale("blackPoint", 1, -20, 30),
        scale("whitePoint", 1, 30, 120),
        // Mended: saved with the project, so a reload keeps the mode (its options never change).
        choice("colorMode", false, true),
        toggle("expandEnabled"),
        group("printCorrectionGroup"),
        choice("printProfileList"),
        button("printDownloadButton"),
        scale("printIndexISO", 0.01, -2, 2),
        {"printProfileHash", none, none, none, true, false, true, true},
        scale("printCorrectionExposure", 0.01, -3, 3),
        scale("printCorrectionContrast", 1, -50, 50),
        scale("printCorrectionColorDensity", 1, -100, 100),
        scale("printCorrectionSaturation", 1, 0, 100),
        toggle("printCorrectionFilmEmulation"),
        toggle("printCorrectionEnabled"),
        group("colorHeadGroup"),
        scale("slideColorHeadYellow", 1, -50, 50),
        scale("slideColorHeadMagenta", 1, -50, 50),
        scale("slideColorHeadCyan", 1, -50, 50),
        toggle("colorHeadGang"),
        scale("colorHeadPreserveExposure", 1, 0, 100),
        scale("colorHeadImpact", 1, 0, 100),
        {"colorHeadEnabled", none, none, none, false, none, true, true},  // animation: the host's
        group("grainGroup"),
        scale("grainSizeScale", 0.01, 1, 12),
        scale("grainAmount", 1, 0, 100),
        scale("grainResolutionFactor", 0.5, 100, 0),
        scale("grainShadows", 1, 0, 100),
        scale("grainMidtones", 1, 0, 100),
        scale("grainHighlights", 1, 0, 100),
        scale("grainColorAmount", 1, 0, 100),
        scale("grainClusterSize", 0.001, 0.4, 3.0, true),
        {"grainIsClustered", none, none, none, true, none, true, true},
        toggle("grainEnabled"),
        group("halationGroup"),
        scale("halationExposureThresholdLow", 1, 0, 100),
        scale("halationExposureThresholdHigh", 1, 0, 100),
        scale("halationEdgeBlending", 1, 0, 100),
        scale("halationDiffusion", 1, 0, 100),
        scale("halationSaveLights", 1, 0, 100),
        scale("halationPower", 1, 0, 100),
        scale("halationHue", 1, 0, 100),
        scale("halationDefringe", 1, 0, 100),  // shown: the every-bit edition has the defringe bit
        scale("halationOpacity", 1, 0, 100),
        toggle("halationMaskMode"),
        toggle("halationEnabled"),
        group("bloomGroup"),
        scale("bloomHighlightsThreshold", 1, 0, 100),
        scale("bloomFalloff", 1, 0, 100),
        scale("bloomDetails", 1, 0, 100),
        scale("bloomDiffusionDepth", 1, 0, 100),
        scale("bloomAmplifyBrightness", 1, 0, 100),
        scale("bloomLightsMaskLevel", 1, 0, 100),
        scale("bloomSaturation", 1, 0, 100),
        scale("bloomImpact", 1, 0, 100),
        toggle("bloomMaskMode"),
        toggle("bloomCorrectionEnabled"),
        group("vignetteGroup"),
        scale("vignetteExposure", 1, -2, 2),
        scale("vignetteGradientSize", 1, 0, 100),
        scale("vignetteGradientFeather", 1, 0, 100),
        {"vignettePositionInteraction", none, none, none, true, none, true, true},
        scale("vignetteRatio", 1, -100, 100),
        {"vignettePosition", none, none, none, false, true, true, none},
        toggle("vignetteEnabled"),
        group("filmBreath"),
        {"filmBreathPeriod", none, 1, 120, false, true, true, true},
        scale("filmBreathExposure", 1, 0, 100),
        scale("filmBreathContrast", 1, 0, 100),
        scale("filmBreathColor", 1, 0, 100),
        scale("filmBreathImpact", 1, 0, 100),
        toggle("filmBreathEnabled"),
        group("gateWeave"),
        {"gateWeavePeriod", none, 1, 120, false, true, true, true},
        scale("gateWeaveOffset", 1, 0, 100, true),
        scale("gateWeaveOffset_x", 1, 0, 100),
        scale("gateWeaveOffset_y", 1, 0, 100),
        scale("gateWeaveRotate", 1, 0, 100),
        scale("gateWeaveImpact", 1, 0, 100),
        toggle("gateWeaveKeepSize"),
        toggle("gateWeaveEnabled"),
        group("falseColorGroup"),
        toggle("falseColorEnabled"),
        group("outputGroup"),
        scale("outputImpact", 1, 0, 100),
        group("exportGroup"),
        choice("sizeSelector", false, false, false),
        button("exportButton"),
        {"exportDisableInputTransform", none, none, none, false, false, true, false},
        scale("blurRRadius", 1, 0, 120),
        scale("blurGRadius", 1, 0, 120),
        scale("blurBRadius", 1, 0, 120),
        toggle("blurGang"),
        toggle("blurEnabled"),
        toggle("blurLegacy"),
        group("cc_Group"),
        choice("cc_Selector"),
        toggle("cc_Enabled"),
        button("updateButton"),
    };
    return rows;
}

// Every parameter of every edition bit: step, display range, secret, animation, saving and
// re-rendering as the definitions give them.
TEST(EffectDescription, FlagsOfEveryParameter)
{
    Workspace work;
    const json parameters = describe_every_bit().at("parameters");
    std::map<std::string, json> described;
    for (const auto& p : parameters)
        if (p.at("name") != "main_page" && p.at("name") != "testGroup" && p.at("parent") != "testGroup")
            described[p.at("name")] = p;
    const auto& rows = every_parameter_flags();
    EXPECT_EQ(rows.size(), described.size());
    auto check = [](const json& p, const char* key, const json& want, const std::string& what) {
        if (want.is_null())
            return;
        ASSERT_TRUE(p.contains(key)) << what << ": no " << key;
        if (want.is_number())
            EXPECT_DOUBLE_EQ(p.at(key).get<double>(), want.get<double>()) << what << " " << key;
        else
            EXPECT_EQ(p.at(key), want) << what << " " << key;
    };
    for (const Flags& row : rows) {
        const auto found = described.find(row.name);
        ASSERT_NE(found, described.end()) << row.name;
        const json& p = found->second;
        check(p, "increment", row.increment, row.name);
        check(p, "display_min", row.display_min, row.name);
        check(p, "display_max", row.display_max, row.name);
        check(p, "secret", row.secret, row.name);
        check(p, "animates", row.animates, row.name);
        check(p, "persistent", row.persistent, row.name);
        check(p, "evaluate_on_change", row.evaluate_on_change, row.name);
    }
}

// ---------------------------------------------------------------- the centre overlay

struct OverlaySession {
    Workspace work;
    Session s;
    std::unique_ptr<ofxhost::Overlay> overlay;

    explicit OverlaySession(ofxhost::HostOptions options = {}, ofxhost::Project project = {},
                            int32_t edition = shipped_edition)
        : s(CELLUVIA_TEST_BUNDLE, edition, 0x100, {}, options, project)
    {
        auto made = s.instance->create_overlay();
        EXPECT_TRUE(made) << made.error().message();
        if (made)
            overlay = std::move(*made);
    }
    std::vector<double> centre() { return s.numbers("vignettePosition"); }
    double interaction() { return s.number("vignettePositionInteraction"); }
};

TEST(VignetteOverlay, PressDragAndRelease)
{
    OverlaySession o;
    ASSERT_NE(o.overlay, nullptr);
    const size_t blocks_before = o.s.instance->edit_blocks().size();
    EXPECT_EQ(o.overlay->pen_down({960, 540}, {0.5, 0.5}), kOfxStatOK);
    EXPECT_EQ(o.centre(), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(o.interaction(), 1);
    const auto& blocks = o.s.instance->edit_blocks();
    ASSERT_EQ(blocks.size() - blocks_before, 4u);
    EXPECT_TRUE(blocks[blocks_before].begin);
    EXPECT_EQ(blocks[blocks_before].name, "vignettePositionInteraction");
    EXPECT_FALSE(blocks[blocks_before + 1].begin);
    EXPECT_TRUE(blocks[blocks_before + 2].begin);
    EXPECT_EQ(blocks[blocks_before + 2].name, "vignettePosition");
    EXPECT_FALSE(blocks[blocks_before + 3].begin);

    // The grid follows the zoom: the largest power of ten within one screen pixel, which spans the
    // pixel scale over 960 of the centre's units across this 1920 wide project.
    struct Case {
        double scale;
        double pen_x;
        double x;
    };
    for (const Case& c : {Case{0.5, 0.30 * 1920, -0.4}, Case{0.05, 0.30123 * 1920, -0.39754},
                          Case{1.0, 0.30123 * 1920, -0.398}, Case{10.0, 0.30123 * 1920, -0.40},
                          Case{100.0, 0.30123 * 1920, -0.4}, Case{1000.0, 0.90 * 1920, 1.0},
                          Case{0.5, 1920, 1.0}}) {
        EXPECT_EQ(o.overlay->pen_motion({c.pen_x, 540}, {c.scale, c.scale}), kOfxStatOK);
        EXPECT_NEAR(o.centre()[0], c.x, 1e-12) << c.scale << " " << c.pen_x;
    }
    EXPECT_EQ(o.overlay->pen_motion({0.30 * 1920, 0.75 * 1080}, {0.5, 0.5}), kOfxStatOK);
    const auto state = o.s.state("vignette_options.position.coord.value0,vignette_options.position.coord.value1,"
                                 "vignette_options.position.in_progress");
    EXPECT_EQ(state.at("vignette_options.position.coord.value0"), "-0.400000006");
    EXPECT_EQ(state.at("vignette_options.position.coord.value1"), "0.5");
    EXPECT_EQ(state.at("vignette_options.position.in_progress"), "1");

    EXPECT_EQ(o.overlay->pen_up({100, 100}, {0.5, 0.5}), kOfxStatOK);
    EXPECT_EQ(o.interaction(), 0);
    EXPECT_NEAR(o.centre()[0], -0.4, 1e-9);
    EXPECT_NEAR(o.centre()[1], 0.5, 1e-9);
    // Motion without a press is taken and moves nothing.
    EXPECT_EQ(o.overlay->pen_motion({1900, 100}, {0.5, 0.5}), kOfxStatOK);
    EXPECT_NEAR(o.centre()[0], -0.4, 1e-9);
}

// A release this overlay did not start a drag for leaves the centre where it is.
TEST(VignetteOverlay, ReleaseWithoutAPressKeepsTheCentre)
{
    OverlaySession o;
    ASSERT_TRUE(o.s.instance->set_value("vignettePosition", {{0.25, -0.5}, {}}));
    EXPECT_EQ(o.overlay->pen_up({10, 10}, {0.5, 0.5}), kOfxStatOK);
    EXPECT_EQ(o.centre(), (std::vector<double>{0.25, -0.5}));
    EXPECT_EQ(o.interaction(), 0);

    // Every release still ends an interaction, in its edit block: the marking vignette never stays on.
    o.s.param("vignettePositionInteraction").set({{1}, {}}, 0);
    const size_t blocks_before = o.s.instance->edit_blocks().size();
    EXPECT_EQ(o.overlay->pen_up({10, 10}, {0.5, 0.5}), kOfxStatOK);
    EXPECT_EQ(o.interaction(), 0);
    EXPECT_EQ(o.centre(), (std::vector<double>{0.25, -0.5}));
    const auto& blocks = o.s.instance->edit_blocks();
    ASSERT_EQ(blocks.size() - blocks_before, 2u);
    EXPECT_TRUE(blocks[blocks_before].begin);
    EXPECT_EQ(blocks[blocks_before].name, "vignettePosition");
    EXPECT_FALSE(blocks[blocks_before + 1].begin);
}

TEST(VignetteOverlay, LosingFocusOrTheOverlayMidDragEndsTheInteraction)
{
    OverlaySession o;
    EXPECT_EQ(o.overlay->pen_down({960, 540}, {0.5, 0.5}), kOfxStatOK);
    EXPECT_EQ(o.overlay->pen_motion({1440, 270}, {0.5, 0.5}), kOfxStatOK);
    EXPECT_EQ(o.overlay->lose_focus(), kOfxStatOK);
    EXPECT_EQ(o.overlay->redraw_requests(), 1);
    EXPECT_EQ(o.interaction(), 0);
    EXPECT_EQ(o.centre(), (std::vector<double>{0.5, -0.5}));
    EXPECT_EQ(o.overlay->lose_focus(), kOfxStatOK);
    EXPECT_EQ(o.overlay->redraw_requests(), 1);

    EXPECT_EQ(o.overlay->pen_down({960, 540}, {0.5, 0.5}), kOfxStatOK);
    EXPECT_EQ(o.interaction(), 1);
    o.overlay.reset();
    EXPECT_EQ(o.interaction(), 0);
}

// Neither an empty project nor a pixel scale without size puts NaN into the centre.
TEST(VignetteOverlay, DegenerateSizesKeepTheCentreFinite)
{
    {
        OverlaySession o({}, {0, 0});
        EXPECT_EQ(o.overlay->pen_down({5, 5}, {0.5, 0.5}), kOfxStatOK);
        EXPECT_EQ(o.centre(), (std::vector<double>{0.0, 0.0}));
        EXPECT_EQ(o.overlay->pen_up({5, 5}, {0.5, 0.5}), kOfxStatOK);
        EXPECT_EQ(o.centre(), (std::vector<double>{0.0, 0.0}));
    }
    OverlaySession o;
    for (double scale : {0.0, -1.0}) {
        EXPECT_EQ(o.overlay->pen_down({1440, 270}, {scale, scale}), kOfxStatOK);
        const auto centre = o.centre();
        EXPECT_TRUE(std::isfinite(centre[0]) && std::isfinite(centre[1])) << scale;
        EXPECT_EQ(centre, (std::vector<double>{0.5, -0.5})) << scale;
        EXPECT_EQ(o.overlay->pen_up({1440, 270}, {scale, scale}), kOfxStatOK);
    }
}

// Pen down, motion and up over frames as hosts hand them: square frames at the origin at 100 %, 50 %
// and 400 %; a frame at an offset in its project; a letterbox viewed through a proxy; anamorphic and
// DV frames (pixel aspect 2 and 0.9) in viewers that show them squeezed or not. The pen, the project
// and the pixel scale are canonical, whatever the render scale. The centre lands under the pen, in
// frame-centred units, within one screen pixel.
TEST(VignetteOverlay, TheCentreLandsUnderThePenAtAnyZoom)
{
    struct Point {
        double x, y;  // fractions of the frame
    };
    struct Row {
        ofxhost::Project project;
        double render_scale;
        std::vector<OfxPointD> pixel_scales;  // canonical units per screen pixel, one per viewer zoom
    };
    const std::vector<OfxPointD> zooms{{1, 1}, {2, 2}, {0.25, 0.25}};
    const Row rows[] = {
        {{{640, 360}}, 1, zooms},
        {{{1920, 1080}}, 1, zooms},
        {{{640, 360}, {100, 50}}, 1, zooms},
        // A PAL letterbox (extent 768 x 576) in a viewer at half and quarter resolution.
        {{{768, 432}, {0, 72}}, 0.5, zooms},
        {{{768, 432}, {0, 72}}, 0.25, {{1, 1}, {4, 4}}},
        // 640 x 720 stored pixels twice as wide as high; a viewer that does not unsqueeze shows a
        // canonical unit across half a screen pixel.
        {{{1280, 720}, {32, 18}, 2}, 0.5, {{1, 1}, {2, 1}, {0.5, 0.25}}},
        // DV: 720 x 480 stored pixels of aspect 0.9.
        {{{648, 480}, {36, 24}, 0.9}, 1, {{1, 1}, {0.9, 1}, {0.225, 0.25}}},
    };
    for (const Row& row : rows) {
        const OfxPointD size = row.project.size, offset = row.project.offset;
        OverlaySession o({}, row.project);
        o.overlay->set_render_scale({row.render_scale, row.render_scale});
        for (const OfxPointD scale : row.pixel_scales) {
            const Point down{0.5, 0.5}, moved{0.30123, 0.61789}, up{0.75, 0.25};
            auto at = [&](Point p) { return OfxPointD{offset.x + p.x * size.x, offset.y + p.y * size.y}; };
            auto expect_under = [&](Point p, const char* what) {
                const std::vector<double> centre = o.centre();
                ASSERT_EQ(centre.size(), 2u);
                const double pixel_x = scale.x / (size.x / 2), pixel_y = scale.y / (size.y / 2);
                const std::string viewer = std::to_string(size.x) + " x " + std::to_string(size.y) + " at "
                    + std::to_string(offset.x) + ", " + std::to_string(offset.y) + ", aspect "
                    + std::to_string(row.project.pixel_aspect) + ", render scale " + std::to_string(row.render_scale)
                    + ", pixel " + std::to_string(scale.x) + " x " + std::to_string(scale.y);
                EXPECT_NEAR(centre[0], (p.x - 0.5) * 2, pixel_x) << what << ", " << viewer;
                EXPECT_NEAR(centre[1], (p.y - 0.5) * 2, pixel_y) << what << ", " << viewer;
            };
            EXPECT_EQ(o.overlay->pen_down(at(down), scale), kOfxStatOK);
            expect_under(down, "down");
            EXPECT_EQ(o.overlay->pen_motion(at(moved), scale), kOfxStatOK);
            expect_under(moved, "motion");
            EXPECT_EQ(o.overlay->pen_motion(at(up), scale), kOfxStatOK);
            EXPECT_EQ(o.overlay->pen_up(at(up), scale), kOfxStatOK);
            expect_under(up, "up");
        }
    }
}

// The centre is in frame-centred units, which hosts neither convert nor draw a handle of their own
// for: a host that offers one is not asked for it, and the plug-in's overlay takes the pen.
TEST(VignetteOverlay, AHostsOwnHandleIsNotAskedFor)
{
    ofxhost::HostOptions options;
    options.overlay_handles = true;
    OverlaySession o(options);
    EXPECT_EQ(o.s.prop("vignettePosition", kOfxParamPropHasHostOverlayHandle), 1);
    EXPECT_EQ(o.s.prop("vignettePosition", kOfxParamPropUseHostOverlayHandle), 0);
    EXPECT_EQ(o.s.param("vignettePosition").props().get_string(kOfxParamPropDoubleType), kOfxParamDoubleTypePlain);
    EXPECT_EQ(o.overlay->pen_down({1440, 270}, {1, 1}), kOfxStatOK);
    EXPECT_EQ(o.interaction(), 1);
    EXPECT_EQ(o.overlay->pen_up({1440, 270}, {1, 1}), kOfxStatOK);
    EXPECT_EQ(o.centre(), (std::vector<double>{0.5, -0.5}));
    EXPECT_EQ(o.interaction(), 0);
}

// An edition without the vignette still creates instances; the overlay stays inert.
TEST(VignetteOverlay, EditionWithoutTheVignette)
{
    OverlaySession o({}, {1920, 1080}, 0x1 | 0x2);
    ASSERT_NE(o.overlay, nullptr);
    EXPECT_EQ(o.overlay->pen_down({100, 100}, {0.5, 0.5}), kOfxStatReplyDefault);
    EXPECT_EQ(o.overlay->pen_up({100, 100}, {0.5, 0.5}), kOfxStatReplyDefault);
    EXPECT_EQ(o.overlay->lose_focus(), kOfxStatOK);
}

// ---------------------------------------------------------------- the State the contexts write

TEST(EffectState, BloomMaskModeFollowsItsSwitch)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    EXPECT_EQ(s.prop("bloomMaskMode", kOfxParamPropEnabled), 0);
    s.set("bloomCorrectionEnabled", 1);
    EXPECT_EQ(s.prop("bloomMaskMode", kOfxParamPropEnabled), 1);
    s.set("bloomHighlightsThreshold", 55);
    auto state = s.state("bloom_options.enabled,bloom_options.bloom.thresholds.upper_value,"
                         "bloom_options.bloom.thresholds.min,bloom_options.bloom.thresholds.max");
    EXPECT_EQ(state, (std::map<std::string, std::string>{{"bloom_options.enabled", "1"},
                                                         {"bloom_options.bloom.thresholds.upper_value", "55"},
                                                         {"bloom_options.bloom.thresholds.min", "0"},
                                                         {"bloom_options.bloom.thresholds.max", "100"}}));
    s.set("bloomCorrectionEnabled", 0);
    EXPECT_EQ(s.prop("bloomMaskMode", kOfxParamPropEnabled), 0);
    EXPECT_EQ(s.state_field("bloom_options.enabled"), "0");
}

TEST(EffectState, HalationThresholdsStayInOrder)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | halation);
    s.set("halationExposureThresholdLow", 30);
    s.set("halationExposureThresholdHigh", 20);
    EXPECT_EQ(s.number("halationExposureThresholdLow"), 20);
    s.set("halationExposureThresholdHigh", 50);
    s.set("halationExposureThresholdLow", 70);
    EXPECT_EQ(s.number("halationExposureThresholdHigh"), 70);
    s.set("halationExposureThresholdLow", 70);
    EXPECT_EQ(s.number("halationExposureThresholdHigh"), 70);
    // Without the halation defringe bit its parameter is hidden and never read.
    EXPECT_EQ(s.prop("halationDefringe", kOfxParamPropSecret), 1);
    s.set("halationDefringe", 40);
    const auto state = s.state("halation_options.exposure.low.value,halation_options.exposure.high.value,"
                               "halation_options.blue_compensation.value,halation_options.enabled");
    EXPECT_EQ(state.at("halation_options.exposure.low.value"), "70");
    EXPECT_EQ(state.at("halation_options.exposure.high.value"), "70");
    EXPECT_EQ(state.at("halation_options.blue_compensation.value"), "0");
    // The mask view follows the switch when it changes, not when a frame renders.
    EXPECT_EQ(s.prop("halationMaskMode", kOfxParamPropEnabled), 0);
    s.set("halationEnabled", 1);
    EXPECT_EQ(s.prop("halationMaskMode", kOfxParamPropEnabled), 1);
    // A frame rendered with the switch off (set without telling the plug-in) leaves the property.
    s.param("halationEnabled").set({{0}, {}}, 0);
    EXPECT_EQ(s.state_field("halation_options.enabled"), "0");
    EXPECT_EQ(s.prop("halationMaskMode", kOfxParamPropEnabled), 1);
}

TEST(EffectState, GateWeaveLegacyTranslationGivesWayToTheAxes)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | gate_weave);
    EXPECT_EQ(s.prop("gateWeaveOffset", kOfxParamPropSecret), 1);
    s.set("gateWeaveOffset", 40);
    s.set("gateWeaveOffset_x", 10);
    s.set("gateWeaveOffset_y", 20);
    const auto state = s.state("gate_weave.translate_curve_x.impact.value,gate_weave.translate_curve_y.impact.value,"
                               "gate_weave.auto_zoom,gate_weave.period,gate_weave.include");
    EXPECT_EQ(state, (std::map<std::string, std::string>{{"gate_weave.translate_curve_x.impact.value", "10"},
                                                         {"gate_weave.translate_curve_y.impact.value", "20"},
                                                         {"gate_weave.auto_zoom", "1"},
                                                         {"gate_weave.period", "3"},
                                                         {"gate_weave.include", "1"}}));
}

TEST(EffectState, FilmBreathCurveMaxima)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | film_breath);
    const std::string fields = "film_breath.exposure.impact.map,film_breath.contrast.impact.map,"
                               "film_breath.color.impact.map,film_breath.period";
    EXPECT_EQ(s.state(fields), (std::map<std::string, std::string>{{"film_breath.exposure.impact.map", "0.0200000014"},
                                                                   {"film_breath.contrast.impact.map", "0.400000006"},
                                                                   {"film_breath.color.impact.map", "0.5"},
                                                                   {"film_breath.period", "3"}}));
    s.set("filmBreathExposure", 100);
    s.set("filmBreathPeriod", 500);
    const auto state = s.state(fields);
    EXPECT_EQ(state.at("film_breath.exposure.impact.map"), "0.200000003");
    EXPECT_EQ(state.at("film_breath.period"), "120");
}

// The gang follows a user's hand only, and only while the radii differ.
TEST(EffectState, BlurGang)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, blur, 0x40000);
    auto radii = [&] {
        return std::vector<double>{s.number("blurRRadius"), s.number("blurGRadius"), s.number("blurBRadius")};
    };
    EXPECT_EQ(s.prop("blurEnabled", kOfxParamPropDefault), 1);
    s.set("blurRRadius", 10);
    EXPECT_EQ(radii(), (std::vector<double>{10, 10, 10}));
    s.set("blurBRadius", 6);
    EXPECT_EQ(radii(), (std::vector<double>{6, 6, 6}));
    // A change the host or a script makes is no hand on the slider.
    s.param("blurGRadius").set({{2}, {}}, 0);
    ASSERT_TRUE(s.instance->changed("blurGRadius", kOfxChangePluginEdited));
    EXPECT_EQ(radii(), (std::vector<double>{6, 2, 6}));
    s.set("blurGRadius", 2);  // the value it already has, by hand: gangs the rest
    EXPECT_EQ(radii(), (std::vector<double>{2, 2, 2}));
    const size_t changes = s.instance->plugin_changes().size();
    s.set("blurRRadius", 2);
    EXPECT_EQ(s.instance->plugin_changes().size(), changes);
    s.set("blurGang", 0);
    s.set("blurRRadius", 9);
    EXPECT_EQ(radii(), (std::vector<double>{9, 2, 2}));
    const auto state = s.state("blur_options.include,blur_options.enabled,blur_options.gang,"
                               "blur_options.red_radius.value,blur_options.green_radius.value");
    EXPECT_EQ(state, (std::map<std::string, std::string>{{"blur_options.include", "1"},
                                                         {"blur_options.enabled", "1"},
                                                         {"blur_options.gang", "0"},
                                                         {"blur_options.red_radius.value", "9"},
                                                         {"blur_options.green_radius.value", "2"}}));
}

// Only a default-on mask of exactly the blur bit turns the blur on.
TEST(EffectState, BlurDefaultWithOtherDefaultOnBits)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, blur, 0x40100);
    EXPECT_EQ(s.prop("blurEnabled", kOfxParamPropDefault), 0);
    EXPECT_EQ(s.state_field("blur_options.enabled"), "0");
}

TEST(EffectState, FalseColourGroupOpensForItsOwnMask)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition, 0x2000);
    EXPECT_EQ(s.prop("falseColorGroup", kOfxParamPropGroupOpen), 1);
    EXPECT_EQ(s.prop("outputGroup", kOfxParamPropGroupOpen), 0);
    s.set("falseColorEnabled", 1);
    s.set("outputImpact", 40);
    EXPECT_EQ(s.state("output.false_colors.enabled,output.opacity.value"),
              (std::map<std::string, std::string>{{"output.false_colors.enabled", "1"},
                                                  {"output.opacity.value", "40"}}));
}

TEST(EffectState, FalseColourGroupClosedWithOtherBits)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition, 0x2100);
    EXPECT_EQ(s.prop("falseColorGroup", kOfxParamPropGroupOpen), 0);
}

TEST(EffectState, ExportSettingsAndColourChecker)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | lut_export | color_checker);
    const std::string fields = "export_options.options.resolution,export_options.enabled.camera_profile,"
                               "color_checker_options.include,color_checker_options.enabled,color_checker_options.type";
    EXPECT_EQ(s.state(fields), (std::map<std::string, std::string>{{"export_options.options.resolution", "0"},
                                                                   {"export_options.enabled.camera_profile", "1"},
                                                                   {"color_checker_options.include", "1"},
                                                                   {"color_checker_options.enabled", "0"},
                                                                   {"color_checker_options.type", "0"}}));
    ASSERT_TRUE(s.instance->set_from_text("sizeSelector", "Normal (33x33x33)"));
    s.set("exportDisableInputTransform", 1);
    ASSERT_TRUE(s.instance->set_from_text("cc_Selector", "CC24 Passport"));
    s.set("cc_Enabled", 1);
    EXPECT_EQ(s.state(fields), (std::map<std::string, std::string>{{"export_options.options.resolution", "1"},
                                                                   {"export_options.enabled.camera_profile", "0"},
                                                                   {"color_checker_options.include", "1"},
                                                                   {"color_checker_options.enabled", "1"},
                                                                   {"color_checker_options.type", "2"}}));
}

// The export reads the settings as they were chosen, without a render in between.
TEST(EffectState, ExportWritesTheChosenSizeIntoTheStateFile)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | lut_export);
    EXPECT_EQ(s.prop("sizeSelector", kOfxParamPropEvaluateOnChange), 0);
    ASSERT_TRUE(s.instance->set_from_text("sizeSelector", "Normal (33x33x33)"));
    s.set("exportDisableInputTransform", 1);
    s.host->clear_messages();
    s.press("exportButton");
    EXPECT_TRUE(s.host->messages().empty());
    std::ifstream in(work.apps_log / "LookForge.state");
    const json saved = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    const json& settings = saved.at("state").at("export_options");
    EXPECT_EQ(settings.at("options.resolution"), 1) << settings.dump();
    EXPECT_EQ(settings.at("enabled.camera_profile"), false) << settings.dump();
}

// ---------------------------------------------------------------- pixels on the CPU device

ofxhost::Image ramp(int width, int height)
{
    ofxhost::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image.at(x, y);
            p[0] = static_cast<float>(x) / static_cast<float>(width);
            p[1] = static_cast<float>(y) / static_cast<float>(height);
            p[2] = static_cast<float>((x * 5 + y * 3) % 7) / 6.0f;
            p[3] = 1.0f;
        }
    return image;
}

bool render(Session& s, const ofxhost::Image& source, ofxhost::Image& output)
{
    ofxhost::RenderRequest request;
    request.source = &source;
    request.output = &output;
    s.host->clear_messages();
    const bool done = static_cast<bool>(s.instance->render(request));
    for (const auto& m : s.host->messages())
        ADD_FAILURE() << m.type << ": " << m.text;
    return done;
}

TEST(EffectPixels, ColourCheckerChosenByItsParameter)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, color_checker, 0);
    ASSERT_TRUE(s.instance->set_from_text("cc_Selector", "CC24 Passport"));
    s.set("cc_Enabled", 1);
    const int width = 60, height = 41;
    const ofxhost::Image source = ramp(width, height);
    ofxhost::Image output(width, height, -7.0f);
    ASSERT_TRUE(render(s, source, output));
    // The chart's first patch lies at the top left, its last one just above the bottom right.
    const celluvia::test::Rgb first = celluvia::test::lab_to_rgb({32.32f, 18.28f, 22.41f});
    const celluvia::test::Rgb last = celluvia::test::lab_to_rgb({18.29f, -0.40f, -1.39f});
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(output.at(0, height - 1)[c], first[c], 1e-3f);
        EXPECT_NEAR(output.at(width - 1, 1)[c], last[c], 1e-3f);
    }
}

TEST(EffectPixels, BlurMatchesTheFastBlurReference)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, blur, 0x40000);
    s.set("blurRRadius", 10);
    const int width = 37, height = 29;
    const ofxhost::Image source = ramp(width, height);
    ofxhost::Image output(width, height, -7.0f);
    ASSERT_TRUE(render(s, source, output));
    const auto taps = FastBlur::make_taps(10.0f);
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const auto line = celluvia::test::fast_blur_pass(source.pixels, w, h, taps.weights, taps.offsets, 1.0f, 0.0f);
    const auto expected = celluvia::test::fast_blur_pass(line, w, h, taps.weights, taps.offsets, 0.0f, 1.0f);
    ASSERT_EQ(output.pixels.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(output.pixels[i], expected[i], 2e-3f) << "float " << i;
}

// Every double parameter of the instance set to NaN, then to infinity, then back, rendering each
// time: the frames stay finite, and the effect still runs. Returns how many were tried.
size_t render_with_non_finite_doubles(Session& s)
{
    const int width = 24, height = 16;
    ofxhost::Image source = ramp(width, height);
    for (int c = 0; c < 3; ++c) source.at(11, 7)[c] = 4.0f; // a highlight for the glows
    size_t tried = 0;
    for (const auto& param : s.instance->params().params()) {
        const std::string& name = param->name();
        if ((param->type() != kOfxParamTypeDouble && param->type() != kOfxParamTypeDouble2D)
            || name.rfind("test", 0) == 0)
            continue;
        const ofxhost::Value saved = param->value_at(0);
        // Our host clamps into the range: open it, as a host whose expressions run past it would.
        const double unbounded[2] = {-HUGE_VAL, HUGE_VAL};
        for (int i = 0; i < param->dimension(); ++i) {
            param->props().set(kOfxParamPropMin, i, ofxhost::PropertySet::Type::Double, &unbounded[0]);
            param->props().set(kOfxParamPropMax, i, ofxhost::PropertySet::Type::Double, &unbounded[1]);
        }
        for (double bad : {std::nan(""), HUGE_VAL}) {
            ofxhost::Value value;
            value.numbers.assign(static_cast<size_t>(param->dimension()), bad);
            EXPECT_TRUE(s.instance->set_value(name, value)) << name;
            ofxhost::Image output(width, height, -7.0f);
            EXPECT_TRUE(render(s, source, output)) << name;
            EXPECT_NE(output.pixels, source.pixels) << name << " = " << bad << ": the effect did not run";
            for (size_t i = 0; i < output.pixels.size(); ++i)
                if (!std::isfinite(output.pixels[i])) {
                    ADD_FAILURE() << name << " = " << bad << ": float " << i << " is " << output.pixels[i];
                    break;
                }
        }
        EXPECT_TRUE(s.instance->set_value(name, saved)) << name;
        ++tried;
    }
    return tried;
}

// Hosts can hand a parameter value that is no finite number (an expression, a damaged project): it
// counts as the parameter's default. Every double parameter set to NaN and then to infinity in turn
// leaves a finite frame: the film look's with every effect on, in the edition with every bit but the
// blur and the chart, which replace the film look ...
TEST(EffectPixels, NonFiniteParametersLeaveTheFilmLookFinite)
{
    Workspace work;
    // The profiles are enciphered with the workspace's key: the plug-in must read them.
    work.use_profile_key();
    work.write_profiles({});
    Session s(CELLUVIA_TEST_BUNDLE, 0xFFFFF & ~(blur | color_checker));
    s.set("testFilmStages", 1);
    s.set("testGrainCanvasScale", 0.02);
    for (const char* name : {"inputEnabled", "profileEnabled", "expandEnabled", "printCorrectionEnabled",
                             "colorHeadEnabled", "grainEnabled", "halationEnabled", "bloomCorrectionEnabled",
                             "vignetteEnabled", "filmBreathEnabled", "gateWeaveEnabled"})
        s.set(name, 1);
    EXPECT_GE(render_with_non_finite_doubles(s), 55u);
}

// ... and every double of the edition with every bit, with the blur on.
TEST(EffectPixels, NonFiniteParametersLeaveTheBlurFinite)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, 0xFFFFF);
    s.set("blurEnabled", 1);
    EXPECT_GE(render_with_non_finite_doubles(s), 60u);
}

// With a total impact of 0 the film look is mixed in at nothing: the frame comes back.
TEST(EffectPixels, TotalImpactZeroReturnsTheSource)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition, 0);
    s.set("outputImpact", 0);
    const ofxhost::Image source = ramp(23, 17);
    ofxhost::Image output(23, 17, -7.0f);
    ASSERT_TRUE(render(s, source, output));
    for (size_t i = 0; i < source.pixels.size(); ++i)
        ASSERT_NEAR(output.pixels[i], source.pixels[i], 1e-6f) << "float " << i;
    s.set("outputImpact", 100);
    ASSERT_TRUE(render(s, source, output));
    EXPECT_NE(output.pixels, source.pixels);
}

// Puts the vignette centre on a point of the frame (canonical coordinates) as a host does: a
// parameter declared a canonical position gets the point itself (from the host's own handle or the
// numbers the host shows for it); any other is left to the plug-in's overlay, pressed there at 100 %.
void host_places_centre(OverlaySession& o, OfxPointD point)
{
    if (o.s.param("vignettePosition").props().get_string(kOfxParamPropDoubleType) == kOfxParamDoubleTypeXYAbsolute) {
        ASSERT_TRUE(o.s.instance->set_value("vignettePosition", {{point.x, point.y}, {}}));
        return;
    }
    ASSERT_EQ(o.overlay->pen_down(point, {1, 1}), kOfxStatOK);
    ASSERT_EQ(o.overlay->pen_up(point, {1, 1}), kOfxStatOK);
}

// A centre a host puts on a point of a mid grey frame is where the vignette centres: at -2 stops that
// texel keeps its grey and the corners darken. Instances with the default centre, fresh or from a
// project saved with it, render the frame's middle so.
TEST(EffectPixels, TheVignetteCentresWhereAHostPutsItsCentre)
{
    const int width = 64, height = 36;
    const ofxhost::Image grey(width, height, 0.5f);
    auto vignetted = [&](Session& s) {
        s.set("vignetteEnabled", 1);
        s.set("vignetteExposure", -2);
        s.set("vignetteGradientFeather", 10);
        ofxhost::Image output(width, height, -7.0f);
        EXPECT_TRUE(render(s, grey, output));
        return output;
    };
    auto expect_centred_at = [&](const ofxhost::Image& output, int x, int y, const std::string& what) {
        EXPECT_NEAR(output.at(x, y)[0], 0.5f, 1e-5f) << what << ": the centre darkened";
        const int far_x = x < width / 2 ? width - 1 : 0, far_y = y < height / 2 ? height - 1 : 0;
        EXPECT_NEAR(output.at(far_x, far_y)[0], 0.125f, 1e-5f) << what << ": the far corner";
    };
    for (const bool handles : {true, false}) {
        ofxhost::HostOptions options;
        options.overlay_handles = handles;
        OverlaySession o(options, {width, height}, vignette);
        for (const OfxPointD point : {OfxPointD{48, 9}, OfxPointD{32, 18}}) {
            host_places_centre(o, point);
            expect_centred_at(vignetted(o.s), int(point.x), int(point.y),
                              std::string(handles ? "a host with handles" : "a host without") + ", centre at "
                                  + std::to_string(point.x) + "," + std::to_string(point.y));
        }
    }
    Workspace work;
    Session fresh(CELLUVIA_TEST_BUNDLE, vignette, 0, {}, {}, {width, height});
    const ofxhost::Image by_default = vignetted(fresh);
    expect_centred_at(by_default, width / 2, height / 2, "the default centre");
    Session saved(CELLUVIA_TEST_BUNDLE, vignette, 0, {{"vignettePosition", Value{{0.0, 0.0}, {}}}}, {},
                  {width, height});
    EXPECT_EQ(vignetted(saved).pixels, by_default.pixels);
}

// Halation is not in the shipped edition: an edition with its bit renders it through the plug-in.
TEST(EffectPixels, HalationRendersThroughAnEditionThatHasIt)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, halation, 0);
    const int width = 40, height = 30;
    ofxhost::Image source(width, height, 0.05f);
    for (int y = 12; y < 18; ++y)
        for (int x = 17; x < 23; ++x)
            for (int c = 0; c < 3; ++c)
                source.at(x, y)[c] = 4.0f;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            source.at(x, y)[3] = 0.75f;

    ofxhost::Image off(width, height, -7.0f);
    s.set("halationEnabled", 0);
    ASSERT_TRUE(render(s, source, off));
    ofxhost::Image on(width, height, -7.0f);
    s.set("halationEnabled", 1);
    ASSERT_TRUE(render(s, source, on));

    EXPECT_NE(on.pixels, off.pixels);
    for (size_t i = 0; i < on.pixels.size(); ++i) {
        ASSERT_TRUE(std::isfinite(on.pixels[i])) << "float " << i;
        if (i % 4 == 3) {
            ASSERT_EQ(on.pixels[i], 0.75f) << "alpha " << i / 4;
        }
    }
}

// A camera, film or print profile that is missing or damaged when a frame renders: the frame renders
// without it, and every such frame sets the persistent message again, naming the stage, the profile
// and the reader's reason, until the profile renders again.
TEST(EffectPixels, AnUnloadableProfileIsToldWithEveryFrameUntilItRendersAgain)
{
    Workspace work;
    fixture::Options options;
    // Two profiles a stage: a loaded profile stays loaded, so each case spoils one that has not rendered yet.
    options.prints.push_back({"fixture-print-second", "Fixture Print Second", 6.0f, {1.0f, 0.95f, 1.05f}, 0, 1.0f});
    options.prints.push_back({"fixture-print-third", "Fixture Print Third", 8.0f, {0.95f, 1.0f, 1.0f}, 0, 1.0f});
    options.cameras[0].models[0].formats.push_back({"fixture-camera-second", "Analytic One Second", "fixture-second"});
    work.write_profiles(options);
    work.use_profile_key();
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | 0x40, 0);
    s.set("testFilmStages", 1);
    s.set("printCorrectionEnabled", 1);
    s.set_text("inputSource", "camera");
    s.set("inputVendor", 1);
    s.set("inputModel", 1);
    const ofxhost::Image source = ramp(16, 12);
    const auto render_frame = [&](std::vector<ofxhost::Message>& messages) {
        ofxhost::Image output(16, 12, -7.0f);
        ofxhost::RenderRequest request;
        request.source = &source;
        request.output = &output;
        s.host->clear_messages();
        const bool done = static_cast<bool>(s.instance->render(request));
        messages.clear();
        for (const auto& m : s.host->messages())
            if (m.id != "state")
                messages.push_back(m);
        return done && output.pixels[0] != -7.0f;
    };

    struct Case {
        const char* what;
        const char* stage;
        const char* list;
        const char* field;
        std::function<void(const std::string& path)> spoil;
    };
    // Emptied, as a writer killed between truncating and writing leaves it; cut short, as an
    // interrupted download leaves it; gone.
    const auto empty = [](const std::string& path) { fs::resize_file(path, 0); };
    const auto cut = [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); };
    const auto remove = [](const std::string& path) { fs::remove(path); };
    const Case cases[] = {
        {"empty film", "film", "profileList", "film.profile", empty},
        {"cut film", "film", "profileList", "film.profile", cut},
        {"empty print", "print", "printProfileList", "print_options.print_media.profile", empty},
        {"missing print", "print", "printProfileList", "print_options.print_media.profile", remove},
        {"cut print", "print", "printProfileList", "print_options.print_media.profile", cut},
        {"empty camera", "camera", "inputFormat", "input.camera.profile", empty},
        {"cut camera", "camera", "inputFormat", "input.camera.profile", cut},
    };
    std::map<std::string, int> next_position;
    for (const auto& c : cases) {
        // The next option of the list that names a profile file not rendered yet.
        std::string id, path;
        for (int& i = next_position[c.list]; path.empty(); ++i) {
            ASSERT_LT(static_cast<size_t>(i), s.options(c.list).size()) << c.what;
            s.set(c.list, i);
            id = s.state_field(std::string(c.field) + ".id");
            path = s.state_field(std::string(c.field) + ".path");
        }
        std::string good;
        {
            std::ifstream in(path, std::ios::binary);
            good.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_FALSE(good.empty()) << c.what << ": " << path;
        const std::string head = "Celluvia error: " + std::string(c.stage) + " profile " + id + " (" + path
            + ") could not be loaded: ";
        const std::string tail = "; the frame is rendered without it";

        c.spoil(path);
        std::vector<ofxhost::Message> messages;
        for (int frame = 1; frame <= 3; ++frame) {
            ASSERT_TRUE(render_frame(messages)) << c.what;
            ASSERT_EQ(messages.size(), 1u) << c.what << ", frame " << frame;
            EXPECT_TRUE(messages[0].persistent) << c.what;
            EXPECT_EQ(messages[0].type, kOfxMessageError) << c.what;
            const std::string& text = messages[0].text;
            EXPECT_TRUE(text.starts_with(head) && text.ends_with(tail)) << c.what << ": " << text;
            // The reader's own reason, not only a pointer to the log.
            EXPECT_GT(text.size(), head.size() + tail.size()) << c.what << ": " << text;
            EXPECT_EQ(text.find("says why"), std::string::npos) << c.what << ": " << text;
            ASSERT_TRUE(s.host->persistent_message()) << c.what;
            EXPECT_EQ(s.host->persistent_message()->text, text) << c.what;
        }

        std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
        ASSERT_TRUE(render_frame(messages)) << c.what;
        EXPECT_TRUE(messages.empty()) << c.what;
        EXPECT_FALSE(s.host->persistent_message()) << c.what;
    }
}

// celluvia-render over three frames with one stage's profile damaged: each frame is told, naming the
// stage, and counted failed.
TEST(EffectPixels, CelluviaRenderCountsEveryFrameWithoutItsProfileFailed)
{
    Workspace work;
    work.write_profiles(fixture::Options{});
    work.use_profile_key();
    set_env("CELLUVIA_TEST_EDITION_MASK", std::to_string(shipped_edition | 0x40));
    set_env("CELLUVIA_TEST_DEFAULT_ON_MASK", "0");
    set_env("CELLUVIA_LOGFILE", (work.root / "render.log").string());
    struct Case {
        const char* stage;
        std::vector<std::string> sets;
        fs::path folder;
        const char* extension;
    };
    const Case cases[] = {
        {"camera",
         {"inputSource=camera", "'inputVendor=Fixture Cameras'", "'inputModel=Analytic One'",
          "'inputFormat=Analytic One Log'"},
         "camera",
         ".clut"},
        {"film", {"'profileList=Fixture Negative Soft'"}, "film", ".mlut"},
        {"print", {"printCorrectionEnabled=1", "'printProfileList=Fixture Print Standard'"}, "print", ".mlut"},
    };
    // Emptied, cut mid-way, something other than a file in its place (a FIFO must not hold the render
    // up), or larger than any profile can be (sparse, refused unread): each with the reason told.
    struct Damage {
        const char* what;
        std::function<void(const fs::path&)> apply;
        std::string told; // after the file's path, in the text of each frame
    };
    constexpr uintmax_t huge = uintmax_t{2} << 30;
    const Damage damages[] = {
        {"empty", [](const fs::path& file) { fs::resize_file(file, 0); }, ""},
        {"cut", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }, ""},
        {"fifo", [](const fs::path& file) { fs::remove(file); ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file; },
         " is not a regular file"},
        {"socket",
         [](const fs::path& file) { fs::remove(file); ASSERT_EQ(::mknod(file.c_str(), S_IFSOCK | 0600, 0), 0) << file; },
         " is not a regular file"},
        {"huge", [](const fs::path& file) { fs::resize_file(file, huge); },
         " is " + std::to_string(huge) + " bytes, larger than any profile can be"},
    };
    for (const auto& c : cases) {
        for (const auto& damage : damages) {
            // The stage's profile files are damaged, the other stages' are whole.
            work.write_profiles(fixture::Options{});
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(work.container / "LUTs" / c.folder))
                if (entry.path().extension() == c.extension)
                    files.push_back(entry.path());
            ASSERT_FALSE(files.empty()) << c.stage;
            for (const auto& file : files)
                damage.apply(file);
            std::string command = std::string(CELLUVIA_RENDER) + " --bundle '" + CELLUVIA_TEST_BUNDLE
                + "' --host-memory --set testFilmStages=1";
            for (const auto& set : c.sets)
                command += " --set " + set;
            command += " --frames 3 '" + (work.root / "out.exr").string() + "' 2>&1 >/dev/null";
            const auto [err, status] = run_command(command);
            const std::string what = std::string(damage.what) + " " + c.stage + ": " + err;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << what;
            const std::string told =
                "plug-in persistent error: Celluvia error: " + std::string(c.stage) + " profile ";
            size_t count = 0;
            for (size_t at = err.find(told); at != std::string::npos; at = err.find(told, at + 1))
                ++count;
            EXPECT_EQ(count, 3u) << what;
            EXPECT_NE(err.find("celluvia-render: 3 of 3 frames failed"), std::string::npos) << what;
            if (!damage.told.empty()) {
                EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const fs::path& file) {
                    return err.find(file.string() + damage.told) != std::string::npos;
                })) << what;
            }
            for (const auto& file : files)
                fs::remove(file);
        }
    }
}

} // namespace
} // namespace celluvia::ofx::test
