// Parameter -> State, one row per parameter of every context: a fresh instance of the every-bit
// edition, a distinctive value set through the host, and the whole State the update gives compared
// with the one before. Exactly the fields of the row differ, with the values of the row. The time
// curves, the thumbnail render and the render's own copy of the State are checked the same way.

#include "contexts_support.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace celluvia::ofx::test {
namespace {

using nlohmann::json;
using ofxhost::Value;

// Edition mask for the Sessions here; the render tests below clear bits from it with & ~0xC0000
// and pass the rest unchanged.
constexpr int32_t every_bit = 0xFFFFF;

// One expected difference. A plain value must be matched; any() only has to differ; within(b)
// has to differ and stay within -b..b (a random time curve's value).
struct Field {
    // A key of the flat whole-state report, dotted as the report writes it, such as
    // "grain_options.amount.value".
    std::string path;
    // Either the exact expected value or one of the marker objects from any() and within().
    json value;
};
// Markers are recognised only by their key (is_any, is_within). Every plain value in the rows is a
// scalar, so none is taken for a marker.
json any() { return json{{"any", true}}; }
json within(double bound) { return json{{"within", bound}}; }
bool is_any(const json& v) { return v.is_object() && v.contains("any"); }
bool is_within(const json& v) { return v.is_object() && v.contains("within"); }

// A parameter set on the fresh instance before the baseline is taken, so that its own effects fall
// into `before` and not into the difference.
struct Setting {
    std::string name;
    Value value;
};
// Value holds a number list and a text. number() fills one number and leaves the text empty, which
// is how check_rows picks the numbers for the trace label.
Value number(double v) { return {{v}, {}}; }
// The mirror of number(): no numbers, only text. A text row is labelled by its text.
Value text(const std::string& v) { return {{}, v}; }

// One case: set parameter `name` to `value` after `setup`, and expect exactly `fields` to change.
// An empty `fields` asserts that the parameter touches no State field at all.
struct Row {
    std::string name;
    Value value;
    std::vector<Field> fields;
    // Defaults to empty so that most rows can leave it out.
    std::vector<Setting> setup = {};
};

// Numbers compare with a tolerance, because the State can hold a float while the row writes a
// double. Anything else, booleans included, must match exactly, so true never equals 1.
bool same(const json& a, const json& b)
{
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>(), y = b.get<double>();
        // The tolerance is relative with a floor of 1e-6 absolute. For example, 0.7 against its
        // float 0.699999988 differs by about 1.2e-8, well inside 1e-6 × max(1, 0.7) = 1e-6, so
        // they count as the same.
        return x == y || std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
    }
    return a == b;
}

// Clears the log first so that an earlier report can't be returned. The button runs
// TestContext::changed_param, which updates the State at the change time and logs it under the id
// "whole state". The first message with that id is parsed.
json whole_state(Session& s, const char* id = "whole state")
{
    s.host->clear_messages();
    s.press("testStateUpdate");
    for (const auto& m : s.host->messages())
        if (m.id == id)
            return json::parse(m.text);
    // The failure is recorded and an empty object returned, so the test carries on to its other
    // checks.
    ADD_FAILURE() << "no State report";
    return json::object();
}

// Twice: a random curve whose range has just changed starts at its base value.
json updated_state(Session& s)
{
    // The first update's report is discarded. Only the State after the second update is compared.
    whole_state(s);
    return whole_state(s);
}

void set(Session& s, const std::string& name, const Value& value)
{
    // ASSERT inside a void helper returns from set() only. The caller still goes on to take its
    // snapshots.
    ASSERT_TRUE(s.instance->set_value(name, value)) << name;
}

// The fields of `after` that differ from `before` must be exactly those of the row.
void expect_difference(const json& before, const json& after, const std::vector<Field>& fields,
                       const std::string& what)
{
    // The row's paths are collected so that the second loop skips them and checks every other key
    // for stillness.
    std::set<std::string> expected;
    for (const Field& f : fields) {
        expected.insert(f.path);
        // An absent field ends this row's comparison here, since ASSERT returns from
        // expect_difference.
        ASSERT_TRUE(after.contains(f.path)) << what << ": no field " << f.path;
        const json& got = after.at(f.path);
        // Every listed field must differ from its baseline, markers included. A row whose value
        // equals the parameter's default therefore fails, which is why each row uses a distinctive
        // value.
        EXPECT_FALSE(same(before.at(f.path), got)) << what << ": " << f.path << " stayed " << got.dump();
        if (is_within(f.value)) {
            // The bound gets 1e-6 of relative slack: within(0.02) accepts |got| up to 0.02000002.
            EXPECT_LE(std::fabs(got.get<double>()), f.value.at("within").get<double>() * (1 + 1e-6))
                << what << ": " << f.path;
        } else if (!is_any(f.value)) {
            // Only a plain expected value is compared. An any() field has already passed by
            // differing.
            EXPECT_TRUE(same(got, f.value)) << what << ": " << f.path << " is " << got.dump() << ", not "
                                            << f.value.dump();
        }
    }
    // Every other key of `after` must exist in `before` with the same value, so a newly appearing
    // field also counts as a change. Keys present only in `before` are not visited.
    for (const auto& [path, value] : after.items()) {
        if (expected.contains(path))
            continue;
        EXPECT_TRUE(before.contains(path) && same(before.at(path), value))
            << what << ": " << path << " changed from " << (before.contains(path) ? before.at(path).dump() : "-")
            << " to " << value.dump();
    }
}

// For each row: a new instance via s.create(), the setup settings in order, a baseline after two
// updates, the row's own setting, and two more updates. Then retries for a still curve, then the
// comparison.
void check_rows(Session& s, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        // The label reads e.g. "inputSource = camera" for text, or the number list dumped as JSON
        // for numbers, such as "grainAmount = [37.0]".
        const std::string what = row.name + " = " + (row.value.text.empty() && !row.value.numbers.empty()
                                                          ? json(row.value.numbers).dump()
                                                          : row.value.text);
        // Every failure inside this row is reported with the label, so a shared parameter name
        // like printProfileList can be told apart by its value.
        SCOPED_TRACE(what);
        s.create();
        for (const Setting& setting : row.setup)
            set(s, setting.name, setting.value);
        // The baseline is taken after setup, so only the row's own setting can produce the
        // difference.
        const json before = updated_state(s);
        set(s, row.name, row.value);
        json after = updated_state(s);
        // A random curve's value can land within rounding of the one before; the next update moves it.
        auto curve_stayed = [&] {
            for (const Field& f : row.fields)
                if (is_within(f.value) && after.contains(f.path) && same(before.at(f.path), after.at(f.path)))
                    return true;
            return false;
        };
        // Up to four extra reports, each with a single update, until every random field has moved.
        // If one still hasn't, expect_difference reports it as stayed.
        for (int retry = 0; retry < 4 && curve_stayed(); ++retry)
            after = whole_state(s);
        // The comparison runs on the last report taken, so the plain fields must also hold in that
        // report.
        expect_difference(before, after, row.fields, what);
    }
}

// Film breath and gate weave with every curve's strength at 0: each curve then stays at its base 0.
const std::vector<Setting> breath_still = {{"filmBreathEnabled", number(1)},
                                           {"filmBreathExposure", number(0)},
                                           {"filmBreathContrast", number(0)},
                                           {"filmBreathColor", number(0)}};
// The gate-weave counterpart of breath_still: the weave on with both translation curves and the
// rotation at strength 0. A row can then raise one strength and see only that curve's fields and
// the scale move. The legacy gateWeaveOffset is not among them.
const std::vector<Setting> weave_still = {{"gateWeaveEnabled", number(1)},
                                          {"gateWeaveOffset_x", number(0)},
                                          {"gateWeaveOffset_y", number(0)},
                                          {"gateWeaveRotate", number(0)}};

// Appends `b` after `a`. Setup runs in order, so a name listed twice ends with the later value.
std::vector<Setting> operator+(std::vector<Setting> a, const std::vector<Setting>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Auto zoom of the gate weave: 1 / (a * max(tan(rotation strength), sqrt(translation strength)) + 1).
double zoom(double a, double translate, double rotate)
{
    // Worked example for the gateWeaveEnabled row: tan(0.0005) ≈ 0.0005 and sqrt(0.00025) ≈
    // 0.01581. The larger is 0.01581, so the scale is 1 / 1.01581 ≈ 0.98443, compared as a plain
    // value.
    return 1.0 / (a * std::max(std::fabs(std::tan(rotate)), std::sqrt(translate)) + 1.0);
}

// Every row starts from the default State, so each expected field is the one the parameter writes
// and nothing else.
TEST(StateMapping, EveryParameterOfEveryContext)
{
    Workspace work;
    work.write_profiles({});
    // The full mask, so every context's parameters exist and can be set.
    Session s(CELLUVIA_TEST_BUNDLE, every_bit);
    // Camera rows switch the source first. Without it the vendor, model and format parameters, and
    // the exposure compensation, leave the State alone.
    const std::vector<Setting> camera = {{"inputSource", text("camera")}};
    // Vendor and model both picked, so that selecting a format can resolve a camera profile.
    const std::vector<Setting> camera_model = camera + std::vector<Setting>{{"inputVendor", number(1)},
                                                                            {"inputModel", number(1)}};
    // What a resolved camera profile changes. Paths, cache directories and hashes depend on the
    // workspace, so they only have to differ. Compression switches off with it.
    const std::vector<Field> camera_profile = {{"input.camera.profile.is_exist", true},
                                               {"input.camera.profile.id", "fixture-camera-log"},
                                               {"input.camera.profile.path", any()},
                                               {"input.camera.profile.cache_dir", any()},
                                               {"input.camera.profile.id_hash", any()},
                                               {"input.camera.profile.path_hash", any()},
                                               {"input.camera.profile.cache_dir_hash", any()},
                                               {"film.compression_enabled", false}};
    // With the gang off, each blur radius moves alone. With it on, setting one radius moves all
    // three, as the first blurRRadius row expects.
    const std::vector<Setting> unganged = {{"blurGang", number(0)}};

    // Rows with empty fields (inputVendor alone, profileHash, instanceId, updatedAt,
    // gateWeaveOffset, printProfileHash) assert that those parameters change nothing in the State.
    // Repeated names differ in value or setup, e.g. cameraExposureComp 2 becoming 0.5 only under a
    // camera source.
    const std::vector<Row> rows = {
        // input
        {"inputSource", text("camera"),
         {{"input.space.type", 30}, {"input.space.id", "camera"}, {"input.space.name", any()}}},
        {"inputVendor", number(1), {}, camera},
        {"inputModel", number(1), {}, camera + std::vector<Setting>{{"inputVendor", number(1)}}},
        {"inputFormat", number(1), camera_profile, camera_model},
        {"inputVendorId", text("fixture-vendor"), {}, camera},
        {"inputModelId", text("fixture-model"), {}, camera},
        {"inputFormatId", text("fixture-camera-log"), camera_profile, camera},
        {"cameraExposureComp", number(2), {{"input.camera.exposure.compensation", 0.5}}, camera},
        {"cameraExposureComp", number(2), {}},  // any other stream: 0
        {"inputTemperature", number(37), {{"input.wb.temperature.value", 37}}},
        {"inputTint", number(-23), {{"input.wb.tint.value", -23}}},
        {"cameraCAReductionAmount", number(61), {{"input.ca_reduction.amount.value", 61}}},
        {"cameraCAReductionDetails", number(27), {{"input.ca_reduction.details.value", 27}}},
        {"inputEnabled", number(1), {{"input.ca_reduction.enabled", true}}},
        // film profile
        {"profileList", number(1),
         {{"film.profile.id", "fixture-negative-warm"},
          {"film.profile.path", any()},
          {"film.profile.id_hash", any()},
          {"film.profile.path_hash", any()}}},
        {"profileHash", number(5), {}},
        {"instanceId", number(5), {}},
        {"updatedAt", number(5), {}},
        {"indexISO", number(0.7), {{"film.iso_index", 0.7}}},
        {"profileEnabled", number(0), {{"film.enabled", false}}},
        // expand
        {"blackPoint", number(7), {{"expand.blacks.value", 7}}},
        {"whitePoint", number(88), {{"expand.whites.value", 88}}},
        {"colorMode", number(1), {{"expand.value.mode", 1}}},
        {"expandEnabled", number(0), {{"expand.enabled", false}}},
        // print: the list is Linear, Cineon Film Log, the installed print, Kodak Endura Glossy Paper
        {"printProfileList", number(1),
         {{"film.profile.normalize", false}, {"film.compensate_paper", true}, {"print_options.cineon_print_space", true}}},
        {"printProfileList", number(2),
         {{"film.profile.normalize", false},
          {"film.compensate_paper", true},
          {"print_options.print_media.profile.is_exist", true},
          {"print_options.print_media.profile.id", "fixture-print-standard"},
          {"print_options.print_media.profile.path", any()},
          {"print_options.print_media.profile.cache_dir", any()},
          {"print_options.print_media.profile.id_hash", any()},
          {"print_options.print_media.profile.path_hash", any()},
          {"print_options.print_media.profile.cache_dir_hash", any()}}},
        {"printProfileHash", number(5), {}},
        {"printIndexISO", number(0.9), {{"print_options.print_media.iso_index", 0.9}}},
        {"printCorrectionExposure", number(1.3), {{"print_options.exposure", 1.3}}},
        {"printCorrectionContrast", number(17), {{"print_options.tonal_contrast.value", 17}}},
        {"printCorrectionColorDensity", number(-42), {{"print_options.color_density.value", -42}}},
        {"printCorrectionSaturation", number(63), {{"print_options.saturation.value", 63}}},
        {"printCorrectionFilmEmulation", number(1), {{"print_options.print_film_emulation", true}}},
        {"printCorrectionEnabled", number(0), {{"print_options.enabled", false}}},
        // colour head
        {"slideColorHeadYellow", number(11), {{"print_options.color_head.yellow.value", 11}}},
        {"slideColorHeadMagenta", number(-13), {{"print_options.color_head.magenta.value", -13}}},
        {"slideColorHeadCyan", number(19), {{"print_options.color_head.cyan.value", 19}}},
        {"colorHeadGang", number(1), {{"print_options.color_head.colors_gang", true}}},
        {"colorHeadPreserveExposure", number(33), {{"print_options.color_head.preserve_exposure.value", 33}}},
        {"colorHeadImpact", number(44), {{"print_options.color_head.blending.opacity.value", 44}}},
        // Without film breath the time curves put a disabled colour head back to the default record.
        {"colorHeadEnabled", number(0), {}},
        {"colorHeadEnabled", number(0), {{"print_options.color_head.enabled", false}}, breath_still},
        // grain
        {"grainSizeScale", number(3.5), {{"grain_options.scale.value", 3.5}}},
        {"grainAmount", number(37), {{"grain_options.amount.value", 37}}},
        {"grainResolutionFactor", number(23), {{"grain_options.resolution_factor.value", 23}}},
        {"grainShadows", number(12), {{"grain_options.shadows.value", 12}}},
        {"grainMidtones", number(34), {{"grain_options.midtones.value", 34}}},
        {"grainHighlights", number(56), {{"grain_options.highlights.value", 56}}},
        {"grainColorAmount", number(78), {{"grain_options.color.value", 78}}},
        {"grainClusterSize", number(2.2), {{"grain_options.cluster_size", 2.2}}},
        {"grainIsClustered", number(0), {{"grain_options.is_clustered", false}}},
        {"grainEnabled", number(0), {{"grain_options.enabled", false}}},
        // halation
        {"halationExposureThresholdLow", number(12), {{"halation_options.exposure.low.value", 12}}},
        {"halationExposureThresholdHigh", number(65), {{"halation_options.exposure.high.value", 65}}},
        {"halationEdgeBlending", number(21), {{"halation_options.edge_blending.value", 21}}},
        {"halationDiffusion", number(31), {{"halation_options.local_diffusion.value", 31}}},
        {"halationSaveLights", number(41), {{"halation_options.global_diffusion.value", 41}}},
        {"halationPower", number(51), {{"halation_options.power.value", 51}}},
        {"halationHue", number(61), {{"halation_options.hue.value", 61}}},
        {"halationDefringe", number(71), {{"halation_options.blue_compensation.value", 71}}},
        {"halationOpacity", number(27), {{"halation_options.opacity.value", 27}}},
        {"halationMaskMode", number(1), {{"halation_options.mask_view.mode", true}}},
        {"halationEnabled", number(1), {{"halation_options.enabled", true}}},
        // bloom
        {"bloomHighlightsThreshold", number(55), {{"bloom_options.bloom.thresholds.upper_value", 55}}},
        {"bloomFalloff", number(35), {{"bloom_options.falloff.value", 35}}},
        {"bloomDetails", number(45), {{"bloom_options.edges_mask.details_radius.value", 45}}},
        {"bloomDiffusionDepth", number(65), {{"bloom_options.bloom.diffusion_amount.value", 65}}},
        {"bloomAmplifyBrightness", number(15), {{"bloom_options.bloom.brightness_amplify.value", 15}}},
        {"bloomLightsMaskLevel", number(25), {{"bloom_options.lights_mask_level.value", 25}}},
        {"bloomSaturation", number(75), {{"bloom_options.saturation.value", 75}}},
        {"bloomImpact", number(85), {{"bloom_options.impact.value", 85}}},
        {"bloomMaskMode", number(1), {{"bloom_options.mask_view.mode", true}}},
        {"bloomCorrectionEnabled", number(1), {{"bloom_options.enabled", true}}},
        // vignette
        {"vignetteExposure", number(0.75), {{"vignette_options.exposure.value", 0.75}}},
        {"vignetteGradientSize", number(30), {{"vignette_options.gradient.value0.value", 30}}},
        {"vignetteGradientFeather", number(60), {{"vignette_options.gradient.value1.value", 60}}},
        {"vignettePositionInteraction", number(1), {{"vignette_options.position.in_progress", true}}},
        {"vignetteRatio", number(-40), {{"vignette_options.ratio.value", -40}}},
        {"vignettePosition", Value{{0.3, -0.2}, {}},
         {{"vignette_options.position.coord.value0", 0.3}, {"vignette_options.position.coord.value1", -0.2}}},
        {"vignetteEnabled", number(1), {{"vignette_options.enabled", true}}},
        // film breath
        {"filmBreathPeriod", number(7), {{"film_breath.period", 7}}},
        {"filmBreathExposure", number(37), {{"film_breath.exposure.impact.value", 37}}},
        {"filmBreathContrast", number(47), {{"film_breath.contrast.impact.value", 47}}},
        {"filmBreathColor", number(57), {{"film_breath.color.impact.value", 57}}},
        {"filmBreathImpact", number(67), {{"film_breath.impact.value", 67}}},
        {"filmBreathEnabled", number(1),
         {{"film_breath.enabled", true},
          {"print_options.exposure", within(0.02)},
          {"print_options.tonal_contrast.value", within(0.4)},
          {"print_options.color_head.yellow.value", within(0.5)},
          {"print_options.color_head.magenta.value", within(0.5)},
          {"print_options.color_head.cyan.value", within(0.5)}}},
        // gate weave; the legacy translation gives way to the two axes
        {"gateWeavePeriod", number(5), {{"gate_weave.period", 5}}},
        {"gateWeaveOffset", number(40), {}},
        {"gateWeaveOffset_x", number(30), {{"gate_weave.translate_curve_x.impact.value", 30}}},
        {"gateWeaveOffset_y", number(20), {{"gate_weave.translate_curve_y.impact.value", 20}}},
        {"gateWeaveRotate", number(37), {{"gate_weave.rotate.impact.value", 37}}},
        {"gateWeaveImpact", number(47), {{"gate_weave.impact.value", 47}}},
        {"gateWeaveKeepSize", number(0), {{"gate_weave.auto_zoom", false}}},
        {"gateWeaveEnabled", number(1),
         {{"gate_weave.enabled", true},
          {"gate_weave.translate_x", within(0.00025)},
          {"gate_weave.translate_y", within(0.00025)},
          {"gate_weave.angle", within(0.0005)},
          {"gate_weave.scale", zoom(1.0, 0.00025, 0.0005)}}},
        // false colour, output, export
        {"falseColorEnabled", number(1), {{"output.false_colors.enabled", true}}},
        {"outputImpact", number(40), {{"output.opacity.value", 40}}},
        {"sizeSelector", number(1), {{"export_options.options.resolution", 1}}},
        {"exportDisableInputTransform", number(1), {{"export_options.enabled.camera_profile", false}}},
        // blur: a user's hand on one radius moves the others while the gang is on
        {"blurRRadius", number(9),
         {{"blur_options.red_radius.value", 9}, {"blur_options.green_radius.value", 9},
          {"blur_options.blue_radius.value", 9}}},
        {"blurRRadius", number(9), {{"blur_options.red_radius.value", 9}}, unganged},
        {"blurGRadius", number(17), {{"blur_options.green_radius.value", 17}}, unganged},
        {"blurBRadius", number(23), {{"blur_options.blue_radius.value", 23}}, unganged},
        {"blurGang", number(0), {{"blur_options.gang", false}}},
        {"blurEnabled", number(1), {{"blur_options.enabled", true}}},
        {"blurLegacy", number(1), {{"blur_options.legacy", true}}},
        // colour checker
        {"cc_Selector", number(2), {{"color_checker_options.type", 2}}},
        {"cc_Enabled", number(1), {{"color_checker_options.enabled", true}}},
    };
    // All rows share one Session; check_rows calls s.create() before each of them.
    check_rows(s, rows);
}

// The eight random curves, one strength at a time: each moves its own fields and nothing else,
// within the strength its impact maps to.
TEST(StateMapping, TimeCurvesDriveTheirOwnFields)
{
    // This test does not write profiles, since no row here selects one.
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, every_bit);
    // Each row stills every curve first, so the one raised strength is the only source of motion.
    // The bounds are the amplitudes the impact is expected to map to. For outputImpact 50 the
    // translation bound halves, 0.0025 × 0.5 = 0.00125, and the scale is 1 / (0.5 × 0.05 + 1) ≈
    // 0.97561. For gateWeaveImpact 25 it is 0.000625, with a scale of 1 / 1.0125 ≈ 0.98765.
    const std::vector<Row> rows = {
        {"filmBreathExposure", number(100),
         {{"film_breath.exposure.impact.value", 100}, {"print_options.exposure", within(0.2)}}, breath_still},
        {"filmBreathContrast", number(100),
         {{"film_breath.contrast.impact.value", 100}, {"print_options.tonal_contrast.value", within(4)}},
         breath_still},
        {"filmBreathColor", number(100),
         {{"film_breath.color.impact.value", 100},
          {"print_options.color_head.yellow.value", within(5)},
          {"print_options.color_head.magenta.value", within(5)},
          {"print_options.color_head.cyan.value", within(5)}},
         breath_still},
        // A disabled print stage takes the curve's value alone; the parameter's does not stay.
        {"printCorrectionEnabled", number(0),
         {{"print_options.enabled", false}, {"print_options.exposure", within(0.2)}},
         breath_still + std::vector<Setting>{{"filmBreathExposure", number(100)},
                                             {"printCorrectionExposure", number(1.5)}}},
        {"gateWeaveOffset_x", number(100),
         {{"gate_weave.translate_curve_x.impact.value", 100},
          {"gate_weave.translate_x", within(0.0025)},
          {"gate_weave.scale", zoom(1.0, 0.0025, 0)}},
         weave_still},
        {"gateWeaveOffset_y", number(100),
         {{"gate_weave.translate_curve_y.impact.value", 100},
          {"gate_weave.translate_y", within(0.0025)},
          {"gate_weave.scale", zoom(1.0, 0.0025, 0)}},
         weave_still},
        {"gateWeaveRotate", number(100),
         {{"gate_weave.rotate.impact.value", 100},
          {"gate_weave.angle", within(0.01)},
          {"gate_weave.scale", zoom(1.0, 0, 0.01)}},
         weave_still},
        // The weave's amplitude is its impact times the total impact.
        {"outputImpact", number(50),
         {{"output.opacity.value", 50},
          {"gate_weave.translate_x", within(0.00125)},
          {"gate_weave.scale", zoom(0.5, 0.0025, 0)}},
         weave_still + std::vector<Setting>{{"gateWeaveOffset_x", number(100)}}},
        {"gateWeaveImpact", number(25),
         {{"gate_weave.impact.value", 25},
          {"gate_weave.translate_x", within(0.000625)},
          {"gate_weave.scale", zoom(0.25, 0.0025, 0)}},
         weave_still + std::vector<Setting>{{"gateWeaveOffset_x", number(100)}}},
    };
    // The same procedure as the first test, so the retries for a curve landing on its old value
    // apply here too.
    check_rows(s, rows);
}

// A 12×9 frame whose first channel is overwritten with a left-to-right ramp of x / 11: 0 at x = 0,
// 1 at x = 11. The rest keeps the constructor's 0.25.
ofxhost::Image small_frame()
{
    ofxhost::Image image(12, 9, 0.25f);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            image.at(x, y)[0] = static_cast<float>(x) / 11.0f;
    return image;
}

// Renders once and returns the State that report_render_state logs under "render state". That
// message is sent only while "testStateFields" is "render", so callers set it beforehand.
json rendered_state(Session& s, bool thumbnail, OfxPointD render_scale = {1, 1}, double pixel_aspect = 1)
{
    const ofxhost::Image source = small_frame();
    ofxhost::Image output(12, 9, -7.0f);
    ofxhost::RenderRequest request;
    request.source = &source;
    request.output = &output;
    request.thumbnail = thumbnail;
    request.render_scale = render_scale;
    request.pixel_aspect = pixel_aspect;
    // Cleared so that a report from an earlier render cannot be picked up.
    s.host->clear_messages();
    // A failed render is recorded, but the log is still searched.
    EXPECT_TRUE(s.instance->render(request));
    for (const auto& m : s.host->messages())
        if (m.id == "render state")
            return json::parse(m.text);
    ADD_FAILURE() << "no render State";
    return json::object();
}

// A render hands its filter the State the update gives; a thumbnail render the same with grain,
// halation, bloom, gate weave and film breath off, and the instance keeps them on.
TEST(StateMapping, RenderAndThumbnailRender)
{
    Workspace work;
    // Without the blur and colour checker, whose editions never run the film chain.
    Session s(CELLUVIA_TEST_BUNDLE, every_bit & ~0xC0000);
    // Film breath and gate weave are turned on with their curves still. They must be on for the
    // thumbnail to show them switched off, without random curve values moving other fields.
    for (const Setting& setting : breath_still + weave_still)
        set(s, setting.name, setting.value);
    // Halation and bloom are switched on for the same reason. Grain is left as the edition gives
    // it, and the thumbnail expectation below requires it to be on already.
    for (const char* name : {"halationEnabled", "bloomCorrectionEnabled"})
        set(s, name, number(1));
    set(s, "testStateFields", text("render"));
    // The update's State, taken after all settings, is the reference for both the full render and
    // the state after the thumbnail.
    const json updated = whole_state(s);
    // An empty expectation: the full render must hand its filter exactly the State the update
    // gives, field for field.
    expect_difference(updated, rendered_state(s, false), {}, "render");
    // The thumbnail is compared with a full render rather than with the update, so only the five
    // switched-off effects may differ.
    expect_difference(rendered_state(s, false), rendered_state(s, true),
                      {{"grain_options.enabled", false},
                       {"halation_options.enabled", false},
                       {"bloom_options.enabled", false},
                       {"gate_weave.enabled", false},
                       {"film_breath.enabled", false}},
                      "thumbnail");
    // Nothing the thumbnail switched off may stay off in the instance: the next update must match
    // the first one exactly.
    expect_difference(updated, whole_state(s), {}, "after the thumbnail");
}

// The chain learns the host's render scale from the render and the pixel aspect from the images;
// a value no host should give counts as the full frame's square pixels.
TEST(StateMapping, RenderScaleAndPixelAspectOfTheHost)
{
    Workspace work;
    Session s(CELLUVIA_TEST_BUNDLE, every_bit & ~0xC0000);
    set(s, "testStateFields", text("render"));
    const json full = rendered_state(s, false);
    // A full render at scale {1, 1} with square pixels reports exactly 1.0 for both.
    EXPECT_EQ(full.at("frame.render_scale_x"), 1.0);
    EXPECT_EQ(full.at("frame.pixel_aspect"), 1.0);
    // Two valid host settings. Each must change exactly the two scales and the aspect, to the
    // values given. The float casts give the single-precision values, which same() accepts either
    // way within its tolerance.
    for (const auto& [scale, aspect] : {std::pair<OfxPointD, double>{{0.5, 0.25}, 2.0}, {{0.25, 0.25}, 0.9}})
        expect_difference(full, rendered_state(s, false, scale, aspect),
                          {{"frame.render_scale_x", static_cast<float>(scale.x)},
                           {"frame.render_scale_y", static_cast<float>(scale.y)},
                           {"frame.pixel_aspect", static_cast<float>(aspect)}},
                          "aspect " + std::to_string(aspect));
    // A quiet NaN for the inputs no host should send.
    const double nan = std::nan("");
    // Zero, negative and NaN scales, and NaN, zero and 1e300 aspects, must all be reported like
    // the full frame with square pixels, so each render has to equal `full` with no field
    // differing.
    for (const auto& [scale, aspect] : {std::pair<OfxPointD, double>{{0.0, -1.0}, nan}, {{nan, 1e300}, 0.0}})
        expect_difference(full, rendered_state(s, false, scale, aspect), {}, "no such scale");
}

} // namespace
} // namespace celluvia::ofx::test
