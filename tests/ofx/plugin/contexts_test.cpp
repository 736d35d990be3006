// The effect contexts through our host: their parameters as described, the State they write (seen
// through the test registration's report), the profile lists from fixture databases and the
// companion programs through stub programs.

#include "contexts_support.hpp"
#include "rerun_preloaded.hpp"

#include "celluvia/hash.hpp"

#include <nlohmann/json.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

#ifndef CELLUVIA_PLUGIN_BUNDLE
#error "CELLUVIA_PLUGIN_BUNDLE names the shipped OpenCL bundle"
#endif

namespace celluvia::ofx::test {
namespace {

using nlohmann::json;
using ofxhost::Value;

// The user container's messages: what to do, and the cause when no folder for it is found.
constexpr const char* container_remedy =
    "Set CELLUVIA_USER_LOCAL, XDG_DATA_HOME or HOME to a folder where it can be made; until then frames are rendered "
    "without profiles";
// The full error text a render reports when no user-container folder can be found.
// FactoryWithoutUserContainer compares against it whole.
const std::string no_folder_message = std::string("Celluvia error: No folder for the user container ") + plugin_id
    + " was found: CELLUVIA_USER_LOCAL, XDG_DATA_HOME and HOME are unset and the account has no home folder. "
    + container_remedy;

// A non-zero wait status fails the test and names the command. The output is still returned so the
// caller can go on parsing it.
std::string run(const std::string& command)
{
    const CommandOutput out = run_command(command);
    EXPECT_EQ(out.status, 0) << command;
    return out.text;
}

// Lines come back without their '\n'. A missing file gives an empty list, so comparisons fail
// instead of throwing.
std::vector<std::string> lines(const fs::path& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Reads the whole file as bytes. A missing file gives empty text, and json::parse then throws on
// it.
std::string read_file(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------- description

// One described parameter; null fields are not checked.
struct Row {
    const char* name;
    const char* kind;
    const char* label;
    const char* hint;
    const char* parent;
    json value;  // default
    // Min and max are checked together whenever min is non-null. For grainResolutionFactor the
    // pair is reversed: min 100, max 0.
    json min;
    json max;
};

// A null json that turns off the default or range check for a row.
const json none;
constexpr const char* no_hint = "";

// The parameters of the shipped edition in page order, up to and including the given group's.
const std::vector<Row>& shipped_rows()
{
    // Built once. Row i is compared with the i-th described parameter after main_page and
    // updateButton are taken out, so order matters as much as content.
    static const std::vector<Row> rows = {
        {"inputGroup", "group", "Input", "Input", "", none, none, none},
        {"inputSource", "string choice", "Source", "Choose Source Stream", "inputGroup", "rec_709_g22", none, none},
        {"inputVendor", "choice", "Vendor", "Choose Camera Vendor", "inputGroup", 0, none, none},
        {"inputModel", "choice", "Camera", "Choose Camera Model", "inputGroup", 0, none, none},
        {"inputFormat", "choice", "Format", "Choose Model Stream Format", "inputGroup", 0, none, none},
        {"cameraDownloadButton", "push button", "Download Profiles", no_hint, "inputGroup", none, none, none},
        {"cameraExposureComp", "double", "Exposure Comp.", "Camera Exposure Compensation", "inputGroup", 0.0, -3.0,
         3.0},
        {"inputTemperature", "double", "Temperature Comp.", "Source Temperature Compensation", "inputGroup", 0.0,
         -100.0, 100.0},
        {"inputTint", "double", "Tint Comp.", "Source Tint Compensation", "inputGroup", 0.0, -100.0, 100.0},
        {"cameraCAReductionAmount", "double", "Defringe", "Apply Purple Defringe (Chromatic Aberrations Reduction)",
         "inputGroup", 50.0, 0.0, 100.0},
        {"cameraCAReductionDetails", "double", "Defringe Radius",
         "Apply Purple Defringe (Chromatic Aberrations Details)", "inputGroup", 50.0, 0.0, 100.0},
        {"inputEnabled", "boolean", "Defringe Enabled", no_hint, "inputGroup", false, none, none},
        {"inputVendorId", "string", "inputVendorId", no_hint, "inputGroup", "", none, none},
        {"inputModelId", "string", "inputModelId", no_hint, "inputGroup", "", none, none},
        {"inputFormatId", "string", "inputFormatId", no_hint, "inputGroup", "", none, none},
        {"profilesGroup", "group", "Film", "Celluvia Film Profiles", "", none, none, none},
        {"instanceId", "integer", "ID", no_hint, "profilesGroup", 0, -2147483648LL, 2147483647},
        {"updatedAt", "double", "Updated At", no_hint, "", 0.0, 0.0, 1.7976931348623157e308},
        {"profileList", "choice", "Profile", "Choose Film Profile", "profilesGroup", 0, none, none},
        {"filmDownloadButton", "push button", "Download Profiles", no_hint, "profilesGroup", none, none, none},
        {"profileHash", "integer", "Current Film Hash", no_hint, "profilesGroup", 0, none, none},
        {"indexISO", "double", "Push/Pull (Ev)", "Apply Film Pull/Push Correction", "profilesGroup", 0.0, -2.0, 2.0},
        {"profileEnabled", "boolean", "Enable", no_hint, "profilesGroup", true, none, none},
        {"blurGroup", "group", "Expand", "Expand", "", none, none, none},
        {"blackPoint", "double", "Black Point", "Apply black point correction", "blurGroup", 0.0, -20.0, 30.0},
        {"whitePoint", "double", "White Point", "Apply white point correction", "blurGroup", 100.0, 30.0, 120.0},
        {"colorMode", "choice", "Color Mode", "Choose Expanding Color Mode\nNormal: Normal\nLuma: Luma", "blurGroup",
         0, none, none},
        {"expandEnabled", "boolean", "Enabled", no_hint, "blurGroup", true, none, none},
        {"printCorrectionGroup", "group", "Print", "Print Options", "", none, none, none},
        {"printCorrectionExposure", "double", "Exposure (Ev)", "Apply film positive slide Exposure correction",
         "printCorrectionGroup", 0.0, -3.0, 3.0},
        {"printCorrectionContrast", "double", "Tonal Contrast", "Apply film positive slide Contrast correction",
         "printCorrectionGroup", 0.0, -50.0, 50.0},
        {"printCorrectionColorDensity", "double", "Color Density", "Apply film positive slide Color Density correction",
         "printCorrectionGroup", 0.0, -100.0, 100.0},
        {"printCorrectionSaturation", "double", "Saturation", "Apply film saturation correction",
         "printCorrectionGroup", 100.0, 0.0, 100.0},
        {"printCorrectionFilmEmulation", "boolean", "Analogue Range Limiter", no_hint, "printCorrectionGroup", false,
         none, none},
        {"printCorrectionEnabled", "boolean", "Enable", no_hint, "printCorrectionGroup", true, none, none},
        {"colorHeadGroup", "group", "Color Head", "YMC Color Head", "", none, none, none},
        {"slideColorHeadYellow", "double", "Yellow - Blue", "Apply Yellow Filter", "colorHeadGroup", 0.0, -50.0, 50.0},
        {"slideColorHeadMagenta", "double", "Magenta - Green", "Apply Magenta Filter", "colorHeadGroup", 0.0, -50.0,
         50.0},
        {"slideColorHeadCyan", "double", "Cyan - Red", "Apply Cyan Filter", "colorHeadGroup", 0.0, -50.0, 50.0},
        {"colorHeadGang", "boolean", "Gang", no_hint, "colorHeadGroup", false, none, none},
        {"colorHeadPreserveExposure", "double", "Preserve Exposure", "Preserve Exposure", "colorHeadGroup", 100.0, 0.0,
         100.0},
        {"colorHeadImpact", "double", "Impact", "CH Impact", "colorHeadGroup", 100.0, 0.0, 100.0},
        {"colorHeadEnabled", "boolean", "Enable", no_hint, "colorHeadGroup", true, none, none},
        {"grainGroup", "group", "Film Grain", "Film Grain", "", none, none, none},
        {"grainSizeScale", "double", "Size", "Apply Grain Size", "grainGroup", 1.0, 1.0, 12.0},
        {"grainAmount", "double", "Amount", "Apply Total Grain Amount", "grainGroup", 20.0, 0.0, 100.0},
        {"grainResolutionFactor", "double", "Film Resolution", "Apply Total Film Resolution", "grainGroup", 50.0,
         100.0, 0.0},
        {"grainShadows", "double", "Shadows", "Apply Grain Shadows Amount", "grainGroup", 50.0, 0.0, 100.0},
        {"grainMidtones", "double", "Midtones", "Apply Grain Midtones Amount", "grainGroup", 75.0, 0.0, 100.0},
        {"grainHighlights", "double", "Highlights", "Apply Grain Highlights Amount", "grainGroup", 50.0, 0.0, 100.0},
        {"grainColorAmount", "double", "Chroma", "Apply Grain Chroma Amount", "grainGroup", 50.0, 0.0, 100.0},
        {"grainClusterSize", "double", "Uniformity", "Apply Grain Uniformity Amount", "grainGroup", 1.6, 0.4, 3.0},
        {"grainIsClustered", "boolean", "Clustered", no_hint, "grainGroup", true, none, none},
        {"grainEnabled", "boolean", "Enable", no_hint, "grainGroup", true, none, none},
        {"bloomGroup", "group", "Bloom", "Bloom", "", none, none, none},
        {"bloomHighlightsThreshold", "double", "Highlights", "Apply Highlights Threshold", "bloomGroup", 80.0, 0.0,
         100.0},
        {"bloomFalloff", "double", "Source Limiter", "Apply Source Limiter Level", "bloomGroup", 80.0, 0.0, 100.0},
        {"bloomDetails", "double", "Details", "Apply Details Filter", "bloomGroup", 75.0, 0.0, 100.0},
        {"bloomDiffusionDepth", "double", "Diffusion", "Apply Diffusion Depth", "bloomGroup", 30.0, 0.0, 100.0},
        {"bloomAmplifyBrightness", "double", "Amplify", "Apply Amplify Emitter Brightness", "bloomGroup", 25.0, 0.0,
         100.0},
        {"bloomLightsMaskLevel", "double", "Save Lights", "Apply Save Lights Level", "bloomGroup", 80.0, 0.0, 100.0},
        {"bloomSaturation", "double", "Saturation", "Apply Bloom Saturation Level", "bloomGroup", 100.0, 0.0, 100.0},
        {"bloomImpact", "double", "Impact", "Apply Bloom Impact", "bloomGroup", 80.0, 0.0, 100.0},
        {"bloomMaskMode", "boolean", "Mask Mode", no_hint, "bloomGroup", false, none, none},
        {"bloomCorrectionEnabled", "boolean", "Enabled", no_hint, "bloomGroup", false, none, none},
        {"vignetteGroup", "group", "Vignette", "Vignette", "", none, none, none},
        {"vignetteExposure", "double", "Exposure", "Apply Vignette Exposure", "vignetteGroup", -0.25, -2.0, 2.0},
        {"vignetteGradientSize", "double", "Size", "Apply Vignette Size", "vignetteGroup", 50.0, 0.0, 100.0},
        {"vignetteGradientFeather", "double", "Feather", "Apply Vignette Feather", "vignetteGroup", 100.0, 0.0, 100.0},
        {"vignettePositionInteraction", "boolean", "Interaction", no_hint, "vignetteGroup", false, none, none},
        {"vignetteRatio", "double", "Aspect Ratio", "Apply Vignette Aspect Ratio", "vignetteGroup", 0.0, -100.0, 100.0},
        {"vignettePosition", "double 2D", "Center", "Position of Vignette Center", "vignetteGroup", json{0.0, 0.0}, none,
         none},
        {"vignetteEnabled", "boolean", "Enable", no_hint, "vignetteGroup", false, none, none},
        {"falseColorGroup", "group", "False Color", "False Color Group", "", none, none, none},
        {"falseColorEnabled", "boolean", "IRE, 16 zones", no_hint, "falseColorGroup", false, none, none},
        {"outputGroup", "group", "Output", "Output Group", "", none, none, none},
        {"outputImpact", "double", "Total Impact", "Apply global film impact correction", "outputGroup", 100.0, 0.0,
         100.0},
    };
    return rows;
}

// Booleans, strings and arrays must match exactly. Numbers match within a relative tolerance of
// 1e-6, and never less than 1e-6 absolute; for 2147483647 that allows a difference of about 2147.
void expect_number(const json& actual, const json& expected, const std::string& what)
{
    // Rows with no expected value skip the check.
    if (expected.is_null())
        return;
    if (expected.is_boolean() || expected.is_string() || expected.is_array()) {
        EXPECT_EQ(actual, expected) << what;
        return;
    }
    // A non-number fails here and returns from this helper only, before get<double> could throw.
    ASSERT_TRUE(actual.is_number()) << what << ": " << actual.dump();
    EXPECT_NEAR(actual.get<double>(), expected.get<double>(), 1e-6 * std::max(1.0, std::fabs(expected.get<double>())))
        << what;
}

// `celluvia-render --describe` of the shipped bundle: every context parameter in page order with
// its script name, label, hint, parent, default and range, and the vignette-centre overlay.
TEST(ContextDescription, ShippedParametersInOrder)
{
    // A fresh, empty container: this is why profileList's hint below is the download text and not
    // the film list.
    Workspace work;
    // The bundle path is single-quoted for the shell, so spaces in it survive.
    const json described =
        json::parse(run(std::string(CELLUVIA_RENDER) + " --bundle '" + CELLUVIA_PLUGIN_BUNDLE + "' --describe"));
    std::vector<json> params;
    // main_page and updateButton have no row in the table; the page is checked separately below.
    for (const auto& p : described.at("parameters"))
        if (p.at("name") != "main_page" && p.at("name") != "updateButton")
            params.push_back(p);
    const auto& rows = shipped_rows();
    // The sizes must match before indexing, so params[i] stays in range.
    ASSERT_EQ(params.size(), rows.size());
    size_t groups = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const json& p = params[i];
        const std::string what = row.name;
        // Stops at the first misplaced name, because after a shift every later row would fail as
        // well.
        ASSERT_EQ(p.at("name"), row.name) << i;
        EXPECT_EQ(p.at("kind"), row.kind) << what;
        EXPECT_EQ(p.at("label"), row.label) << what;
        // The description is the instance's: finding no profiles here, it points to their download.
        EXPECT_EQ(p.at("hint"), what == "profileList" ? "Check updates to download profiles" : row.hint) << what;
        EXPECT_EQ(p.at("parent"), row.parent) << what;
        if (!row.value.is_null())
            expect_number(p.at("default"), row.value, what + " default");
        if (!row.min.is_null()) {
            expect_number(p.at("min"), row.min, what + " min");
            expect_number(p.at("max"), row.max, what + " max");
        }
        // Adds the comparison's bool (0 or 1) to the count.
        groups += p.at("kind") == "group";
    }
    // 10 groups plus 67 other rows make the 77 table rows; main_page and updateButton bring the
    // total to 79.
    EXPECT_EQ(groups, 10u);
    EXPECT_EQ(params.size() - groups, 67u);
    EXPECT_EQ(described.at("parameters").size(), 79u);
    EXPECT_EQ(described.at("effect").at("overlay"), true);
    // The page lists every parameter but the groups, the hidden hashes and "profileEnabled", in order,
    // and ends with the profile check.
    const auto& page = described.at("parameters")[0];
    // The page must be the first described parameter.
    ASSERT_EQ(page.at("name"), "main_page");
    std::vector<std::string> children;
    for (const json& p : params)
        if (p.at("kind") != "group" && p.at("name") != "profileHash" && p.at("name") != "profileEnabled")
            children.push_back(p.at("name"));
    // updateButton closes the page, after every table parameter.
    children.push_back("updateButton");
    EXPECT_EQ(page.at("children").get<std::vector<std::string>>(), children);
}

// ---------------------------------------------------------------- the State the contexts write

TEST(ContextState, ExpandAndGrainDefaults)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    const auto state = s.state("expand.blacks.value,expand.whites.value,expand.value.mode,expand.value.impact,"
                               "expand.enabled,grain_options.enabled,grain_options.amount.value,grain_options.scale.value,"
                               "grain_options.resolution_factor.value,grain_options.resolution_factor.min,"
                               "grain_options.resolution_factor.max,grain_options.shadows.value,"
                               "grain_options.midtones.value,grain_options.highlights.value,grain_options.color.value,"
                               "grain_options.cluster_size,grain_options.is_clustered");
    // Values are compared as the text the registration prints. The float 1.6, printed with nine
    // significant digits, reads 1.60000002.
    const std::map<std::string, std::string> expected = {
        {"expand.blacks.value", "0"},
        {"expand.whites.value", "100"},
        {"expand.value.mode", "0"},
        {"expand.value.impact", "1"},
        {"expand.enabled", "1"},
        {"grain_options.enabled", "1"},  // the shipped default-on mask turns grain on
        {"grain_options.amount.value", "20"},
        {"grain_options.scale.value", "1"},
        {"grain_options.resolution_factor.value", "50"},
        {"grain_options.resolution_factor.min", "100"},
        {"grain_options.resolution_factor.max", "0"},
        {"grain_options.shadows.value", "50"},
        {"grain_options.midtones.value", "75"},
        {"grain_options.highlights.value", "50"},
        {"grain_options.color.value", "50"},
        {"grain_options.cluster_size", "1.60000002"},
        {"grain_options.is_clustered", "1"},
    };
    // A whole-map comparison, so an extra or missing field fails too.
    EXPECT_EQ(state, expected);
}

TEST(ContextState, ExpandColourModeAndGrainKeys)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    // "Luma" is the second option of the Normal/Luma pair, which is why the mode reads 1.
    ASSERT_TRUE(s.instance->set_from_text("colorMode", "Luma"));
    // The mode reads the same at times 0 and 7, so it is not animated.
    for (double t : {0.0, 7.0})
        EXPECT_EQ(s.state_field("expand.value.mode", t), "1") << t;
    // The film resolution runs from 100 down to 0; values stay inside it.
    for (auto [set, kept] : {std::pair{100.0, "100"}, {150.0, "100"}, {-5.0, "0"}, {37.5, "37.5"}}) {
        s.set("grainResolutionFactor", set);
        const auto state = s.state("grain_options.resolution_factor.value,grain_options.resolution_factor.min,"
                                   "grain_options.resolution_factor.max");
        EXPECT_EQ(state.at("grain_options.resolution_factor.value"), kept) << set;
        EXPECT_EQ(state.at("grain_options.resolution_factor.min"), "100");
        EXPECT_EQ(state.at("grain_options.resolution_factor.max"), "0");
    }
    // Keys 1 at time 0 and 0 at time 10. The reads at 5 and 20 show that the value holds the
    // earlier key between keys and the last key after it.
    ASSERT_TRUE(s.instance->set_key("grainEnabled", 0, {{1}, {}}));
    ASSERT_TRUE(s.instance->set_key("grainEnabled", 10, {{0}, {}}));
    EXPECT_EQ(s.state_field("grain_options.enabled", 5), "1");
    EXPECT_EQ(s.state_field("grain_options.enabled", 10), "0");
    EXPECT_EQ(s.state_field("grain_options.enabled", 20), "0");
}

// The colour mode is a fixed pair of options: a saved project reloads with the mode it was saved with.
TEST(ContextState, ExpandColourModeSurvivesAReload)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    // The parameter must be persistent, or a saved project would not carry it into the reload
    // below.
    ASSERT_EQ(s.prop("colorMode", kOfxParamPropPersistant), 1);
    // Replaces the instance with one created from a saved mode of 1, as a project reload would.
    s.create({{"colorMode", {{1}, {}}}});
    EXPECT_EQ(s.number("colorMode"), 1);
    EXPECT_EQ(s.state_field("expand.value.mode"), "1");
}

TEST(ContextState, FilmPushPullAndSwitch)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    // 0.5 lies inside the -2..2 range and is reported unchanged; profileEnabled 0 turns
    // film.enabled off.
    s.set("indexISO", 0.5);
    s.set("profileEnabled", 0);
    EXPECT_EQ(s.state("film.iso_index,film.enabled"),
              (std::map<std::string, std::string>{{"film.iso_index", "0.5"}, {"film.enabled", "0"}}));
}

// The colour-head sliders move alone without gang; gang on resets them and then moves them together.
TEST(ContextState, ColourHeadGang)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    const std::string fields = "print_options.color_head.yellow.value,print_options.color_head.magenta.value,"
                               "print_options.color_head.cyan.value,print_options.color_head.colors_gang";
    // Reads yellow, magenta, cyan and the gang flag, in that order, from one State report.
    auto filters = [&] {
        const auto state = s.state(fields);
        return std::vector<std::string>{state.at("print_options.color_head.yellow.value"),
                                        state.at("print_options.color_head.magenta.value"),
                                        state.at("print_options.color_head.cyan.value"),
                                        state.at("print_options.color_head.colors_gang")};
    };
    s.set("slideColorHeadMagenta", 12);
    EXPECT_EQ(filters(), (std::vector<std::string>{"0", "12", "0", "0"}));
    s.set("slideColorHeadYellow", -7);
    // Turning gang on resets all three sliders to 0, so the yellow of -7 set just before is lost.
    s.set("colorHeadGang", 1);
    EXPECT_EQ(filters(), (std::vector<std::string>{"0", "0", "0", "1"}));
    // With gang on, moving any one slider moves all three to the same value.
    s.set("slideColorHeadMagenta", 12);
    EXPECT_EQ(filters(), (std::vector<std::string>{"12", "12", "12", "1"}));
    s.set("slideColorHeadCyan", -30);
    EXPECT_EQ(filters(), (std::vector<std::string>{"-30", "-30", "-30", "1"}));
    // After gang is turned off the sliders keep their shared -30, and yellow moves on its own.
    s.set("colorHeadGang", 0);
    s.set("slideColorHeadYellow", 5);
    EXPECT_EQ(filters(), (std::vector<std::string>{"5", "-30", "-30", "0"}));
}

// ---------------------------------------------------------------- input and camera profiles

fixture::Options two_vendors()
{
    fixture::Options options;
    // Two formats of one model share a caption: only their position tells them apart.
    options.cameras = {
        {"v1", "Vendor One", {{"m1", "Model", {{"p1", "Log", "log"}, {"p2", "Log", "raw"}}}, {"m2", "Model", {}}}},
        {"v2", "Vendor Two", {}},
    };
    return options;
}

TEST(ContextInput, CameraSelectionReachesTheState)
{
    Workspace work;
    // The profiles are written before the Session, so the lists are built from them when the
    // instance is created.
    work.write_profiles(two_vendors());
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    const std::string fields = "input.space.id,input.space.type,input.camera.profile.is_exist,film.compression_enabled,"
                               "input.camera.exposure.compensation,input.camera.profile.id";

    // Any other stream: the camera choices are empty and off, the compensation is hidden and 0.
    for (const char* choice : {"inputVendor", "inputModel", "inputFormat"}) {
        // With the default stream, each camera choice has only its placeholder and is disabled.
        EXPECT_EQ(s.options(choice), std::vector<std::string>{"Select..."}) << choice;
        EXPECT_EQ(s.prop(choice, kOfxParamPropEnabled), 0) << choice;
    }
    // Secret 1 hides the parameter: the download button and the compensation stay hidden for a
    // non-camera stream.
    EXPECT_EQ(s.prop("cameraDownloadButton", kOfxParamPropSecret), 1);
    EXPECT_EQ(s.prop("cameraExposureComp", kOfxParamPropSecret), 1);
    // A compensation set while hidden is not passed on; the State below still reports 0.
    s.set("cameraExposureComp", 1);
    auto state = s.state(fields);
    EXPECT_EQ(state.at("input.space.id"), "rec_709_g22");
    EXPECT_EQ(state.at("input.camera.exposure.compensation"), "0");
    EXPECT_EQ(state.at("film.compression_enabled"), "1");

    // Switching to the camera stream fills the vendor list from the database.
    s.set_text("inputSource", "camera");
    EXPECT_EQ(s.options("inputVendor"), (std::vector<std::string>{"Select...", "Vendor One", "Vendor Two"}));
    EXPECT_EQ(s.prop("inputVendor", kOfxParamPropEnabled), 1);
    // The model choice stays disabled until a vendor is chosen.
    EXPECT_EQ(s.prop("inputModel", kOfxParamPropEnabled), 0);
    EXPECT_EQ(s.prop("cameraDownloadButton", kOfxParamPropSecret), 1);
    EXPECT_EQ(s.prop("cameraExposureComp", kOfxParamPropSecret), 0);
    // The compensation is shown but stays disabled and reset to 0 until a format is chosen.
    EXPECT_EQ(s.prop("cameraExposureComp", kOfxParamPropEnabled), 0);
    EXPECT_EQ(s.number("cameraExposureComp"), 0);

    // Index 1 is the first vendor, so its id v1 is stored. The placeholder then turns into
    // "Deselect".
    s.set("inputVendor", 1);
    EXPECT_EQ(s.text("inputVendorId"), "v1");
    EXPECT_EQ(s.options("inputVendor")[0], "Deselect");
    EXPECT_EQ(s.options("inputModel"), (std::vector<std::string>{"Select...", "Model", "Model"}));
    s.set("inputModel", 1);
    EXPECT_EQ(s.text("inputModelId"), "m1");
    EXPECT_EQ(s.prop("inputFormat", kOfxParamPropEnabled), 1);
    // Index 2 is the second "Log" option, whose id is p2, as the stored id below confirms.
    s.set("inputFormat", 2);
    EXPECT_EQ(s.text("inputFormatId"), "p2");
    EXPECT_EQ(s.number("inputFormat"), 2);
    EXPECT_EQ(s.prop("cameraExposureComp", kOfxParamPropEnabled), 1);

    // With a format chosen, the slider value 1 is reported in the State as 0.25.
    s.set("cameraExposureComp", 1);
    state = s.state(fields);
    EXPECT_EQ(state.at("input.space.type"), "30");
    EXPECT_EQ(state.at("input.camera.profile.is_exist"), "1");
    // With a camera profile present, the film compression is off.
    EXPECT_EQ(state.at("film.compression_enabled"), "0");
    EXPECT_EQ(state.at("input.camera.exposure.compensation"), "0.25");
    EXPECT_EQ(state.at("input.camera.profile.id"), "p2");

    {
        // The database is closed at the end of this block, before the next State read looks the
        // profile up again.
        SQLite::Database db((work.container / "camera_profile_1_2.db").string(), SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM \"profiles\" WHERE \"id\" = 'p2'");
    }
    // The chosen id p2 is no longer in the database, so the profile reads as missing and
    // compression turns back on.
    state = s.state(fields);
    EXPECT_EQ(state.at("input.camera.profile.is_exist"), "0");
    EXPECT_EQ(state.at("film.compression_enabled"), "1");

    // "Deselect" clears the vendor and everything below it.
    s.set("inputVendor", 0);
    // Clearing the vendor also clears the stored model and format ids.
    EXPECT_EQ(s.text("inputVendorId"), "");
    EXPECT_EQ(s.text("inputModelId"), "");
    EXPECT_EQ(s.text("inputFormatId"), "");
    EXPECT_EQ(s.prop("inputModel", kOfxParamPropEnabled), 0);
    EXPECT_EQ(s.prop("inputFormat", kOfxParamPropEnabled), 0);
    EXPECT_EQ(s.options("inputVendor")[0], "Select...");
}

// A host that cannot delete keyframes: switching to the camera stream still resets the
// compensation and finishes the reaction, with no error.
TEST(ContextInput, HostWithoutKeyDeletionStillResetsTheCompensation)
{
    Workspace work;
    work.write_profiles(two_vendors());
    ofxhost::HostOptions options;
    // The host refuses keyframe deletion, so the reset cannot remove the keys set below.
    options.key_deletion = false;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition, 0x100, {}, options);
    ASSERT_TRUE(s.instance->set_key("cameraExposureComp", 0, {{2.0}, {}}));
    ASSERT_TRUE(s.instance->set_key("cameraExposureComp", 10, {{1.0}, {}}));
    // Cleared so that only the messages caused by switching the stream are checked.
    s.host->clear_messages();

    s.set_text("inputSource", "camera");
    // Reads 0 at time 0 even though keys of 2 and 1 were set, so the reset still happens without
    // deleting keys.
    EXPECT_EQ(s.number("cameraExposureComp"), 0);
    EXPECT_EQ(s.prop("cameraExposureComp", kOfxParamPropEnabled), 0);
    EXPECT_EQ(s.options("inputVendor"), (std::vector<std::string>{"Select...", "Vendor One", "Vendor Two"}));
    // Any message is allowed except an error.
    for (const auto& m : s.host->messages())
        EXPECT_NE(m.type, kOfxMessageError) << m.text;
}

// A project saved with the camera stream reloads with it and with its camera selection.
TEST(ContextInput, CameraStreamSurvivesAReload)
{
    Workspace work;
    work.write_profiles(two_vendors());
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    EXPECT_EQ(s.prop("inputSource", kOfxParamPropPersistant), 1);
    // The saved project holds ids, not list positions; the choice indexes below are recovered from
    // those ids.
    s.create({{"inputSource", {{}, "camera"}},
              {"inputVendorId", {{}, "v1"}},
              {"inputModelId", {{}, "m1"}},
              {"inputFormatId", {{}, "p1"}}});
    EXPECT_EQ(s.number("inputVendor"), 1);
    EXPECT_EQ(s.number("inputModel"), 1);
    EXPECT_EQ(s.number("inputFormat"), 1);
    const auto state = s.state("input.space.id,input.camera.profile.id,input.camera.profile.is_exist");
    EXPECT_EQ(state.at("input.space.id"), "camera");
    EXPECT_EQ(state.at("input.camera.profile.id"), "p1");
    EXPECT_EQ(state.at("input.camera.profile.is_exist"), "1");
}

TEST(ContextInput, EmptyCameraDatabaseShowsTheDownloadButton)
{
    Workspace work;
    fixture::Options options;
    // Leaves a camera database with no vendors.
    options.cameras.clear();
    work.write_profiles(options);
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    s.set_text("inputSource", "camera");
    EXPECT_EQ(s.options("inputVendor"), std::vector<std::string>{"Select..."});
    // Secret 0: with no vendors, the download button is shown.
    EXPECT_EQ(s.prop("cameraDownloadButton", kOfxParamPropSecret), 0);
    // A source that names no stream renders with the default one.
    ASSERT_TRUE(s.instance->set_value("inputSource", {{}, "no-such-stream"}));
    // An unknown stream name falls back to rec_709_g22 in the State.
    EXPECT_EQ(s.state_field("input.space.id"), "rec_709_g22");
}

// ---------------------------------------------------------------- film profile list

TEST(ContextLists, DefaultFilmAtItsSortedPosition)
{
    Workspace work;
    fixture::Options options;
    // Entries are "id=Caption" pairs separated by commas.
    options.films = fixture::parse_stock_list("agfa-x=Agfa X,fuji-y=Fuji Y,kodak-vision3-250d=Kodak 250D,zeiss=Zeiss");
    // A row that does not decode sorts before the default film and is left out of the options.
    options.undecodable_films = {"b-broken"};
    work.write_profiles(options);
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    // The options come out ordered by caption, and the undecodable row is left out.
    EXPECT_EQ(s.options("profileList"), (std::vector<std::string>{"Agfa X", "Fuji Y", "Kodak 250D", "Zeiss"}));
    // Default 2 is Kodak 250D's position in the list; the undecodable row is not counted.
    EXPECT_EQ(s.prop("profileList", kOfxParamPropDefault), 2);
    EXPECT_EQ(s.prop("profileList", kOfxParamPropEnabled), 1);
    EXPECT_EQ(s.prop("filmDownloadButton", kOfxParamPropSecret), 1);
    // The hint pairs each caption with its id, one per line, in list order.
    EXPECT_EQ(s.hint("profileList"),
              "Choose Film Profile\nAgfa X: agfa-x\nFuji Y: fuji-y\nKodak 250D: kodak-vision3-250d\nZeiss: zeiss");
    // Options resolve to their own profiles, not to list positions.
    s.set("profileList", 2);
    const auto state = s.state("film.profile.id,film.profile.path,film.profile.cache_dir");
    EXPECT_EQ(state.at("film.profile.id"), "kodak-vision3-250d");
    // The LUT path is named after the id's hash text, under LUTs/film.
    EXPECT_EQ(state.at("film.profile.path"),
              (work.container / "LUTs/film" / (fnv1a_64_text("kodak-vision3-250d") + ".mlut")).string());
    EXPECT_EQ(state.at("film.profile.cache_dir"), (work.container / "LUTs/film/cache").string());
    s.set("profileList", 3);
    EXPECT_EQ(s.state_field("film.profile.id"), "zeiss");

    // The choice is kept through a reload by its hash, also when the list has moved on.
    const double hash = s.number("profileHash");
    // profileHash keeps the low 32 bits of the id's 64-bit hash, read back as a signed 32-bit
    // value.
    EXPECT_EQ(static_cast<int32_t>(hash), static_cast<int32_t>(static_cast<uint32_t>(fnv1a_64("zeiss"))));
    EXPECT_EQ(s.prop("profileHash", kOfxParamPropPersistant), 1);
    // The second write is done with only AAA in the films.
    options.films = fixture::parse_stock_list("aaa=AAA");
    work.write_profiles(options);
    s.create({{"profileHash", {{hash}, {}}}});
    // After that write the list has five options, zeiss moves from position 3 to 4, and the reload
    // still finds it by hash.
    EXPECT_EQ(s.options("profileList").size(), 5u);
    EXPECT_EQ(s.number("profileList"), 4);
    EXPECT_EQ(s.state_field("film.profile.id"), "zeiss");
}

TEST(ContextLists, EmptyFilmDatabase)
{
    Workspace work;
    fixture::Options options;
    options.films.clear();
    work.write_profiles(options);
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    // Three refreshes in a row keep the same placeholder, disabled state and hint.
    for (int refresh = 0; refresh < 3; ++refresh) {
        EXPECT_EQ(s.options("profileList"), std::vector<std::string>{"Update Profiles"}) << refresh;
        EXPECT_EQ(s.prop("profileList", kOfxParamPropEnabled), 0);
        EXPECT_EQ(s.hint("profileList"), "Check updates to download profiles");
        EXPECT_EQ(s.prop("filmDownloadButton", kOfxParamPropSecret), 0);
        // Each round refreshes the lists before the checks run again.
        s.press("updateButton");
    }
    // Nothing to resolve: the film profile stays unset.
    EXPECT_EQ(s.state_field("film.profile.id"), "");
}

TEST(ContextLists, PrintListWithThePrintMediaBit)
{
    Workspace work;
    fixture::Options options;
    options.prints = fixture::parse_stock_list("print-b=Print B,print-a=Print A");
    work.write_profiles(options);
    // The 0x40 bit is added to the shipped edition for this test; the print list exists only with
    // it.
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | 0x40);
    // Linear and Cineon Film Log come first and Kodak Endura Glossy Paper comes last. The database
    // prints sit between them, ordered by caption.
    EXPECT_EQ(s.options("printProfileList"), (std::vector<std::string>{"Linear", "Cineon Film Log", "Print A", "Print B",
                                                                       "Kodak Endura Glossy Paper"}));
    const std::string hint = s.hint("printProfileList");
    // rfind with position 0 returning 0 checks that the hint starts with the given text.
    EXPECT_EQ(hint.rfind("Choose Print Profile\nLinear: 12407858727649439328\nCineon Film Log: 6502709971726440476\n", 0),
              0u)
        << hint;
    // Print entries in the hint carry the id's 64-bit hash in decimal, not the id.
    EXPECT_NE(hint.find("Print A: " + std::to_string(fnv1a_64("print-a"))), std::string::npos) << hint;
    EXPECT_EQ(s.prop("printDownloadButton", kOfxParamPropSecret), 1);
    EXPECT_EQ(s.prop("printCorrectionGroup", kOfxParamPropSecret), 0);

    const std::string fields = "print_options.print_media.profile.is_exist,print_options.print_media.profile.id,"
                               "print_options.print_media.profile.path,film.profile.normalize,film.compensate_paper,"
                               "print_options.cineon_print_space";
    // Index 3 is Print B.
    s.set("printProfileList", 3);
    auto state = s.state(fields);
    EXPECT_EQ(state.at("print_options.print_media.profile.is_exist"), "1");
    EXPECT_EQ(state.at("print_options.print_media.profile.id"), "print-b");
    EXPECT_EQ(state.at("print_options.print_media.profile.path"),
              (work.container / "LUTs/print" / (fnv1a_64_text("print-b") + ".mlut")).string());
    EXPECT_EQ(state.at("film.compensate_paper"), "1");
    EXPECT_EQ(s.prop("printIndexISO", kOfxParamPropEnabled), 1);
    // Index 1 is Cineon Film Log: there is no print profile, the Cineon print space is on,
    // normalisation is off and printIndexISO is disabled.
    s.set("printProfileList", 1);
    state = s.state(fields);
    EXPECT_EQ(state.at("print_options.print_media.profile.is_exist"), "0");
    EXPECT_EQ(state.at("print_options.cineon_print_space"), "1");
    EXPECT_EQ(state.at("film.profile.normalize"), "0");
    EXPECT_EQ(s.prop("printIndexISO", kOfxParamPropEnabled), 0);

    // A reload finds the stored print by its hash at its new position; refreshes keep one hint.
    s.set("printProfileList", 3);
    const double hash = s.number("printProfileHash");
    // After this write the list also holds Print 0, which moves Print B from position 3 to 4.
    options.prints = fixture::parse_stock_list("print-0=Print 0");
    work.write_profiles(options);
    s.create({{"printProfileHash", {{hash}, {}}}});
    EXPECT_EQ(s.options("printProfileList")[4], "Print B");
    EXPECT_EQ(s.number("printProfileList"), 4);
    EXPECT_EQ(s.state_field("print_options.print_media.profile.id"), "print-b");
    s.press("updateButton");
    const std::string refreshed = s.hint("printProfileList");
    // find and rfind agree only when "Linear:" occurs at most once, so a refresh must not append a
    // second copy of the hint.
    EXPECT_EQ(refreshed.find("Linear:"), refreshed.rfind("Linear:")) << refreshed;
}

// ---------------------------------------------------------------- companion programs

TEST(CompanionPrograms, LutGeneratorGetsItsArgumentsAndAWholeStateFile)
{
    Workspace work;
    // The 0x20000 bit is added for this test; the export tests use it to reach exportButton.
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | 0x20000);
    s.host->clear_messages();
    s.press("exportButton");
    // A successful start leaves no message with the host.
    EXPECT_TRUE(s.host->messages().empty());
    const auto args = lines(work.apps_log / "LookForge.args");
    // Nine fixed arguments, then the path of the state file.
    ASSERT_EQ(args.size(), 10u);
    const std::vector<std::string> fixed(args.begin(), args.begin() + 9);
    EXPECT_EQ(fixed, (std::vector<std::string>{"-c", plugin_id, "--title", "Celluvia LUT Generator", "--gpu-lib-path",
                                               "", "--installation-path", CELLUVIA_TEST_BUNDLE,
                                               "--profile-state-file"}));
    const fs::path state_file = args[9];
    // The state file is made in the folder that TEMP and TMPDIR name.
    EXPECT_EQ(state_file.parent_path(), work.temp);
    EXPECT_EQ(state_file.filename().string().rfind(std::string(plugin_id) + "_", 0), 0u);
    EXPECT_EQ(state_file.extension(), ".cvpreset");
    // The file is gone once the export returns; LookForge.state below is what was recorded of its
    // contents.
    EXPECT_FALSE(fs::exists(state_file));
    const json saved = json::parse(read_file(work.apps_log / "LookForge.state"));
    EXPECT_TRUE(saved.contains("state"));
    // Nothing else is left behind in the temporary folder.
    EXPECT_TRUE(fs::is_empty(work.temp));
    // The generator holds the state file's lock as its descriptor 3, so that no later export takes
    // the file from it.
    EXPECT_EQ(read_file(work.apps_log / "LookForge.three"),
              (fs::canonical(state_file.parent_path()) / state_file.filename()).string() + "\n");
}

TEST(CompanionPrograms, ProfileDownloaderAndTheListsItRebuilds)
{
    Workspace work;
    fixture::Options options;
    // No films, so the list starts with the "Update Profiles" placeholder.
    options.films.clear();
    work.write_profiles(options);
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition);
    EXPECT_EQ(s.options("profileList"), std::vector<std::string>{"Update Profiles"});
    // Set before the press. Afterwards the list holds the two films that this command writes into
    // the container.
    set_env("CELLUVIA_TEST_DOWNLOAD", std::string(CELLUVIA_PROFILE_FIXTURE_TOOL) + " --container '" +
                                          work.container.string() + "' --films 'f1=Film One,f2=Film Two' > /dev/null");
    s.press("filmDownloadButton");
    // Without the 0x40 bit the arguments end with --disable-print-media; the next test, which has
    // the bit, gets the same list without it.
    EXPECT_EQ(lines(work.apps_log / "StockCourier.args"),
              (std::vector<std::string>{"--container", plugin_id, "--title", "Celluvia Tavo", "--disable-print-media"}));
    // The list is rebuilt from the new database right after the press, with no reload.
    EXPECT_EQ(s.options("profileList"), (std::vector<std::string>{"Film One", "Film Two"}));
    EXPECT_EQ(s.prop("profileList", kOfxParamPropEnabled), 1);
    EXPECT_EQ(s.hint("profileList"), "Choose Film Profile\nFilm One: f1\nFilm Two: f2");
    EXPECT_EQ(s.prop("filmDownloadButton", kOfxParamPropSecret), 1);
}

// One edition per process: the factory is made once.
TEST(CompanionPrograms, ProfileDownloaderWithPrintMedia)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | 0x40);
    // updateButton also starts StockCourier.
    s.press("updateButton");
    EXPECT_EQ(lines(work.apps_log / "StockCourier.args"),
              (std::vector<std::string>{"--container", plugin_id, "--title", "Celluvia Tavo"}));
}

// A missing program is named, with the place it was looked for.
TEST(CompanionPrograms, BundleWithoutProgramsNamesTheMissingProgram)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE_NO_APPS, shipped_edition | 0x20000);
    for (const char* button : {"updateButton", "exportButton"}) {
        // updateButton starts StockCourier and exportButton starts LookForge.
        const std::string program = std::string(button) == "updateButton" ? "StockCourier" : "LookForge";
        const std::string text = "Celluvia error: Companion program " + program + " could not be started: "
            + CELLUVIA_TEST_BUNDLE_NO_APPS + "/Contents/apps/" + program + " is missing or not readable";
        s.host->clear_messages();
        s.press(button);
        const auto messages = s.host->messages();
        ASSERT_EQ(messages.size(), 1u) << button;
        EXPECT_EQ(messages[0].type, kOfxMessageError);
        EXPECT_EQ(messages[0].text, text);
        // The message id is the text itself.
        EXPECT_EQ(messages[0].id, text);
    }
    // A program that fails to start leaves no state file and no log behind.
    EXPECT_TRUE(fs::is_empty(work.temp));
    EXPECT_TRUE(fs::is_empty(work.apps_log));
}

// A state that cannot be saved completely starts nothing: the host is told instead.
TEST(CompanionPrograms, UnsavedStateStartsNothing)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | 0x20000);
    // Only TEMP is changed while TMPDIR still names the real folder, and the export fails: the
    // state file's folder comes from TEMP.
    set_env("TEMP", (work.root / "no-such-folder").string());
    s.host->clear_messages();
    s.press("exportButton");
    auto messages = s.host->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageError);
    EXPECT_NE(messages[0].text.find("could not be created"), std::string::npos) << messages[0].text;
    // The generator never ran, so it logged no arguments.
    EXPECT_FALSE(fs::exists(work.apps_log / "LookForge.args"));
}

// A camera profile that has left its database cannot be saved: the generator is not started.
TEST(CompanionPrograms, MissingCameraProfileStartsNothing)
{
    Workspace work;
    work.write_profiles(two_vendors());
    // Default-on is passed explicitly only to reach the saved values. The format id names a
    // profile that is not in the database.
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | 0x20000, 0x100,
              {{"inputSource", {{}, "camera"}}, {"inputVendorId", {{}, "v1"}}, {"inputModelId", {{}, "m1"}},
               {"inputFormatId", {{}, "gone"}}});
    s.host->clear_messages();
    s.press("exportButton");
    const auto messages = s.host->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageError);
    EXPECT_NE(messages[0].text.find("Camera profile has not been found"), std::string::npos) << messages[0].text;
    EXPECT_FALSE(fs::exists(work.apps_log / "LookForge.args"));
    // The failed save leaves no partial state file.
    EXPECT_TRUE(fs::is_empty(work.temp));
}

// Runs the current test again in a process of its own, with the stand-in password lookup preloaded
// (it gives the account no password entry) and CELLUVIA_TEST_WITHOUT_ACCOUNT set; its output joins
// this test's. Returns its exit status.
int run_without_account()
{
    return celluvia::test::rerun_preloaded(CELLUVIA_FAKE_ACCOUNT_LIBRARY,
                                           {{"CELLUVIA_TEST_WITHOUT_ACCOUNT", "1"}, {"CELLUVIA_TEST_ACCOUNT_HOME", ""}});
}

bool has_password_entry()
{
    // The entry and the 64 KiB buffer receive the result. found is set only when the lookup
    // succeeds and an entry exists.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(1 << 16);
    return ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

// Without a user container the contexts leave the profile storages alone and the effect renders;
// its first render tells why there is none.
TEST(CompanionPrograms, FactoryWithoutUserContainer)
{
    // The factory finds its container as it is made: with HOME unset and an account without a password
    // entry it has no folder. Whoever runs the tests, a process of its own gets such an account.
    if (std::getenv("CELLUVIA_TEST_WITHOUT_ACCOUNT") == nullptr) {
        // The parent process passes only when the rerun exits with 0, and it checks nothing
        // itself.
        EXPECT_EQ(run_without_account(), 0);
        return;
    }
    // In the rerun, an account with a password entry would mean the preloaded lookup is not in
    // effect, and the test would prove nothing.
    ASSERT_FALSE(has_password_entry()) << "the stand-in password lookup was not preloaded";
    Workspace work;
    // Workspace has just set CELLUVIA_USER_LOCAL. Clearing it along with XDG_DATA_HOME and HOME
    // leaves no folder to use.
    for (const char* name : {"CELLUVIA_USER_LOCAL", "XDG_DATA_HOME", "HOME"})
        clear_env(name);
    set_env("CELLUVIA_DEVICE_KINDS", "6");
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition | 0x40 | 0x20000);
    ASSERT_NE(s.instance, nullptr);
    // Unlike an empty database, no container gives an empty list, with no "Update Profiles"
    // placeholder.
    EXPECT_TRUE(s.options("profileList").empty());
    s.set("profileList", 0);
    s.host->clear_messages();
    s.press("updateButton");
    // The profile update starts nothing and reports nothing.
    EXPECT_TRUE(s.host->messages().empty());
    s.press("exportButton");
    const auto messages = s.host->messages();
    ASSERT_EQ(messages.size(), 1u);
    // The export is the only button here that tells the host about the missing container.
    EXPECT_EQ(messages[0].text, "user container error");
    EXPECT_EQ(s.state_field("film.profile.id"), "");

    s.set("grainEnabled", 0);  // grain generation is slow on a CPU device and adds nothing here
    // The output is filled with -1 so that pixels left unwritten by a render would stand out.
    ofxhost::Image source(9, 7, 0.25f), output(9, 7, -1.0f);
    ofxhost::RenderRequest request;
    request.source = &source;
    request.output = &output;
    s.host->clear_messages();
    // Both frames render successfully even without a container.
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_TRUE(s.instance->render(request));
    std::vector<std::string> told;
    // The registration's "state" messages are skipped, so only messages meant for the user are
    // compared.
    for (const auto& m : s.host->messages())
        if (m.id != "state")
            told.push_back(m.type + ": " + m.text);
    // Exactly one error over two frames: the missing folder is told once, at the first render.
    EXPECT_EQ(told, std::vector<std::string>{std::string(kOfxMessageError) + ": " + no_folder_message});
}

// A container folder that cannot be made, below a plain file: each instance tells it once, at its first
// render, and renders on without profiles.
TEST(UserContainer, FolderThatCannotBeMadeIsToldOncePerInstance)
{
    Workspace work;
    const fs::path file = work.root / "file";
    // A plain file where the user-local folder should be, so no container folder can be made below
    // it.
    std::ofstream(file) << "x";
    set_env("CELLUVIA_USER_LOCAL", file.string());
    set_env("CELLUVIA_DEVICE_KINDS", "6");
    // Default-on mask 0 for this test.
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition, 0);
    // The container cannot be made, yet the list still shows the placeholder.
    EXPECT_EQ(s.options("profileList"), std::vector<std::string>{"Update Profiles"});
    const std::string expected = "Celluvia error: The user container " + (file / "celluvia" / plugin_id).string()
        + " could not be created: Not a directory. " + container_remedy;
    for (int instance = 0; instance < 2; ++instance) {
        // The second round uses a new instance, which reports the error again.
        if (instance > 0)
            s.create();
        s.host->clear_messages();
        for (int frame = 0; frame < 3; ++frame) {
            ofxhost::Image source(9, 7, 0.25f), output(9, 7, -1.0f);
            ofxhost::RenderRequest request;
            request.time = frame;
            request.source = &source;
            request.output = &output;
            EXPECT_TRUE(s.instance->render(request)) << instance << ", frame " << frame;
            // Every output pixel is written, so the frame is rendered even without profiles.
            EXPECT_EQ(std::count(output.pixels.begin(), output.pixels.end(), -1.0f), 0);
        }
        const auto messages = s.host->messages();
        // One message per instance across three frames.
        ASSERT_EQ(messages.size(), 1u) << instance;
        EXPECT_EQ(messages[0].type, kOfxMessageError);
        EXPECT_EQ(messages[0].text, expected);
    }
}

} // namespace
} // namespace celluvia::ofx::test
