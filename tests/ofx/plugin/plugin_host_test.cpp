// The OpenCL bundle in our host: description, and renders on the GPU path and on host memory.

#include "color_reference.hpp"
#include "opencl_vendors.hpp"
#include "small_frame.hpp"

#include "celluvia/ofxhost/host.hpp"
#include "celluvia/ofxhost/opencl.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef CELLUVIA_PLUGIN_BUNDLE
#error "CELLUVIA_PLUGIN_BUNDLE names the shipped OpenCL bundle"
#endif
#ifndef CELLUVIA_TEST_BUNDLE
#error "CELLUVIA_TEST_BUNDLE names the bundle with the test parameters"
#endif

namespace celluvia::ofx {
namespace {

using ofxhost::Host;
using ofxhost::Image;
using ofxhost::Instance;
using ofxhost::Message;
using ofxhost::RenderRequest;
using ofxhost::Value;

using test_frame::plugin_id;

std::string text_of(const ofxhost::PropertySet& props, const char* name, int index = 0)
{
    return props.get_string(name, index);
}

TEST(PluginDescription, IdentityClipsAndPage)
{
    Host host;
    ASSERT_TRUE(host.open(CELLUVIA_PLUGIN_BUNDLE)) << CELLUVIA_PLUGIN_BUNDLE;
    ASSERT_EQ(host.plugin_count(), 1);
    ofxhost::Plugin* plugin = host.plugin(plugin_id);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->api(), "OfxImageEffectPluginAPI");
    EXPECT_EQ(plugin->version_major(), 5u);
    EXPECT_EQ(plugin->version_minor(), 1u);
    ASSERT_TRUE(plugin->load());
    ASSERT_TRUE(plugin->describe());
    const auto& props = plugin->descriptor()->props;
    EXPECT_EQ(text_of(props, kOfxPropLabel), "Celluvia Tavo 5.1.1");
    EXPECT_EQ(text_of(props, kOfxPropShortLabel), "Celluvia Tavo 5.1.1");
    EXPECT_EQ(text_of(props, kOfxPropLongLabel),
              "Celluvia False Color OFX Plugin is a tool for realistic film emulation.");
    EXPECT_EQ(text_of(props, kOfxImageEffectPluginPropGrouping), "Film Emulation");
    EXPECT_EQ(text_of(props, kOfxPropVersionLabel), plugin_id);
    const int version[] = {5, 1, 1, 614};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(props.get_int(kOfxPropVersion, i), version[i]) << i;
    EXPECT_EQ(plugin->supported_contexts(),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(text_of(props, kOfxImageEffectPropSupportedPixelDepths), kOfxBitDepthFloat);
    EXPECT_EQ(text_of(props, kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderInstanceSafe);
    EXPECT_TRUE(plugin->supports_opencl());
    EXPECT_EQ(text_of(props, "OfxImageEffectPropNoSpatialAwareness"), "true");

    for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
        ASSERT_TRUE(plugin->describe_in_context(context));
        ofxhost::Effect* effect = plugin->context_descriptor(context);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->clip_order, (std::vector<std::string>{"Source", "Output"}));
        for (const auto& name : effect->clip_order)
            EXPECT_EQ(text_of(effect->clips.at(name)->props, kOfxImageEffectPropSupportedComponents),
                      kOfxImageComponentRGBA);
        // The contexts' parameters fill the page; the profile-check button comes last.
        const ofxhost::Param* page = effect->params.find("main_page");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->type(), kOfxParamTypePage);
        EXPECT_EQ(page->props().get_strings(kOfxParamPropPageChild).back(), "updateButton");
        const ofxhost::Param* button = effect->params.find("updateButton");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->type(), kOfxParamTypePushButton);
        EXPECT_EQ(button->props().get_string(kOfxPropLabel, 0), "Check Profiles");
    }
}

// The shared parameter definitions as a host receives them, and the default of "...Enabled" booleans.
TEST(PluginDescription, SharedParameterDefinitions)
{
    unsetenv("CELLUVIA_TEST_EDITION_MASK");
    unsetenv("CELLUVIA_TEST_DEFAULT_ON_MASK");
    Host host;
    ASSERT_TRUE(host.open(CELLUVIA_TEST_BUNDLE));
    ofxhost::Plugin* plugin = host.plugin(plugin_id);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->load());
    ASSERT_TRUE(plugin->describe());
    ASSERT_TRUE(plugin->describe_in_context(kOfxImageEffectContextFilter));
    ofxhost::Effect* effect = plugin->context_descriptor(kOfxImageEffectContextFilter);
    ASSERT_NE(effect, nullptr);
    auto param = [&](const char* name) -> const ofxhost::PropertySet& {
        const ofxhost::Param* p = effect->params.find(name);
        EXPECT_NE(p, nullptr) << name;
        static const ofxhost::PropertySet none;
        return p != nullptr ? p->props() : none;
    };
    const auto& radius = param("testBlurRadius");
    EXPECT_EQ(radius.get_string(kOfxParamPropType), kOfxParamTypeDouble);
    for (const char* label : {kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel})
        EXPECT_EQ(radius.get_string(label), "testBlurRadius");
    EXPECT_EQ(radius.get_string(kOfxParamPropHint), "blur radius");
    EXPECT_EQ(radius.get_double(kOfxParamPropDefault), 4.0);
    EXPECT_EQ(radius.get_double(kOfxParamPropMin), 0.0);
    EXPECT_EQ(radius.get_double(kOfxParamPropMax), 120.0);
    EXPECT_EQ(radius.get_double(kOfxParamPropDisplayMin), 0.0);
    EXPECT_EQ(radius.get_double(kOfxParamPropDisplayMax), 120.0);
    EXPECT_EQ(radius.get_double(kOfxParamPropIncrement), 1.0);
    EXPECT_EQ(radius.get_string(kOfxParamPropDoubleType), kOfxParamDoubleTypeScale);
    EXPECT_EQ(radius.get_string(kOfxParamPropParent), "testGroup");
    EXPECT_EQ(radius.get_int(kOfxParamPropEvaluateOnChange), 1);

    const auto& chart = param("testChart");
    EXPECT_EQ(chart.get_string(kOfxParamPropType), kOfxParamTypeInteger);
    EXPECT_EQ(chart.get_int(kOfxParamPropMin), -1);
    EXPECT_EQ(chart.get_int(kOfxParamPropMax), 5);
    EXPECT_EQ(chart.get_int(kOfxParamPropDisplayMax), 5);

    const auto& choice = param("testChoice");
    EXPECT_EQ(choice.get_string(kOfxParamPropType), kOfxParamTypeChoice);
    EXPECT_EQ(choice.get_int(kOfxParamPropAnimates), 1);
    EXPECT_EQ(choice.get_int(kOfxParamPropPersistant), 0);
    EXPECT_EQ(choice.get_int(kOfxParamPropDefault), 0);
    EXPECT_EQ(choice.get_string(kOfxParamPropHint), "a choice");
    EXPECT_EQ(choice.get_string(kOfxPropShortLabel), "Test Choice");

    const auto& text_choice = param("testStrChoice");
    EXPECT_EQ(text_choice.get_string(kOfxParamPropType), "OfxParamTypeStrChoice");
    EXPECT_EQ(text_choice.get_int(kOfxParamPropAnimates), 0);
    EXPECT_EQ(text_choice.get_int(kOfxParamPropPersistant), 0);
    EXPECT_EQ(text_choice.get_int(kOfxParamPropEvaluateOnChange), 1);
    EXPECT_EQ(text_choice.get_string(kOfxParamPropParent), "testGroup");

    // The shipped default-on mask 0x100 turns grain on; vignette keeps the State's off.
    EXPECT_EQ(param("testGrainEnabled").get_int(kOfxParamPropDefault), 1);
    EXPECT_EQ(param("testVignetteEnabled").get_int(kOfxParamPropDefault), 0);

    // Every parameter sits on the page, the profile-check button last.
    const auto children = effect->params.find("main_page")->props().get_strings(kOfxParamPropPageChild);
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(children.back(), "updateButton");
    // The test context comes after the effect's own contexts.
    const auto test_first = std::find(children.begin(), children.end(), "testEnabled");
    ASSERT_NE(test_first, children.end());
    EXPECT_LT(std::find(children.begin(), children.end(), "grainEnabled"), test_first);
}

// What a user sees of the plug-in through the command line.
TEST(PluginDescription, CelluviaRenderDescribe)
{
    const std::string command = std::string(CELLUVIA_RENDER) + " --bundle '" + CELLUVIA_PLUGIN_BUNDLE + "' --describe";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << text;
    const auto json = nlohmann::json::parse(text);
    const auto& effect = json.at("effect");
    EXPECT_EQ(effect.at("id"), plugin_id);
    EXPECT_EQ(effect.at("label"), "Celluvia Tavo 5.1.1");
    EXPECT_EQ(effect.at("version"), nlohmann::json({5, 1, 1, 614}));
    EXPECT_EQ(effect.at("grouping"), "Film Emulation");
    EXPECT_EQ(effect.at("contexts"), nlohmann::json({"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"}));
    EXPECT_EQ(effect.at("opencl_render"), "true");
    ASSERT_EQ(json.at("clips").size(), 2u);
    EXPECT_EQ(json.at("clips")[0].at("name"), "Source");
    EXPECT_EQ(json.at("clips")[1].at("name"), "Output");
    // The parameters themselves are checked with the contexts.
    EXPECT_EQ(json.at("parameters").front().at("name"), "main_page");
    EXPECT_EQ(json.at("parameters").back().at("name"), "updateButton");
}

// A frame with values below 0 and above 1, and a distinct value in every channel.
Image test_frame(int width, int height)
{
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image.at(x, y);
            p[0] = static_cast<float>(x) / static_cast<float>(width) * 1.5f - 0.1f;
            p[1] = static_cast<float>(y) / static_cast<float>(height);
            p[2] = static_cast<float>((x * 7 + y * 3) % 11) / 5.0f;
            p[3] = 0.25f + static_cast<float>(x % 3) * 0.25f;
        }
    return image;
}

// Renders through the test bundle on the GPU path (host queue and cl_mem images) and on host memory.
class PluginRender : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The shipped edition with nothing on by default: grain is random and slow on a CPU device.
        unsetenv("CELLUVIA_TEST_EDITION_MASK");
        setenv("CELLUVIA_TEST_DEFAULT_ON_MASK", "0", 1);
        host = std::make_unique<Host>();
        ASSERT_TRUE(host->open(CELLUVIA_TEST_BUNDLE)) << CELLUVIA_TEST_BUNDLE;
        plugin = host->plugin(plugin_id);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->load());
        ASSERT_TRUE(plugin->describe());
        ASSERT_TRUE(plugin->describe_in_context(kOfxImageEffectContextFilter));
        auto made = plugin->create_instance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(made) << made.error().message();
        instance = std::move(*made);
        host->clear_messages();
    }

    celluvia::expected<void> render(const Image& source, Image& output, OfxRectI window = {0, 0, 0, 0},
                                    const char* depth = kOfxBitDepthFloat)
    {
        RenderRequest request;
        request.source = &source;
        request.output = &output;
        request.opencl = GetParam();
        request.window = window;
        request.output_depth = depth;
        return instance->render(request);
    }

    void set(const std::string& name, double value) { ASSERT_TRUE(instance->set_value(name, Value{{value}, {}})); }

    std::unique_ptr<Host> host;
    ofxhost::Plugin* plugin = nullptr;
    std::unique_ptr<Instance> instance;
};

// With the film result mixed in at opacity 0, the enabled state copies the source as the disabled
// one does. Each round has another frame, so that textures kept from the last render cannot pass
// for this one's.
TEST_P(PluginRender, EnabledAndDisabledStateCopyTheSource)
{
    set("testFilmLook", 0.0);
    float shift = 0.0f;
    for (double enabled : {1.0, 1.0, 0.0, 0.0}) {
        set("testEnabled", enabled);
        Image source = test_frame(23, 17);
        for (float& v : source.pixels) v += shift;
        shift += 0.125f;
        Image output(23, 17, -7.0f);
        ASSERT_TRUE(render(source, output));
        EXPECT_EQ(output.pixels, source.pixels) << "enabled " << enabled << ", shift " << shift;
    }
    EXPECT_TRUE(host->messages().empty());
}

// With them on, the frame gets the film look and keeps the source's alpha.
TEST_P(PluginRender, EnabledStateRendersTheFilmLook)
{
    const Image source = test_frame(23, 17);
    Image output(23, 17, -7.0f);
    ASSERT_TRUE(render(source, output));
    EXPECT_NE(output.pixels, source.pixels);
    for (size_t i = 0; i < output.pixels.size(); ++i) {
        ASSERT_TRUE(std::isfinite(output.pixels[i])) << i;
        if (i % 4 == 3) {
            EXPECT_EQ(output.pixels[i], source.pixels[i]) << "alpha of texel " << i / 4;
        }
    }
    EXPECT_TRUE(host->messages().empty());
}

// The print stage reaches the frame: on a grey of 0.5 (a node of the print table) the later stages
// keep the printed value.
TEST_P(PluginRender, PrintSettingsReachTheFrame)
{
    const Image grey(6, 4, 0.5f);
    struct Case {
        double exposure;
        double emulation;
        float want;
    };
    for (const Case& c : {Case{1.0, 0.0, 0.591550f}, Case{-1.0, 0.0, 0.350488f}, Case{0.0, 1.0, 0.494585f}}) {
        set("testPrintExposure", c.exposure);
        set("testPrintEmulation", c.emulation);
        Image output(6, 4, -7.0f);
        ASSERT_TRUE(render(grey, output));
        for (size_t i = 0; i < output.pixels.size(); ++i)
            ASSERT_NEAR(output.pixels[i], i % 4 == 3 ? 0.5f : c.want, 1e-4f) << c.exposure << " float " << i;
    }
    EXPECT_TRUE(host->messages().empty());
}

// Render windows of 200 x 180 and 550 x 500 (a host's interface previews) skip the film chain but
// hand back the source, as a disabled plug-in does, in a host that does not fill the output first;
// one row more renders the film look.
TEST_P(PluginRender, ReservedWindowsCopyTheSource)
{
    const Image source = test_frame(560, 510);
    for (OfxRectI window : {OfxRectI{0, 0, 200, 180}, OfxRectI{5, 5, 555, 505}}) {
        Image output(560, 510, -7.0f);
        ASSERT_TRUE(render(source, output, window));
        EXPECT_EQ(output.pixels, source.pixels) << "window " << window.x2 - window.x1 << " x " << window.y2 - window.y1;
    }
    Image whole(560, 510, -7.0f);
    ASSERT_TRUE(render(source, whole));
    ASSERT_NE(whole.pixels, source.pixels) << "the film look";
    Image output(560, 510, -7.0f);
    ASSERT_TRUE(render(source, output, OfxRectI{0, 0, 200, 181}));
    EXPECT_EQ(output.pixels, whole.pixels);
    EXPECT_TRUE(host->messages().empty());
}

// Every call renders the whole frame, whose blurs, grain and random draws need all of it, so the
// effect tells hosts not to split frames: a call for one strip of four still writes the frame whole.
TEST_P(PluginRender, FramesAreNotSplitAndAStripCallRendersTheWholeFrame)
{
    EXPECT_EQ(plugin->descriptor()->props.get_int(kOfxImageEffectPluginPropHostFrameThreading), 0);
    const Image source = test_frame(64, 36);
    Image whole(64, 36, -7.0f);
    ASSERT_TRUE(render(source, whole));
    Image strip(64, 36, -7.0f);
    ASSERT_TRUE(render(source, strip, OfxRectI{0, 0, 64, 9}));
    EXPECT_EQ(strip.pixels, whole.pixels);
    EXPECT_TRUE(host->messages().empty());
}

TEST_P(PluginRender, NonFloatOutputGivesOneError)
{
    const Image source = test_frame(8, 6);
    Image output(8, 6, -7.0f);
    EXPECT_FALSE(render(source, output, {0, 0, 0, 0}, kOfxBitDepthByte));
    const auto messages = host->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageError);
    EXPECT_EQ(messages[0].text, "kOfxStatErrUnsupported");
    EXPECT_EQ(output.pixels, Image(8, 6, -7.0f).pixels);
}

// Host images with padded rows, or stored top row first (negative row bytes), render like packed
// ones: with the film result mixed out, each row lands where the source had it.
TEST_P(PluginRender, PaddedAndBottomUpRowsRenderLikePackedOnes)
{
    if (GetParam())
        GTEST_SKIP() << "row layouts are a host-memory matter";
    set("testFilmLook", 0.0);
    const Image source = test_frame(13, 9);
    Image packed(13, 9, -7.0f);
    ASSERT_TRUE(render(source, packed));
    EXPECT_EQ(packed.pixels, source.pixels);
    struct Layout {
        int padding;
        bool top_down;
    };
    for (const Layout layout : {Layout{48, false}, Layout{0, true}, Layout{20, true}}) {
        RenderRequest request;
        request.source = &source;
        Image output(13, 9, -7.0f);
        request.output = &output;
        request.row_padding = layout.padding;
        request.top_down = layout.top_down;
        ASSERT_TRUE(instance->render(request)) << layout.padding << " " << layout.top_down;
        EXPECT_EQ(output.pixels, packed.pixels) << layout.padding << " " << layout.top_down;
    }
    EXPECT_TRUE(host->messages().empty());
}

cl_uint references(cl_command_queue queue)
{
    cl_uint count = 0;
    clGetCommandQueueInfo(queue, CL_QUEUE_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    return count;
}

cl_uint references(cl_context context)
{
    cl_uint count = 0;
    clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    return count;
}

size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The host's OpenCL objects are lent for a render only: after each render action the host alone
// holds its queue again, and once the plug-in is unloaded it alone holds its context.
TEST_P(PluginRender, HostQueueAndContextAreOnlyLentForTheRender)
{
    if (!GetParam())
        GTEST_SKIP() << "a GPU-path matter";
    auto runtime = host->opencl();
    ASSERT_TRUE(runtime) << runtime.error().message();
    const cl_command_queue queue = (*runtime)->queue();
    const cl_context context = (*runtime)->context();
    const cl_uint own_queue = references(queue);
    const cl_uint own_context = references(context);
    set("falseColorEnabled", 1.0);
    const Image source = test_frame(24, 16);
    for (int round = 0; round < 2; ++round) {
        Image output(24, 16, -7.0f);
        ASSERT_TRUE(render(source, output));
        // The runtime frees the host's finished commands and buffers in its own time.
        for (int wait = 0; wait < 200 && references(queue) != own_queue; ++wait)
            usleep(10000);
        EXPECT_EQ(references(queue), own_queue) << "round " << round;
    }
    EXPECT_TRUE(host->messages().empty());
    instance.reset();
    ASSERT_TRUE(plugin->unload());
    EXPECT_EQ(references(context), own_context);
}

// The runtime's clSetContextDestructorCallback (OpenCL 3.0, past the headers' target): none where
// the loader or the platform lacks it.
using ContextDestructorCallback = cl_int (*)(cl_context, void(CL_CALLBACK*)(cl_context, void*), void*);
ContextDestructorCallback context_destructor_callback()
{
    return reinterpret_cast<ContextDestructorCallback>(dlsym(RTLD_DEFAULT, "clSetContextDestructorCallback"));
}

// A host that makes a new context and queue for every round (a reopened project, another device)
// and releases the old ones: what the plug-in keeps for a context goes with it. The released context
// is destroyed once the next render has begun, and memory stays flat, false colours (the largest
// images kept) on. More rounds than the plug-in keeps contexts by its bound alone.
TEST_P(PluginRender, MemoryStaysFlatOverHostContexts)
{
    if (!GetParam())
        GTEST_SKIP() << "a GPU-path matter";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory says little under AddressSanitizer, whose quarantine keeps what is freed";
#endif
    set("falseColorEnabled", 1.0);
    const Image source = test_frame(24, 16);
    constexpr size_t per_round = size_t(10) << 20;
    // The runtime frees a released context in its own time: the last one may still be there.
    constexpr size_t one_context = size_t(300) << 20;
    constexpr int rounds = 12;
    // Counted by the runtime's threads; outlives any context the test leaves behind.
    static std::atomic<int> destroyed{0};
    destroyed = 0;
    const ContextDestructorCallback on_destroy = context_destructor_callback();
    size_t first = 0;
    size_t now = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (round > 1) {
            auto runtime = host->opencl();
            ASSERT_TRUE(runtime) << runtime.error().message();
            if (on_destroy != nullptr) {
                ASSERT_EQ(on_destroy((*runtime)->context(), [](cl_context, void*) { ++destroyed; }, nullptr),
                          CL_SUCCESS);
            }
            host->release_opencl();
        }
        Image output(24, 16, -7.0f);
        ASSERT_TRUE(render(source, output)) << "round " << round;
        if (on_destroy != nullptr) {
            // Each render lets go of the contexts released before it began that nothing else holds any
            // longer; the runtime may still hold the last one released then, for a render more.
            for (int wait = 0; wait < 1000 && destroyed < round - 2; ++wait)
                usleep(10000);
            ASSERT_GE(destroyed, round - 2) << "round " << round << ": a released context is still held";
        }
        now = resident_bytes();
        if (round == 1)
            first = now;
        else
            ASSERT_LE(now, first + one_context + per_round * size_t(round - 1)) << "round " << round;
    }
    EXPECT_LE(now, first + per_round * size_t(rounds - 1));
    EXPECT_TRUE(host->messages().empty());
}

// Output bounds that differ from the source's are refused, never overrun.
TEST_P(PluginRender, MismatchedBoundsAreRefused)
{
    const Image source = test_frame(16, 12);
    Image output(8, 6, -7.0f);
    EXPECT_FALSE(render(source, output));
    const auto messages = host->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("differ from source image bounds"), std::string::npos) << messages[0].text;
    EXPECT_EQ(output.pixels, Image(8, 6, -7.0f).pixels);
}

TEST_P(PluginRender, ColourCheckerChartsReplaceTheFrame)
{
    struct Chart {
        int rows, cols;
        test::Rgb top_left, bottom_right;
    };
    const Chart charts[] = {
        {10, 14, {96.71f, -0.62f, 2.06f}, {96.55f, -0.64f, 2.02f}},
        {8, 12, {33.15f, 51.09f, -9.76f}, {21.30f, 13.01f, 17.16f}},
        {4, 6, {32.32f, 18.28f, 22.41f}, {18.29f, -0.40f, -1.39f}},
    };
    set("testChecker", 1.0);
    const int width = 84, height = 61;
    const Image source = test_frame(width, height);
    for (int type = 0; type < 3; ++type) {
        set("testChart", type);
        Image output(width, height, -7.0f);
        ASSERT_TRUE(render(source, output));
        const Chart& chart = charts[type];
        // Chart row 0 lies at the top of the picture (largest y), row rows - 1 just above y = 0.
        const test::Rgb first = test::lab_to_rgb(chart.top_left);
        const test::Rgb last = test::lab_to_rgb(chart.bottom_right);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(output.at(0, height - 1)[c], first[static_cast<size_t>(c)], 1e-3f) << type;
            EXPECT_NEAR(output.at(width - 1, 1)[c], last[static_cast<size_t>(c)], 1e-3f) << type;
            EXPECT_EQ(output.at(width / 2, 0)[c], 0.0f) << type;
        }
        EXPECT_EQ(output.at(3, 3)[3], 1.0f);
    }
    EXPECT_TRUE(host->messages().empty());
}

// A chart index the choice never offers is refused with a message; the output gets the source.
TEST_P(PluginRender, UnknownChartGivesTheSource)
{
    const Image source = test_frame(12, 9);
    set("testChecker", 1.0);
    for (int type : {-1, 3}) {
        host->clear_messages();
        set("testChart", type);
        Image output(12, 9, -7.0f);
        ASSERT_TRUE(render(source, output));
        EXPECT_EQ(output.pixels, source.pixels);
        const auto messages = host->messages();
        ASSERT_EQ(messages.size(), 1u) << type;
        EXPECT_EQ(messages[0].type, kOfxMessageError);
        EXPECT_NE(messages[0].text.find("Unknown colour checker chart"), std::string::npos) << messages[0].text;
    }
}

// A source the host does not deliver is an error, not a crash, and the output is not reported as done.
TEST_P(PluginRender, MissingSourceIsAnError)
{
    Image output(8, 6, -7.0f);
    RenderRequest request;
    request.source = nullptr;
    request.output = &output;
    request.opencl = GetParam();
    EXPECT_FALSE(instance->render(request));
    const auto messages = host->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Celluvia error: The source image is missing");
    EXPECT_EQ(output.pixels, Image(8, 6, -7.0f).pixels);
}

// A thumbnail render turns the frame effects off for that call only.
TEST_P(PluginRender, ThumbnailRenders)
{
    const Image source = test_frame(10, 7);
    Image output(10, 7, -7.0f);
    RenderRequest request;
    request.source = &source;
    request.output = &output;
    request.opencl = GetParam();
    request.thumbnail = true;
    set("testFilmLook", 0.0);
    ASSERT_TRUE(instance->render(request));
    EXPECT_EQ(output.pixels, source.pixels);
    EXPECT_TRUE(host->messages().empty());
}

// The fast blur with radius 0 copies; both blurs keep a constant image constant.
TEST_P(PluginRender, BlursKeepWhatTheyMustKeep)
{
    const Image source = test_frame(19, 11);
    set("testBlur", 1.0);
    set("testBlurRadius", 0.0);
    Image output(19, 11, -7.0f);
    ASSERT_TRUE(render(source, output));
    EXPECT_EQ(output.pixels, source.pixels);

    Image constant(19, 11, 0.375f);
    set("testBlurRadius", 3.0);
    for (double legacy : {0.0, 1.0}) {
        set("testBlurLegacy", legacy);
        Image blurred(19, 11, -7.0f);
        ASSERT_TRUE(render(constant, blurred));
        // Alpha has radius 0 and must come out as the source's.
        for (size_t i = 0; i < blurred.pixels.size(); ++i)
            ASSERT_NEAR(blurred.pixels[i], 0.375f, 2e-3f) << "legacy " << legacy << " float " << i;
    }
    EXPECT_TRUE(host->messages().empty());
}

// Host-memory renders of several instances at once borrow queues of one context from the plug-in's
// device cache, and so share its kept textures: every frame equals the same frame rendered alone.
// The shipped bundle at its defaults but for grain, so that frames are repeatable, and bloom.
TEST(PluginConcurrentRenders, HostMemoryFramesOfSeveralInstancesEqualTheirSerialRenders)
{
    // Without a host queue the plug-in takes devices of these kinds: PoCL's CPU device here.
    setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
    Host host;
    ASSERT_TRUE(host.open(CELLUVIA_PLUGIN_BUNDLE)) << CELLUVIA_PLUGIN_BUNDLE;
    ofxhost::Plugin* plugin = host.plugin(plugin_id);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->load());
    ASSERT_TRUE(plugin->describe());
    ASSERT_TRUE(plugin->describe_in_context(kOfxImageEffectContextFilter));
    constexpr int instances = 8, frames = 6, width = 320, height = 180;
    std::vector<std::unique_ptr<Instance>> effects;
    for (int i = 0; i < instances; ++i) {
        auto made = plugin->create_instance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(made) << made.error().message();
        effects.push_back(std::move(*made));
        // Grain is random from render to render; the bloom takes kept textures on host memory too.
        ASSERT_TRUE(effects.back()->set_value("grainEnabled", Value{{0.0}, {}}));
        ASSERT_TRUE(effects.back()->set_value("bloomCorrectionEnabled", Value{{1.0}, {}}));
    }
    auto frame = [](int i, int f) {
        Image image = test_frame(width, height);
        for (size_t k = 0; k < image.pixels.size(); ++k)
            if (k % 4 != 3) image.pixels[k] = image.pixels[k] * (0.5f + 0.0625f * float(i)) + 0.05f * float(f);
        return image;
    };
    auto render = [&](int i, int f, Image& output) {
        const Image source = frame(i, f);
        RenderRequest request;
        request.source = &source;
        request.output = &output;
        return effects[size_t(i)]->render(request);
    };
    std::vector<std::vector<Image>> serial(instances);
    for (int i = 0; i < instances; ++i)
        for (int f = 0; f < frames; ++f) {
            serial[size_t(i)].emplace_back(width, height, -7.0f);
            ASSERT_TRUE(render(i, f, serial[size_t(i)].back()));
        }
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < instances; ++i)
        threads.emplace_back([&, i] {
            for (int f = 0; f < frames; ++f) {
                Image output(width, height, -7.0f);
                if (!render(i, f, output))
                    ++failed;
                else if (output.pixels != serial[size_t(i)][size_t(f)].pixels)
                    ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0) << "of " << instances * frames << " frames";
    for (const Message& m : host.messages()) ADD_FAILURE() << m.type << ": " << m.text;
}

// The first renders of a fresh process, some on the host's queue and some on host memory, start at
// once: the host makes its runtime while the plug-in makes its device cache, and neither may find
// the driver's devices half set up. That happens only once per process, so each round is a process
// of its own. Threads take the hosts in turn and render on the host's queue and on host memory by
// turns; every frame must equal the same frame rendered again on its path once all have finished.
// Hosts that load the plug-in on their threads at once must not race the driver's set-up either.
TEST(PluginConcurrentRenders, FirstRendersOnHostMemoryAndOnTheHostQueueStartTogether)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
    unsetenv("CELLUVIA_TEST_EDITION_MASK");
    setenv("CELLUVIA_TEST_DEFAULT_ON_MASK", "0", 1); // grain is random from render to render
    constexpr int frames = 10, width = 64, height = 48;
    auto frame = [](int t, int f) {
        Image image = test_frame(width, height);
        for (size_t k = 0; k < image.pixels.size(); ++k)
            if (k % 4 != 3) image.pixels[k] = image.pixels[k] * (0.5f + 0.125f * float(t)) + 0.03f * float(f);
        return image;
    };
    // Prints what went wrong and gives the count of faults, for the exit code. Hosts that load at
    // once do so in the threads, one host each, right before their renders.
    auto faults = [&](int hosts, int threads, bool loads_at_once) {
        std::vector<std::unique_ptr<Host>> made_hosts;
        for (int h = 0; h < hosts; ++h) made_hosts.push_back(std::make_unique<Host>());
        std::vector<std::unique_ptr<Instance>> instances(static_cast<size_t>(threads));
        auto load = [&](Host& host) {
            ofxhost::Plugin* plugin = host.open(CELLUVIA_TEST_BUNDLE) ? host.plugin(plugin_id) : nullptr;
            return plugin != nullptr && plugin->load() && plugin->describe()
                && plugin->describe_in_context(kOfxImageEffectContextFilter);
        };
        auto create = [&](int t) {
            auto made = made_hosts[size_t(t % hosts)]->plugin(plugin_id)->create_instance(kOfxImageEffectContextFilter);
            if (made) instances[size_t(t)] = std::move(*made);
            return bool(made);
        };
        if (!loads_at_once) {
            for (const auto& host : made_hosts)
                if (!load(*host)) return 100;
            for (int t = 0; t < threads; ++t)
                if (!create(t)) return 100;
        }
        auto render = [&](int t, int f, Image& output) {
            const Image source = frame(t, f);
            RenderRequest request;
            request.source = &source;
            request.output = &output;
            request.opencl = t % 2 == 0;
            return instances[size_t(t)]->render(request);
        };
        std::vector<std::vector<Image>> outputs(static_cast<size_t>(threads));
        std::vector<std::string> errors(static_cast<size_t>(threads));
        std::latch start(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                if (loads_at_once && (!load(*made_hosts[size_t(t)]) || !create(t))) {
                    errors[size_t(t)] = "the plug-in could not be loaded";
                    return;
                }
                for (int f = 0; f < frames; ++f) {
                    outputs[size_t(t)].emplace_back(width, height, -7.0f);
                    if (auto done = render(t, f, outputs[size_t(t)].back()); !done && errors[size_t(t)].empty())
                        errors[size_t(t)] = done.error().message();
                }
            });
        for (auto& w : workers) w.join();
        int count = 0;
        for (int t = 0; t < threads; ++t) {
            if (!errors[size_t(t)].empty())
                std::fprintf(stderr, "thread %d: %s\n", t, errors[size_t(t)].c_str()), ++count;
            for (int f = 0; instances[size_t(t)] && f < frames; ++f) {
                Image again(width, height, -7.0f);
                if (!render(t, f, again) || again.pixels != outputs[size_t(t)][size_t(f)].pixels)
                    std::fprintf(stderr, "thread %d: frame %d is wrong\n", t, f), ++count;
            }
        }
        for (const auto& host : made_hosts)
            for (const Message& m : host->messages()) std::fprintf(stderr, "%s: %s\n", m.type.c_str(), m.text.c_str()), ++count;
        return std::min(count, 99);
    };
    const struct {
        int hosts, threads;
        bool loads_at_once;
    } cases[] = {{1, 2, false}, {4, 4, false}, {2, 2, true}};
    for (const auto& c : cases)
        for (int round = 0; round < 4; ++round)
            EXPECT_EXIT(std::exit(faults(c.hosts, c.threads, c.loads_at_once)), testing::ExitedWithCode(0), "")
                << c.hosts << " hosts, " << c.threads << " threads, round " << round
                << (c.loads_at_once ? ", loaded at once" : "");
}

// A host makes its first OpenCL device query while another host loads the plug-in, whose load action
// makes the driver's first one: the query finds the device, and every host renders on its queue
// afterwards. Host 2p loads the plug-in and host 2p + 1 queries just after its neighbour's load has
// begun, while the driver sets up for it; `query` gives what went wrong. The driver sets up once per
// process, so each call belongs in a process of its own. Prints what went wrong and gives the count of
// faults, for the exit code.
int faults_beside_first_load(int pairs, std::string (*query)(Host&))
{
    setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
    unsetenv("CELLUVIA_TEST_EDITION_MASK");
    setenv("CELLUVIA_TEST_DEFAULT_ON_MASK", "0", 1);
    std::vector<std::unique_ptr<Host>> hosts;
    for (int h = 0; h < 2 * pairs; ++h) {
        hosts.push_back(std::make_unique<Host>());
        if (!hosts.back()->open(CELLUVIA_TEST_BUNDLE)) return 100;
    }
    std::vector<std::string> errors(hosts.size());
    std::vector<std::atomic<bool>> loading(static_cast<size_t>(pairs));
    std::vector<std::thread> workers;
    for (int h = 0; h < 2 * pairs; ++h)
        workers.emplace_back([&, h] {
            Host& host = *hosts[size_t(h)];
            std::atomic<bool>& load_begun = loading[size_t(h / 2)];
            if (h % 2 == 0) {
                load_begun = true;
                load_begun.notify_one();
                if (auto loaded = host.plugin(plugin_id)->load(); !loaded) errors[size_t(h)] = loaded.error().message();
                return;
            }
            load_begun.wait(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            errors[size_t(h)] = query(host);
        });
    for (auto& w : workers) w.join();
    int count = 0;
    auto fault = [&](size_t h, const std::string& error) {
        std::fprintf(stderr, "host %zu: %s\n", h, error.c_str());
        ++count;
    };
    const Image source = test_frame(16, 8);
    for (size_t h = 0; h < hosts.size(); ++h) {
        if (!errors[h].empty()) fault(h, errors[h]);
        auto made = hosts[h]->plugin(plugin_id)->create_instance(kOfxImageEffectContextFilter);
        Image output(source.width, source.height, -7.0f);
        RenderRequest request;
        request.source = &source;
        request.output = &output;
        request.opencl = true;
        if (!made) fault(h, made.error().message());
        else if (auto done = (*made)->render(request); !done) fault(h, done.error().message());
    }
    for (const auto& host : hosts)
        for (const Message& m : host->messages()) std::fprintf(stderr, "%s: %s\n", m.type.c_str(), m.text.c_str()), ++count;
    return std::min(count, 99);
}

TEST(PluginLoad, BesideAnotherHostsFirstRuntime)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto runtime = [](Host& host) {
        auto made = host.opencl();
        return made ? std::string() : made.error().message();
    };
    for (int pairs : {1, 2})
        for (int round = 0; round < 2; ++round)
            EXPECT_EXIT(std::exit(faults_beside_first_load(pairs, runtime)), testing::ExitedWithCode(0), "")
                << pairs << " pairs, round " << round;
}

TEST(PluginLoad, BesideAnotherHostsDeviceList)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto listing = [](Host&) {
        const auto devices = ofxhost::list_devices();
        if (std::any_of(devices.begin(), devices.end(), [](const ofxhost::DeviceInfo& d) { return d.allowed; }))
            return std::string();
        return std::to_string(devices.size()) + " devices listed, none usable";
    };
    for (int pairs : {1, 2})
        for (int round = 0; round < 2; ++round)
            EXPECT_EXIT(std::exit(faults_beside_first_load(pairs, listing)), testing::ExitedWithCode(0), "")
                << pairs << " pairs, round " << round;
}

// Two hosts hold the plug-in and the first goes between the second's renders: the plug-in stays loaded
// for the second, keeps what it made for the second's context, and renders its frames on the host's
// queue and on host memory as before. It lets go of that context once the second unloads it too.
TEST(PluginLoad, ASecondHostRendersOnAfterTheFirstGoes)
{
    setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
    unsetenv("CELLUVIA_TEST_EDITION_MASK");
    setenv("CELLUVIA_TEST_DEFAULT_ON_MASK", "0", 1); // grain is random from render to render
    std::unique_ptr<Host> hosts[2];
    std::unique_ptr<Instance> instances[2];
    for (int h = 0; h < 2; ++h) {
        hosts[h] = std::make_unique<Host>();
        ASSERT_TRUE(hosts[h]->open(CELLUVIA_TEST_BUNDLE));
        auto made = hosts[h]->plugin(plugin_id)->create_instance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(made) << made.error().message();
        instances[h] = std::move(*made);
    }
    auto runtime = hosts[1]->opencl();
    ASSERT_TRUE(runtime) << runtime.error().message();
    const cl_context context = (*runtime)->context();
    const cl_uint own_context = references(context);
    const Image source = test_frame(24, 16);
    auto render = [&](bool opencl) {
        Image output(24, 16, -7.0f);
        RenderRequest request;
        request.source = &source;
        request.output = &output;
        request.opencl = opencl;
        auto done = instances[1]->render(request);
        EXPECT_TRUE(done) << done.error().message();
        return output;
    };
    const Image on_queue = render(true), on_host_memory = render(false);
    const cl_uint kept = references(context);
    ASSERT_GT(kept, own_context) << "the plug-in keeps nothing for the host's context";
    instances[0].reset();
    hosts[0].reset();
    EXPECT_EQ(references(context), kept) << "the first host's going unloaded the plug-in";
    EXPECT_EQ(render(true).pixels, on_queue.pixels);
    EXPECT_EQ(render(false).pixels, on_host_memory.pixels);
    for (const Message& m : hosts[1]->messages()) ADD_FAILURE() << m.type << ": " << m.text;
    instances[1].reset();
    ASSERT_TRUE(hosts[1]->plugin(plugin_id)->unload());
    EXPECT_EQ(references(context), own_context);
}

// Whatever the machine's OpenCL platforms, the plug-in loads and describes without a word. A render
// on host memory runs on the device a platform without devices stands beside; with no device at all
// it says so in its own words, not the driver's, and gives the source, advising no device kinds as
// no kind could help. The driver's loader reads its vendor list once, so each machine is a child
// process.
TEST(PluginLoad, LoadsDescribesAndRendersOnHostMemoryWhateverTheOpenCLPlatforms)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
    setenv("CELLUVIA_TEST_DEFAULT_ON_MASK", "0", 1);
    unsetenv("CELLUVIA_TEST_EDITION_MASK");
    unsetenv("CELLUVIA_STUB_ICD_FAULT");
    const std::string no_device = "OfxMessageError: [^\\n]*GPU processing mode should be enabled with OpenCL, and no "
                                  "OpenCL device of the allowed kinds was found\n";
    const struct {
        const char* name;
        test::OpenCLVendors vendors;
        int status; // 3: the source came back with messages, 4: rendered without a message
        std::string messages;
    } machines[] = {
        {"no-platform", {}, 3, no_device},
        {"no-device", {.stub = true}, 3, no_device},
        {"beside", {.machine = true, .stub = true}, 4, "^$"},
    };
    for (const auto& machine : machines) {
        const std::string vendors =
            test::opencl_vendor_folder(std::string(CELLUVIA_TEST_WORK) + "/icd-vendors-" + machine.name, machine.vendors);
        EXPECT_EXIT(
            {
                setenv("OCL_ICD_VENDORS", vendors.c_str(), 1);
                Host host;
                ofxhost::Plugin* plugin = host.open(CELLUVIA_TEST_BUNDLE) ? host.plugin(plugin_id) : nullptr;
                if (plugin == nullptr || !plugin->load() || !plugin->describe()
                    || !plugin->describe_in_context(kOfxImageEffectContextFilter) || !host.messages().empty())
                    std::exit(2);
                auto made = plugin->create_instance(kOfxImageEffectContextFilter);
                if (!made) std::exit(2);
                const Image source = test_frame(8, 4);
                Image output(8, 4, -7.0f);
                RenderRequest request;
                request.source = &source;
                request.output = &output;
                request.opencl = false;
                (void)(*made)->render(request);
                for (const Message& m : host.messages()) std::fprintf(stderr, "%s: %s\n", m.type.c_str(), m.text.c_str());
                if (!host.messages().empty()) std::exit(output.pixels == source.pixels ? 3 : 2);
                std::exit(4);
            },
            testing::ExitedWithCode(machine.status), machine.messages)
            << machine.name;
    }
}

// Beside PoCL, a second OpenCL driver that fails in one way (the stub driver; the loader sorts its
// GPU before PoCL's CPU) costs only its own device. On host memory, several instances render at once
// and every frame equals the same frame rendered with PoCL alone; a device that cannot render is
// left out, said once in a warning, and with no other device of the allowed kinds each frame fails
// naming it and why. On the host's queue (the host takes the first device it can open) a frame
// equals PoCL's or fails naming the device or its platform. The driver loader reads its vendor
// list once, so each driver is a child process; it writes its frames and messages for the checks.
TEST(FaultyDriver, CostsOnlyItsOwnDeviceAndIsNamedWhenAFrameFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsetenv("CELLUVIA_TEST_EDITION_MASK");
    constexpr int instances = 3, frames = 3, width = 64, height = 48;
    const std::filesystem::path work = std::filesystem::path(CELLUVIA_TEST_WORK) / "faulty-driver";
    std::filesystem::create_directories(work);
    auto source = [](int i, int f) {
        Image image = test_frame(width, height);
        for (size_t k = 0; k < image.pixels.size(); ++k)
            if (k % 4 != 3) image.pixels[k] = image.pixels[k] * (0.5f + 0.125f * float(i)) + 0.05f * float(f);
        return image;
    };
    // Renders every frame on host memory, the instances at once, then on the host's queue, and writes
    // the frames (host memory first) and the host's messages, each ended by a line "--".
    auto render_all = [&](const std::string& name) {
        Host host;
        auto made = ofx::test_frame::filter_instances(host, CELLUVIA_PLUGIN_BUNDLE, instances);
        if (!made) std::exit(2);
        const std::vector<std::unique_ptr<Instance>> effects = std::move(*made);
        std::vector<Image> outputs(size_t(2 * instances * frames), Image(width, height, -7.0f));
        std::vector<std::string> failures(outputs.size());
        auto render = [&](int i, int f, bool opencl) {
            const Image input = source(i, f);
            RenderRequest request;
            request.source = &input;
            const size_t at = size_t((opencl ? instances : 0) * frames + i * frames + f);
            request.output = &outputs[at];
            request.opencl = opencl;
            if (auto done = effects[size_t(i)]->render(request); !done) failures[at] = done.error().message();
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < instances; ++i)
            threads.emplace_back([&, i] {
                for (int f = 0; f < frames; ++f) render(i, f, false);
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < instances; ++i)
            for (int f = 0; f < frames; ++f) render(i, f, true);
        std::ofstream pixels(work / (name + ".frames"), std::ios::binary);
        for (const Image& image : outputs)
            pixels.write(reinterpret_cast<const char*>(image.pixels.data()), std::streamsize(image.pixels.size() * 4));
        std::ofstream messages(work / (name + ".messages"));
        for (const Message& m : host.messages()) messages << m.type << ": " << m.text << "\n--\n";
        for (const std::string& failure : failures)
            if (!failure.empty()) messages << "failed: " << failure << "\n--\n";
        pixels.close();
        messages.close();
        std::exit(pixels && messages ? 0 : 1);
    };
    auto read_frames = [&](const std::string& name) {
        std::vector<Image> images(size_t(2 * instances * frames), Image(width, height));
        std::ifstream in(work / (name + ".frames"), std::ios::binary);
        for (Image& image : images)
            in.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size() * 4));
        return images;
    };
    auto read_messages = [&](const std::string& name) {
        std::ifstream in(work / (name + ".messages"));
        std::vector<std::string> messages;
        std::string message;
        for (std::string line; std::getline(in, line);) {
            if (line != "--") {
                message += (message.empty() ? "" : "\n") + line;
                continue;
            }
            messages.push_back(message);
            message.clear();
        }
        return messages;
    };
    const std::string stub = "device \"Stub GPU\", platform \"Stub platform\"";
    const std::string left_out = "OfxMessageWarning: OpenCL device left out of the renders (" + stub + "): Unable to "
                                 "build OpenCL program from: '' on: kernel_buffer_to_texture: ";
    // The build log is given once, in the warning; each frame's text names the device once.
    const std::string cannot_render = "OfxMessageError: Celluvia error: GPU processing mode should be enabled with "
                                      "OpenCL, and no OpenCL device of the allowed kinds can render: " +
                                      stub + ": its program does not build";
    const std::string cannot_open = "OfxMessageError: Celluvia error: GPU processing mode should be enabled with "
                                    "OpenCL, and no OpenCL device of the allowed kinds can render: " +
                                    stub + ": its context cannot be made (error -2)";
    const struct {
        const char* name;
        const char* fault;
        const char* kinds;
        std::string warning; // the one warning, or none
        std::string error;   // every host-memory frame fails with this error, or none fails
    } drivers[] = {
        {"context", "context", "6", "", ""},
        {"build", "build", "6", left_out, ""},
        {"build-alone", "build", "2", left_out, cannot_render},
        {"context-alone", "context", "2", "", cannot_open},
        {"device-info", "device-info", "6", "", ""},
        {"platform-info", "platform-info", "6", "", ""},
        {"device-list", "device-list", "6", "", ""},
        {"count", "count", "6", "", ""},
        {"empty", "empty", "6", "", ""},
    };
    const std::string alone = test::opencl_vendor_folder(work / "alone", {.machine = true});
    const std::string beside = test::opencl_vendor_folder(work / "beside", {.machine = true, .stub = true});
    setenv("OCL_ICD_VENDORS", alone.c_str(), 1);
    setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
    unsetenv("CELLUVIA_STUB_ICD_FAULT");
    EXPECT_EXIT(render_all("alone"), testing::ExitedWithCode(0), "");
    const std::vector<Image> expected = read_frames("alone");
    ASSERT_TRUE(read_messages("alone").empty()) << read_messages("alone").front();
    // A frame passed through on a failure cannot pass for a rendered one.
    ASSERT_NE(expected.front().pixels, source(0, 0).pixels);
    setenv("OCL_ICD_VENDORS", beside.c_str(), 1);
    for (const auto& driver : drivers) {
        SCOPED_TRACE(driver.name);
        setenv("CELLUVIA_STUB_ICD_FAULT", driver.fault, 1);
        setenv("CELLUVIA_DEVICE_KINDS", driver.kinds, 1);
        EXPECT_EXIT(render_all(driver.name), testing::ExitedWithCode(0), "");
        const std::vector<Image> rendered = read_frames(driver.name);
        std::vector<std::string> warnings, errors;
        for (const std::string& m : read_messages(driver.name))
            (m.starts_with("OfxMessageWarning") ? warnings : errors).push_back(m);
        EXPECT_EQ(warnings.size(), driver.warning.empty() ? 0u : 1u);
        for (const std::string& w : warnings) {
            EXPECT_TRUE(w.starts_with(driver.warning)) << w;
            EXPECT_EQ(w.find("Stub GPU", w.find("Stub GPU") + 1), std::string::npos) << w;
        }
        size_t failed = 0;
        for (int i = 0; i < instances * frames; ++i) {
            const bool equal = rendered[size_t(i)].pixels == expected[size_t(i)].pixels;
            EXPECT_EQ(equal, driver.error.empty()) << "host-memory frame " << i;
        }
        for (const std::string& e : errors) {
            if (!driver.error.empty() && e.starts_with(driver.error)) {
                EXPECT_EQ(e.find("Stub GPU", e.find("Stub GPU") + 1), std::string::npos) << e;
                EXPECT_EQ(e.find("builds no program"), std::string::npos) << e;
                ++failed;
                continue;
            }
            // On the host's queue the host took the stub's device.
            EXPECT_TRUE(e.find("device \"Stub GPU\"") != std::string::npos
                        || e.find("platform \"Stub platform\"") != std::string::npos)
                << e;
        }
        EXPECT_EQ(failed, driver.error.empty() ? 0u : size_t(instances * frames));
        for (int i = instances * frames; i < 2 * instances * frames; ++i)
            if (rendered[size_t(i)].pixels != expected[size_t(i)].pixels) ++failed;
        // A queue frame that differs failed, and said so naming the device.
        EXPECT_LE(failed, errors.size());
    }
    unsetenv("OCL_ICD_VENDORS");
    unsetenv("CELLUVIA_STUB_ICD_FAULT");
}

INSTANTIATE_TEST_SUITE_P(Paths, PluginRender, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& path) { return path.param ? "GpuPath" : "HostMemory"; });

} // namespace
} // namespace celluvia::ofx
