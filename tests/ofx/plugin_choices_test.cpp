// Our plug-in in a host without string choices: it still describes and makes an instance, each of its
// string choices comes as a plain choice with the same options, and every selection renders as the same
// selection does in a host that has them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "celluvia/ofxhost/host.hpp"
#include "render_on_host_memory.hpp"

namespace {

using namespace celluvia::ofxhost;

constexpr const char* kPluginId = "com.celluvia.film_tavo.v5";

struct Loaded {
    std::unique_ptr<Host> host;
    std::unique_ptr<Instance> instance;
};

// `refused`: another host that describes itself otherwise holds the plug-in, so this one cannot use it.
Loaded load(const char* bundle, bool string_choices, bool refused = false)
{
    HostOptions options;
    options.string_choices = string_choices;
    Loaded l{std::make_unique<Host>(options), nullptr};
    auto opened = l.host->open(bundle);
    EXPECT_TRUE(opened) << bundle;
    if (!opened) return l;
    auto made = l.host->plugin(kPluginId)->create_instance(kOfxImageEffectContextFilter, {12, 8});
    if (refused) {
        if (made) {
            ADD_FAILURE() << "set up beside a host that describes itself otherwise";
            return l;
        }
        EXPECT_EQ(made.error().message(), std::string("plug-in ") + kPluginId +
                                              " is loaded by another host whose description differs from this "
                                              "host's in OfxParamHostPropSupportsStrChoice; that host must unload "
                                              "it first");
        return l;
    }
    EXPECT_TRUE(made) << made.error().message();
    if (made) l.instance = std::move(*made);
    // Grain differs from render to render: off, so that two renders of one selection compare.
    if (l.instance && l.instance->param("grainEnabled")) {
        EXPECT_TRUE(l.instance->set_value("grainEnabled", Value{{0}, {}}));
    }
    for (const auto& m : l.host->messages()) ADD_FAILURE() << m.type << ": " << m.text;
    return l;
}

Image frame()
{
    Image image(12, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            float* p = image.at(x, y);
            p[0] = 0.1f * float(x);
            p[1] = 0.12f * float(y);
            p[2] = 0.05f * float(x + y);
            p[3] = 1.f;
        }
    return image;
}

Image render(Instance& instance) { return test::render_on_host_memory(instance, frame()); }

// Checks every string choice of the plug-in in both hosts; gives the renders of each choice's options.
// The hosts are made together, as a user holds them, but the plug-in reads its host's description at
// its one load in the process: the host without string choices is refused while the other holds it,
// and sets it up once that one has gone. The first's choices and renders are kept for the second.
std::map<std::string, std::vector<Image>> expect_same_choices(const char* bundle)
{
    std::map<std::string, std::vector<Image>> renders;
    std::vector<std::pair<std::string, PropertySet>> choices; // in the order of the parameters
    Loaded text = load(bundle, true);
    Loaded plain = load(bundle, false, true);
    if (!text.instance) {
        ADD_FAILURE() << "no instance";
        return renders;
    }
    for (const auto& p : text.instance->params().params())
        if (p->type() == kOfxParamTypeStrChoice) choices.emplace_back(p->name(), p->props());
    for (const auto& [name, props] : choices)
        for (const auto& e : props.get_strings(kOfxParamPropChoiceEnum)) {
            EXPECT_TRUE(text.instance->set_value(name, Value{{}, e}));
            renders[name].push_back(render(*text.instance));
        }
    for (const auto& m : text.host->messages()) ADD_FAILURE() << m.type << ": " << m.text;
    text.instance.reset();
    text.host.reset();
    plain = load(bundle, false);
    if (!plain.instance) {
        ADD_FAILURE() << "no instance";
        return renders;
    }
    for (const auto& [name, t] : choices) {
        SCOPED_TRACE(name);
        const Param* c = plain.instance->param(name);
        if (!c) {
            ADD_FAILURE() << "no plain choice";
            continue;
        }
        EXPECT_EQ(c->type(), kOfxParamTypeChoice);
        const auto labels = t.get_strings(kOfxParamPropChoiceOption);
        const auto enums = t.get_strings(kOfxParamPropChoiceEnum);
        EXPECT_EQ(c->props().get_strings(kOfxParamPropChoiceOption), labels);
        EXPECT_EQ(c->props().get_string(kOfxPropLabel), t.get_string(kOfxPropLabel));
        EXPECT_EQ(c->props().get_string(kOfxParamPropParent), t.get_string(kOfxParamPropParent));
        const std::string default_enum = t.get_string(kOfxParamPropDefault);
        for (size_t i = 0; i < enums.size(); ++i) {
            if (enums[i] == default_enum) {
                EXPECT_EQ(c->props().get_int(kOfxParamPropDefault), int(i));
            }
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(labels[i]);
            EXPECT_TRUE(plain.instance->set_value(name, Value{{double(i)}, {}}));
            EXPECT_EQ(render(*plain.instance).pixels, renders[name].at(i).pixels);
        }
    }
    for (const auto& m : plain.host->messages()) ADD_FAILURE() << m.type << ": " << m.text;
    return renders;
}

TEST(PluginStringChoices, TheShippedPluginLoadsAndReadsTheSameSelectionsInAHostWithoutThem)
{
    const auto renders = expect_same_choices(CELLUVIA_PLUGIN_BUNDLE);
    // The source stream is one: its selections must show in the render for the comparison to mean anything.
    ASSERT_TRUE(renders.count("inputSource"));
    const auto& sources = renders.at("inputSource");
    std::set<std::vector<float>> distinct;
    for (const auto& image : sources) distinct.insert(image.pixels);
    EXPECT_GE(distinct.size(), 2u);
}

TEST(PluginStringChoices, ItsDefinitionFunctionFallsBackToAPlainChoice)
{
    expect_same_choices(CELLUVIA_TEST_BUNDLE);
    Loaded plain = load(CELLUVIA_TEST_BUNDLE, false);
    ASSERT_TRUE(plain.instance);
    const Param* choice = plain.instance->param("testStrChoice");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->type(), kOfxParamTypeChoice);
    EXPECT_EQ(choice->props().get_int(kOfxParamPropAnimates), 0);
    EXPECT_EQ(choice->props().get_int(kOfxParamPropPersistant), 0);
    EXPECT_EQ(choice->props().get_string(kOfxParamPropParent), "testGroup");
}

} // namespace
