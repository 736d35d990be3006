// The output is declared frame-varying while a stage that draws anew with each render is on (grain,
// film breath, gate weave), so that hosts do not hold one picture over a still; the switches of
// those stages are clip-preferences slaves that do not animate, so that hosts ask again when one is
// toggled. A host that lacks either property still uses the effect.

#include "contexts_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace celluvia::ofx::test {
namespace {

constexpr int32_t grain = 0x100, film_breath = 0x4000, gate_weave = 0x8000, every_bit = 0xFFFFF;

// The bundle takes its masks at its first load in a process, so each case runs in a child process
// of its own, which exits with the count of its mismatches and tells each on standard error.
int told(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

// Described in a host whose booleans animate unless the plug-in says not: a switch that animated
// would be keyed there, and a key could turn its stage on where the clip preferences are not asked.
// Why the session has no instance, as the host was told: the session's own failures do not reach
// the parent.
int no_instance(Session& s)
{
    if (s.plugin == nullptr)
        return told("no plug-in");
    auto made = s.plugin->create_instance(kOfxImageEffectContextFilter);
    return told("no instance: " + (made ? std::string("made at the second try") : made.error().message()));
}

int slave_mismatches(int32_t edition, const std::vector<std::string>& expected)
{
    ofxhost::HostOptions animating;
    animating.booleans_animate = true;
    Session s(CELLUVIA_TEST_BUNDLE, edition, 0x100, {}, animating);
    const ofxhost::Effect* described = s.plugin ? s.plugin->context_descriptor(kOfxImageEffectContextFilter) : nullptr;
    if (described == nullptr)
        return told("not described");
    std::string listed;
    for (const auto& name : described->props.get_strings(kOfxImageEffectPropClipPreferencesSlaveParam))
        listed += name + " ";
    std::string wanted;
    for (const auto& name : expected)
        wanted += name + " ";
    int mismatches = listed == wanted ? 0 : told("slaves: " + listed + "instead of " + wanted);
    const auto animates = [&](const std::string& name) {
        const ofxhost::Param* param = described->params.find(name);
        return param == nullptr || param->props().get_int(kOfxParamPropAnimates) != 0;
    };
    for (const auto& name : expected)
        if (animates(name))
            mismatches += told(name + " animates");
    // The host's default holds where the plug-in leaves it.
    if (!animates("colorHeadEnabled"))
        mismatches += told("this host's booleans do not animate");
    return mismatches;
}

TEST(FrameVarying, TheSwitchesOfTheVaryingStagesAreClipPreferencesSlavesThatDoNotAnimate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Workspace work;
    const struct {
        int32_t edition;
        std::vector<std::string> slaves;
    } cases[] = {
        {shipped_edition, {"grainEnabled"}},
        {shipped_edition | film_breath, {"grainEnabled", "filmBreathEnabled"}},
        {(shipped_edition & ~grain) | gate_weave, {"gateWeaveEnabled"}},
        {every_bit, {"grainEnabled", "filmBreathEnabled", "gateWeaveEnabled"}},
        {shipped_edition & ~grain, {}},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(std::exit(slave_mismatches(c.edition, c.slaves)), testing::ExitedWithCode(0), "")
            << "edition " << c.edition;
}

// Each step is a user's edit through the host (a key when `key_time` is set), after which the host
// has asked for the clip preferences again; `varying` is what they declared.
struct Step {
    const char* param;
    double value;
    bool varying;
    std::optional<double> key_time = std::nullopt;
};

struct Case {
    const char* name;
    int32_t edition;
    int32_t default_on;
    bool varying_when_made;
    std::vector<Step> steps;
};

int varying_mismatches(const Case& c)
{
    Session s(CELLUVIA_TEST_BUNDLE, c.edition, c.default_on);
    if (!s.instance)
        return no_instance(s);
    int mismatches = 0;
    const auto declared = [&](bool varying) { return varying ? "declared frame-varying" : "not declared frame-varying"; };
    if (s.instance->frame_varying() != c.varying_when_made)
        mismatches += told(std::string("made: ") + declared(s.instance->frame_varying()));
    for (const Step& step : c.steps) {
        const std::string what = std::string(step.param) + " " + std::to_string(step.value) +
                                 (step.key_time ? " at " + std::to_string(*step.key_time) : std::string());
        const ofxhost::Value value{{step.value}, {}};
        if (!(step.key_time ? s.instance->set_key(step.param, *step.key_time, value)
                            : s.instance->set_value(step.param, value)))
            mismatches += told(what + ": refused");
        else if (s.instance->frame_varying() != step.varying)
            mismatches += told(what + ": " + declared(s.instance->frame_varying()));
    }
    return mismatches;
}

TEST(FrameVarying, DeclaredWhileAVaryingStageIsOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Workspace work;
    const Case cases[] = {
        {"grain, on by default", shipped_edition, grain, true,
         {{"grainEnabled", 0, false}, {"grainEnabled", 1, true}}},
        {"grain, off by default", shipped_edition, 0, false, {{"grainEnabled", 1, true}, {"grainEnabled", 0, false}}},
        {"grain on at a later key only", shipped_edition, 0, false,
         {{"grainEnabled", 0, false, 0.0}, {"grainEnabled", 1, true, 10.0}, {"grainEnabled", 0, false, 10.0}}},
        {"film breath", shipped_edition | film_breath, 0, false,
         {{"filmBreathEnabled", 1, true}, {"filmBreathEnabled", 0, false}}},
        {"film breath, on by default", shipped_edition | film_breath, film_breath, true,
         {{"filmBreathEnabled", 0, false}}},
        {"gate weave", shipped_edition | gate_weave, 0, false,
         {{"gateWeaveEnabled", 1, true}, {"gateWeaveEnabled", 0, false}}},
        {"gate weave, on by default", shipped_edition | gate_weave, gate_weave, true, {{"gateWeaveEnabled", 0, false}}},
        {"each stage keeps it while another is off", shipped_edition | film_breath | gate_weave, grain, true,
         {{"gateWeaveEnabled", 1, true},
          {"grainEnabled", 0, true},
          {"gateWeaveEnabled", 0, false},
          {"filmBreathEnabled", 1, true},
          {"grainEnabled", 1, true},
          {"filmBreathEnabled", 0, true},
          {"grainEnabled", 0, false}}},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(std::exit(varying_mismatches(c)), testing::ExitedWithCode(0), "") << c.name;
}

// A switch the host cannot read counts as on: the output is declared frame-varying, and a host at
// worst caches less; counted off, a still would keep one draw of the grain.
int unread_mismatches(int32_t edition, const std::string& name, int queries)
{
    Session s(CELLUVIA_TEST_BUNDLE, edition, 0);
    if (!s.instance)
        return no_instance(s);
    if (s.instance->frame_varying())
        return told("declared frame-varying with every stage off");
    s.param(name).fail_queries(queries);
    if (auto asked = s.instance->ask_clip_preferences(); !asked)
        return told("clip preferences: " + asked.error().message());
    return s.instance->frame_varying() ? 0 : told("not declared frame-varying");
}

TEST(FrameVarying, DeclaredWhileAVaryingStagesSwitchCannotBeRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Workspace work;
    using ofxhost::Param;
    const struct {
        int32_t edition;
        const char* name;
        int queries;
    } cases[] = {
        {shipped_edition, "grainEnabled", Param::value_queries},
        {shipped_edition, "grainEnabled", Param::key_queries},
        {shipped_edition | film_breath, "filmBreathEnabled", Param::value_queries},
        {shipped_edition | gate_weave, "gateWeaveEnabled", Param::key_queries},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(std::exit(unread_mismatches(c.edition, c.name, c.queries)), testing::ExitedWithCode(0), "")
            << c.name << (c.queries == Param::value_queries ? ", its value" : ", its keys");
}

// In a host that lacks the property, the effect describes, is made, gives its clip preferences with
// the output's premultiplication, and renders.
int lacking_mismatches(const char* property)
{
    set_env("CELLUVIA_DEVICE_KINDS", "6");
    ofxhost::HostOptions lacking;
    lacking.unknown_properties = {property};
    Session s(CELLUVIA_TEST_BUNDLE, shipped_edition, 0x100, {}, lacking);
    if (!s.instance)
        return no_instance(s);
    if (auto set = s.instance->set_premultiplication(kOfxImageEffectSimpleSourceClipName, kOfxImagePreMultiplied); !set)
        return told("clip preferences: " + set.error().message());
    int mismatches = 0;
    if (s.instance->premultiplication(kOfxImageEffectOutputClipName) != kOfxImagePreMultiplied)
        mismatches += told("output " + s.instance->premultiplication(kOfxImageEffectOutputClipName));
    const ofxhost::Image source(16, 12, 0.25f);
    ofxhost::Image out(16, 12, -7.0f);
    ofxhost::RenderRequest request;
    request.source = &source;
    request.output = &out;
    if (auto done = s.instance->render(request); !done)
        mismatches += told("render: " + done.error().message());
    for (const auto& m : s.host->messages())
        mismatches += told(m.type + ": " + m.text);
    if (out.pixels[0] == -7.0f)
        mismatches += told("nothing rendered");
    return mismatches;
}

TEST(FrameVarying, AHostThatLacksTheNewerPropertiesUsesTheEffect)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Workspace work;
    for (const char* property : {kOfxImageEffectPropClipPreferencesSlaveParam, kOfxImageEffectFrameVarying})
        EXPECT_EXIT(std::exit(lacking_mismatches(property)), testing::ExitedWithCode(0), "") << property;
}

} // namespace
} // namespace celluvia::ofx::test
