// The host library against the test gain plug-in: description, renders on both paths, parameter
// changes, keyframes, messages, edit blocks, the overlay, and plug-ins that throw.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include <unistd.h>

#include "celluvia/ofxhost/host.hpp"
#include "celluvia/ofxhost/opencl.hpp"
#include "../../ofx/host/src/setup_lock.hpp"
#include "ofxGPURender.h"
#include "opencl_vendors.hpp"
#include "render_on_host_memory.hpp"

using namespace celluvia::ofxhost;

namespace {

// Drives the OFX host library against test plug-in bundles and checks what each side sees: the
// gain for its description, renders on host memory and on the host's OpenCL queue, parameter
// edits, keyframes, messages, edit blocks and its overlay; the thrower for exceptions in every
// action; the once plug-in for loads and set-up actions shared across hosts and threads; the
// format and conformance plug-ins for pixel depths, clips, coordinates and render modes. Most
// tests open a fresh Host on a bundle, find a Plugin by id, make an Instance in a context and fill
// a RenderRequest that points at images the test owns. CPU references are computed from each
// plug-in's formula and compared float by float. Threads in the racing tests meet on a std::latch,
// and races that hang on per-process driver or loader state run in a child process through
// EXPECT_EXIT.
const char* kGain = "com.celluvia.test.gain";
// Shares the gain's bundle: drive_thrower finds it in a host opened on TEST_GAIN_BUNDLE, which is
// why that bundle reports two plug-ins.
const char* kThrower = "com.celluvia.test.thrower";
// Lives in its own bundle, TEST_ONCE_BUNDLE, and answers a custom action with the counts of set-up
// actions it has had.
const char* kOnce = "com.celluvia.test.once";

// Every channel varies with x or y, so a pixel read from the wrong place shows up. For example
// pixel (2, 1) is red 0.2, green 0.3, blue 1.5 + 0.25 * 3 = 2.25, alpha 0.75.
Image test_image(int w = 8, int h = 4)
{
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            p[0] = 0.1f + 0.05f * float(x);
            p[1] = 0.2f + 0.1f * float(y);
            // Blue starts at 1.5, so any clamping to [0, 1] on the float path would change the
            // result.
            p[2] = 1.5f + 0.25f * float(x + y); // above 1 on purpose
            p[3] = 0.75f;
        }
    return img;
}

// The gain's formula on the CPU: colour * mul + add, alpha kept.
Image expected(const Image& in, const float mul[3], const float add[3])
{
    // The copy keeps the alpha at i + 3 untouched; the loop steps four floats per pixel and
    // changes only the first three. With mul {1, 1, 0.5}, a blue of 1.5 becomes 0.75.
    Image out = in;
    for (size_t i = 0; i < out.pixels.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) out.pixels[i + c] = in.pixels[i + c] * mul[c] + add[c];
    return out;
}

// The size check comes first so the loop never indexes past the shorter image; ASSERT_NEAR stops
// at the first mismatch and names its float index, the pixel being that index divided by four.
void expect_near(const Image& a, const Image& b, float tolerance = 1e-6f)
{
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    for (size_t i = 0; i < a.pixels.size(); ++i) ASSERT_NEAR(a.pixels[i], b.pixels[i], tolerance) << "at float " << i;
}

// A Value carries numbers and text side by side; these builders fill one and leave the other
// empty.
Value number(double v) { return Value{{v}, {}}; }
Value text(const std::string& s) { return Value{{}, s}; }

// Each test gets a fresh Host with the gain bundle opened and one filter-context instance sized 8
// x 4 like the source image. An ASSERT failing in SetUp ends the test before its body runs.
class GainHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = host.open(TEST_GAIN_BUNDLE);
        ASSERT_TRUE(opened) << opened.error().message();
        plugin = host.plugin(kGain);
        ASSERT_NE(plugin, nullptr);
        auto made = plugin->create_instance(kOfxImageEffectContextFilter, {8, 4});
        ASSERT_TRUE(made) << made.error().message();
        instance = std::move(*made);
    }

    Image render(double time = 0, bool opencl = false, OfxRectI window = {0, 0, 0, 0})
    {
        // Filling the output with -1 lets a test tell pixels the render left alone from pixels it
        // wrote.
        Image out(source.width, source.height, -1.f);
        RenderRequest r;
        r.time = time;
        r.source = &source;
        r.output = &out;
        r.opencl = opencl;
        // An all-zero window, the default, renders the whole image, as the whole-image comparisons
        // that call this with no window show.
        r.window = window;
        auto done = instance->render(r);
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(done) << done.error().message();
        return out;
    }

    // Reads the gain's first number at time t; numbers.at(0) throws if the value carries no
    // numbers.
    double gain_at(double t) { return instance->value("gain", t)->numbers.at(0); }

    // Declared before plugin and instance, so members are destroyed in reverse order and the
    // instance goes before the host that made it.
    Host host;
    Plugin* plugin = nullptr;
    std::unique_ptr<Instance> instance;
    Image source = test_image();
};

TEST(OfxHost, LoadsTheBundleAndRecordsTheDescription)
{
    Host host;
    ASSERT_TRUE(host.open(TEST_GAIN_BUNDLE));
    // The gain bundle holds the gain and the thrower; index 0 is the gain.
    ASSERT_EQ(host.plugin_count(), 2);
    Plugin* plugin = host.plugin(0);
    EXPECT_EQ(plugin->id(), kGain);
    EXPECT_EQ(plugin->api(), kOfxImageEffectPluginApi);
    EXPECT_EQ(plugin->version_major(), 1u);
    EXPECT_EQ(plugin->version_minor(), 2u);
    // context_descriptor for the general context is read further down and is kept only after this
    // describe in that context.
    ASSERT_TRUE(plugin->describe_in_context(kOfxImageEffectContextGeneral));

    const PropertySet& d = plugin->descriptor()->props;
    EXPECT_EQ(d.get_string(kOfxPropLabel), "Test Gain");
    EXPECT_EQ(d.get_string(kOfxPropShortLabel), "Gain");
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginPropGrouping), "Celluvia Tests");
    EXPECT_EQ(d.get_strings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(d.get_strings(kOfxImageEffectPropSupportedPixelDepths), std::vector<std::string>{kOfxBitDepthFloat});
    EXPECT_EQ(d.dimension(kOfxPropVersion), 4);
    // The version has four parts; index 3 reads the last one.
    EXPECT_EQ(d.get_int(kOfxPropVersion, 3), 45);
    EXPECT_EQ(d.get_string(kOfxPropVersionLabel), kGain);
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderInstanceSafe);
    EXPECT_TRUE(plugin->supports_opencl());
    EXPECT_EQ(d.get_string(kOfxPluginPropFilePath), TEST_GAIN_BUNDLE);
    // The gain declares an overlay, so its entry point is recorded in the descriptor.
    EXPECT_NE(d.get_pointer(kOfxImageEffectPluginPropOverlayInteractV1), nullptr);

    Effect& c = *plugin->context_descriptor(kOfxImageEffectContextGeneral);
    EXPECT_EQ(c.clip_order, (std::vector<std::string>{"Source", "Output"}));
    EXPECT_EQ(c.clips.at("Output")->props.get_strings(kOfxImageEffectPropSupportedComponents),
              std::vector<std::string>{kOfxImageComponentRGBA});

    // Parameter properties are those the plug-in set while describing in the context, read from
    // the context descriptor.
    const PropertySet& gain = c.params.find("gain")->props();
    EXPECT_EQ(gain.get_double(kOfxParamPropDefault), 1.0);
    EXPECT_EQ(gain.get_double(kOfxParamPropMin), 0.0);
    EXPECT_EQ(gain.get_double(kOfxParamPropMax), 8.0);
    EXPECT_EQ(gain.get_double(kOfxParamPropDisplayMax), 4.0);
    EXPECT_DOUBLE_EQ(gain.get_double(kOfxParamPropIncrement), 0.1);
    EXPECT_EQ(gain.get_string(kOfxParamPropDoubleType), kOfxParamDoubleTypeScale);
    EXPECT_EQ(gain.get_string(kOfxParamPropParent), "gainGroup");
    EXPECT_EQ(gain.get_string(kOfxParamPropHint), "Multiplies the colour channels");

    const PropertySet& channels = c.params.find("channels")->props();
    EXPECT_EQ(channels.get_strings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"All", "Red", "Green", "Blue"}));
    EXPECT_EQ(channels.get_string(kOfxParamPropHint), "Red: the red channel only");

    const PropertySet& mode = c.params.find("mode")->props();
    EXPECT_EQ(mode.get_strings(kOfxParamPropChoiceEnum), (std::vector<std::string>{"multiply", "add"}));
    EXPECT_EQ(mode.get_strings(kOfxParamPropChoiceOption), (std::vector<std::string>{"Multiply", "Add"}));
    EXPECT_EQ(mode.get_string(kOfxParamPropDefault), "multiply");

    const PropertySet& center = c.params.find("center")->props();
    EXPECT_EQ(center.get_string(kOfxParamPropDefaultCoordinateSystem), kOfxParamCoordinatesNormalised);
    EXPECT_EQ(center.get_string(kOfxParamPropDoubleType), kOfxParamDoubleTypeXYAbsolute);
    EXPECT_EQ(c.params.find("note")->props().get_int(kOfxParamPropSecret), 1);
    // The page lists its children in the order the plug-in gave them; "note" is left out of it.
    EXPECT_EQ(c.params.find("main_page")->props().get_strings(kOfxParamPropPageChild),
              (std::vector<std::string>{"gain", "channels", "mode", "enabled", "center", "announce", "rebuildChannels",
                                        "rebuildModes", "clearKeys", "fail"}));
    // A clean describe posts no messages at all.
    EXPECT_TRUE(host.messages().empty());
}

TEST(OfxBundle, IsLaidOutAsABundleAndExportsOnlyTheEntryPoints)
{
    // The bundle keeps its binary under Contents and an architecture folder, here the Linux x86-64
    // one.
    const std::string binary = std::string(TEST_GAIN_BUNDLE) + "/Contents/Linux-x86-64/CelluviaTestGain.ofx";
    ASSERT_TRUE(std::filesystem::is_regular_file(binary)) << binary;
    // nm -D --defined-only lists the symbols the binary defines in its dynamic table, one per line
    // with the name last.
    FILE* nm = popen(("nm -D --defined-only '" + binary + "'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, nm)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        // The name is the last space-separated field; a line without a space gives npos, and npos
        // + 1 wraps to 0, so the whole line is taken.
        names.insert(l.substr(l.find_last_of(' ') + 1));
    }
    // A non-zero status from pclose means nm failed, and the set read would not be trustworthy.
    ASSERT_EQ(pclose(nm), 0);
    // Only the two OFX entry points may be exported; any other symbol makes the sets differ.
    EXPECT_EQ(names, (std::set<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

TEST(OfxHost, OffersItsOwnOverlayHandlesWhenAskedTo)
{
    // Each setting gets a host of its own, since the option is fixed when the host is built.
    for (bool offered : {false, true}) {
        HostOptions options;
        options.overlay_handles = offered;
        Host host(options);
        ASSERT_TRUE(host.open(TEST_GAIN_BUNDLE));
        Plugin* plugin = host.plugin(kGain);
        ASSERT_TRUE(plugin->describe_in_context(kOfxImageEffectContextFilter));
        const Effect& c = *plugin->context_descriptor(kOfxImageEffectContextFilter);
        // Only the XY-absolute centre gets the property, set to 1 or 0 with the option; the scalar
        // gain never gets it.
        EXPECT_EQ(c.params.find("center")->props().get_int(kOfxParamPropHasHostOverlayHandle), offered ? 1 : 0);
        EXPECT_EQ(c.params.find("gain")->props().has(kOfxParamPropHasHostOverlayHandle), false);
    }
}

TEST(OfxHost, SurvivesAnExceptionThatEscapesAPlugin)
{
    Host host;
    // The raw bundle's plug-in lets an exception out of describe.
    ASSERT_TRUE(host.open(TEST_RAW_BUNDLE));
    Plugin* plugin = host.plugin("com.celluvia.test.raw");
    ASSERT_NE(plugin, nullptr);
    // Load succeeds; only describe throws.
    ASSERT_TRUE(plugin->load());
    auto described = plugin->describe();
    // The escaped exception becomes a failed describe with kOfxStatErrUnknown and one message
    // naming the action.
    ASSERT_FALSE(described);
    EXPECT_EQ(described.error().code(), kOfxStatErrUnknown);
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "the plug-in let an exception escape OfxActionDescribe");
}

TEST(OfxHost, AHostThatLacksAPropertyRefusesIt)
{
    HostOptions options;
    // The host treats this one property as unknown, so the plug-in's attempt to set it in its
    // descriptor does not take.
    options.unknown_properties = {kOfxImageEffectPropOpenCLRenderSupported};
    Host host(options);
    ASSERT_TRUE(host.open(TEST_GAIN_BUNDLE));
    Plugin* plugin = host.plugin(kGain);
    ASSERT_TRUE(plugin->describe());
    EXPECT_FALSE(plugin->descriptor()->props.has(kOfxImageEffectPropOpenCLRenderSupported));
    // Without the property the host does not count the plug-in as rendering on OpenCL.
    EXPECT_FALSE(plugin->supports_opencl());
    auto made = plugin->create_instance(kOfxImageEffectContextFilter, {2, 2});
    ASSERT_TRUE(made);
    Image src(2, 2, 0.5f), out(2, 2, 0.f);
    RenderRequest r;
    r.source = &src;
    r.output = &out;
    r.opencl = true;
    // Asking for the OpenCL path is refused as unsupported, without touching the output.
    auto done = (*made)->render(r);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code(), kOfxStatErrUnsupported);
    r.opencl = false;
    // The host-memory path still works: the gain defaults to 1, so 0.5 comes back as 0.5.
    EXPECT_TRUE((*made)->render(r));
    EXPECT_EQ(out.pixels[0], 0.5f);
}

TEST(OfxHost, ReportsBinariesItCannotLoad)
{
    namespace fs = std::filesystem;
    // The process id keeps concurrent test runs from sharing the folder.
    const fs::path dir = fs::temp_directory_path() / ("ofx-host-test-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Broken.ofx.bundle/Contents/Linux-x86-64");
    // A file that is not a shared library, where the loader expects the binary.
    std::ofstream(dir / "Broken.ofx.bundle/Contents/Linux-x86-64/Broken.ofx") << "not a shared library";
    fs::create_directories(dir / "Empty.ofx.bundle");

    // A missing path and a bundle without a binary both report that no binary was found; a bundle
    // whose binary is not loadable reports that it cannot load.
    struct Case {
        fs::path path;
        const char* text;
    } cases[] = {
        {dir / "Missing.ofx", "no plug-in binary"},
        {dir / "Empty.ofx.bundle", "no plug-in binary"},
        {dir / "Broken.ofx.bundle", "cannot load"},
    };
    for (const auto& c : cases) {
        Host host;
        auto r = host.open(c.path.string());
        ASSERT_FALSE(r) << c.path;
        EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
        // A failed open adds no plug-ins to the host.
        EXPECT_EQ(host.plugin_count(), 0);
    }
    fs::remove_all(dir);
}

TEST_F(GainHost, RendersOnHostMemory)
{
    // Gain 2 on every channel, with "All" channels and multiply as the defaults.
    ASSERT_TRUE(instance->set_value("gain", number(2)));
    const float mul[3] = {2, 2, 2}, add[3] = {0, 0, 0};
    expect_near(render(), expected(source, mul, add));

    // Only the render window is written.
    const Image part = render(0, false, {2, 1, 5, 3});
    const Image all = expected(source, mul, add);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(part.at(x, y)[0], inside ? all.at(x, y)[0] : -1.f) << x << "," << y;
        }
}

TEST_F(GainHost, RendersOnTheHostsOpenCLQueueLikeOnHostMemory)
{
    ASSERT_TRUE(instance->set_value("gain", number(0.5)));
    // Picking "Blue" by label makes the gain touch only blue, hence mul {1, 1, 0.5}.
    ASSERT_TRUE(instance->set_from_text("channels", "Blue"));
    const Image cpu = render(0, false);
    const Image gpu = render(0, true);
    const float mul[3] = {1, 1, 0.5f}, add[3] = {0, 0, 0};
    expect_near(cpu, expected(source, mul, add));
    // The OpenCL result may differ from the CPU one by a little more than float rounding, so the
    // tolerance is 1e-5.
    expect_near(gpu, cpu, 1e-5f);

    // Window {1, 0, 3, 2}: (1, 0) lies inside, (0, 0) left of x1, and (3, 2) on the excluded x2
    // and y2 edges.
    const Image part = render(0, true, {1, 0, 3, 2});
    EXPECT_NEAR(part.at(1, 0)[2], cpu.at(1, 0)[2], 1e-5f);
    EXPECT_EQ(part.at(0, 0)[2], -1.f);
    EXPECT_EQ(part.at(3, 2)[2], -1.f);
    // Any message the host posted during these renders counts as a failure.
    for (const auto& m : host.messages()) ADD_FAILURE() << m.type << ": " << m.text;
}

// A GPU host keeps its frames on the device: renders between the caller's device images give what
// the host-memory render gives, write only the window, and leave the output alone when they fail.
TEST_F(GainHost, RendersBetweenDeviceImagesTheCallerKeeps)
{
    // The host's own OpenCL runtime; device images made on it share its context and queue.
    auto runtime = host.opencl();
    ASSERT_TRUE(runtime) << runtime.error().message();
    auto device_source = DeviceImage::create(**runtime, source.width, source.height);
    auto device_output = DeviceImage::create(**runtime, source.width, source.height);
    ASSERT_TRUE(device_source && device_output);
    ASSERT_TRUE(device_source->write(source));
    const Image untouched(source.width, source.height, -1.f);
    // The output starts at -1 everywhere, so the window test below can see what was written.
    ASSERT_TRUE(device_output->write(untouched));
    // Renders straight between the two device images; no host images are set, and the whole image
    // is rendered unless a window is given.
    auto render_on_device = [&](OfxRectI window = {0, 0, 0, 0}) {
        RenderRequest r;
        r.device_source = &*device_source;
        r.device_output = &*device_output;
        r.opencl = true;
        r.window = window;
        return instance->render(r);
    };

    // Two renders with other settings on the same buffers: each gives its own result.
    for (double gain : {0.5, 3.0}) {
        SCOPED_TRACE(gain);
        ASSERT_TRUE(instance->set_value("gain", number(gain)));
        ASSERT_TRUE(device_output->write(untouched));
        auto done = render_on_device({1, 0, 3, 2});
        ASSERT_TRUE(done) << done.error().message();
        // The host-memory render with the same gain is the reference for the device pixels inside
        // the window.
        const Image cpu = render(0, false);
        const auto gpu = device_output->read();
        ASSERT_TRUE(gpu);
        for (int y = 0; y < source.height; ++y)
            for (int x = 0; x < source.width; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Inside the window {1, 0, 3, 2} means x of 1 or 2 and y of 0 or 1; everything
                    // else must still read -1.
                    const bool inside = x >= 1 && x < 3 && y < 2;
                    ASSERT_NEAR(gpu->at(x, y)[c], inside ? cpu.at(x, y)[c] : -1.f, 1e-5f) << x << "," << y;
                }
    }
    ASSERT_TRUE(render_on_device());
    const Image whole = *device_output->read();
    expect_near(whole, render(0, false), 1e-5f);
    // The source device image must come back bit for bit: the render reads it and never writes it.
    expect_near(*device_source->read(), source, 0.f);
    for (const auto& m : host.messages()) ADD_FAILURE() << m.type << ": " << m.text;

    // A render that cannot run leaves the output as it was.
    RenderRequest byte_output;
    byte_output.device_source = &*device_source;
    byte_output.device_output = &*device_output;
    byte_output.opencl = true;
    // An 8-bit output the float-only gain cannot write; the device output must not change.
    byte_output.output_depth = kOfxBitDepthByte;
    auto refused = instance->render(byte_output);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), kOfxStatErrUnsupported);
    expect_near(*device_output->read(), whole, 0.f);

    // Device images with host images, without the OpenCL path, or of another host's context are refused.
    Image host_output(source.width, source.height, -1.f);
    Host other;
    auto other_runtime = other.opencl();
    ASSERT_TRUE(other_runtime);
    auto foreign = DeviceImage::create(**other_runtime, source.width, source.height);
    ASSERT_TRUE(foreign);
    // Each case breaks one rule of device renders: a device source with a host output, device
    // images without asking for OpenCL, or an output from another host's context; all three give
    // kOfxStatErrValue.
    struct Case {
        const char* what;
        const DeviceImage* device_source;
        DeviceImage* device_output;
        Image* output;
        bool opencl;
    } cases[] = {
        {"a host output", &*device_source, nullptr, &host_output, true},
        {"no OpenCL path", &*device_source, &*device_output, nullptr, false},
        {"another context", &*device_source, &*foreign, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderRequest r;
        r.device_source = c.device_source;
        r.device_output = c.device_output;
        r.output = c.output;
        r.opencl = c.opencl;
        auto done = instance->render(r);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code(), kOfxStatErrValue);
    }
    // None of the refused renders wrote either output.
    expect_near(*device_output->read(), whole, 0.f);
    for (float v : host_output.pixels) ASSERT_EQ(v, -1.f);

    // Failures on the host's queue name its device and platform, so that a user knows which to leave out.
    const std::string named = " (" + device_naming((*runtime)->device()) + ")";
    RenderRequest other_context;
    other_context.device_source = &*device_source;
    other_context.device_output = &*foreign;
    other_context.opencl = true;
    auto refused_context = instance->render(other_context);
    ASSERT_FALSE(refused_context);
    EXPECT_EQ(refused_context.error().message(), "a device image was not made on this host's OpenCL context" + named);
    // A window one pixel wider than the image fails inside the render action, and the message
    // starts with that action and ends with the device naming.
    auto beyond = render_on_device({0, 0, source.width + 1, source.height});
    ASSERT_FALSE(beyond);
    EXPECT_TRUE(beyond.error().message().starts_with(kOfxImageEffectActionRender)) << beyond.error().message();
    EXPECT_TRUE(beyond.error().message().ends_with(named)) << beyond.error().message();
}

// A device whose buffer reads and writes fail: a device image's failures name it and its platform.
// The driver loader reads its vendor folder once per process, so the stub driver's device is asked
// for in a fresh one.
TEST(OfxHost, DeviceImageTransfersThatFailNameTheDevice)
{
    // The threadsafe style re-runs the test binary for the child, so the child starts with no
    // threads and no loader state of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A vendor folder pointing the loader at the stub driver.
    const std::string vendors =
        celluvia::test::opencl_vendor_folder(std::string(TEST_WORK_DIR) + "/transfer-vendors", {.stub = true});
    // Runs only in the child: the environment is set before the first Host, so the loader reads
    // this vendor folder and the stub sees the fault setting.
    auto failures = [&] {
        setenv("OCL_ICD_VENDORS", vendors.c_str(), 1);
        setenv("CELLUVIA_STUB_ICD_FAULT", "transfer", 1);
        setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
        Host host;
        auto runtime = host.opencl();
        if (!runtime) {
            std::fprintf(stderr, "%s\n", runtime.error().message().c_str());
            return 1;
        }
        auto image = DeviceImage::create(**runtime, 4, 2);
        if (!image) {
            std::fprintf(stderr, "%s\n", image.error().message().c_str());
            return 1;
        }
        const std::string device = " (device \"Stub GPU\", platform \"Stub platform\")";
        const auto written = image->write(Image(4, 2));
        const auto read = image->read();
        // Each pair is what happened against what was wanted; a success reads "written" or "read"
        // and so never matches a wanted error.
        const std::pair<std::string, std::string> texts[] = {
            {written ? "written" : written.error().message(), "writing a device image failed: -5" + device},
            {read ? "read" : read.error().message(), "reading a device image failed: -5" + device},
        };
        int failed = 0;
        for (const auto& [got, wanted] : texts)
            if (got != wanted) std::fprintf(stderr, "got \"%s\", not \"%s\"\n", got.c_str(), wanted.c_str()), ++failed;
        // The count of mismatches becomes the child's exit code, and zero passes.
        return failed;
    };
    EXPECT_EXIT(std::exit(failures()), testing::ExitedWithCode(0), "");
}

// Threads that each start their instance's first GPU render of a fresh host at once get one OpenCL
// runtime between them: none renders on a queue another thread's runtime replaced, and none is told
// there is no device. Only the first renders of a host race, so each round takes a fresh one.
TEST(OfxHost, FirstGpuRendersFromSeveralThreadsAtOnceShareOneRuntime)
{
    // Set in this process, before any host exists, for every round.
    setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
    constexpr int threads = 4;
    constexpr int rounds = 20;
    const Image source = test_image();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Only a host's first GPU renders race to make its runtime, so each round needs a new
        // host.
        Host host;
        ASSERT_TRUE(host.open(TEST_GAIN_BUNDLE));
        Plugin* plugin = host.plugin(kGain);
        ASSERT_NE(plugin, nullptr);
        std::vector<std::unique_ptr<Instance>> instances;
        for (int t = 0; t < threads; ++t) {
            auto made = plugin->create_instance(kOfxImageEffectContextFilter, {8, 4});
            ASSERT_TRUE(made) << made.error().message();
            // Each thread's instance has its own gain, 0.5, 1, 1.5 and 2, so a thread whose render
            // used another's settings gives the wrong pixels.
            ASSERT_TRUE((*made)->set_value("gain", number(0.5 * (t + 1))));
            instances.push_back(std::move(*made));
        }
        std::vector<Image> outputs(threads, Image(source.width, source.height, -1.f));
        std::vector<std::string> errors(threads);
        // No thread renders until all four have arrived, so their first renders start together.
        std::latch start(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // The request is built before the latch, so only the render itself overlaps
                // between threads.
                RenderRequest r;
                r.source = &source;
                r.output = &outputs[size_t(t)];
                r.opencl = true;
                start.arrive_and_wait();
                // The error text is kept per thread and checked after the join, on the main
                // thread.
                if (auto done = instances[size_t(t)]->render(r); !done) errors[size_t(t)] = done.error().message();
            });
        for (auto& w : workers) w.join();
        for (int t = 0; t < threads; ++t) {
            SCOPED_TRACE("thread " + std::to_string(t));
            EXPECT_EQ(errors[size_t(t)], "");
            const float g = 0.5f * float(t + 1), mul[3] = {g, g, g}, add[3] = {0, 0, 0};
            expect_near(outputs[size_t(t)], expected(source, mul, add), 1e-5f);
        }
        for (const auto& m : host.messages()) ADD_FAILURE() << m.type << ": " << m.text;
        // Once a round has failed, the remaining rounds would only repeat the same failures.
        if (HasFailure()) return;
    }
}

// Hosts of their own in several threads make their first runtimes at once: each finds the device.
// The driver's first device query is what races, so each round runs in a fresh process.
TEST(OfxHost, HostsInSeveralThreadsMakeTheirFirstRuntimesAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("CELLUVIA_DEVICE_KINDS", "6", 1);
    auto failures = [] {
        // Four independent hosts, one per thread, each making its first runtime.
        std::array<Host, 4> hosts;
        std::latch start(hosts.size());
        std::atomic<int> failed{0};
        std::vector<std::thread> workers;
        for (Host& host : hosts)
            workers.emplace_back([&] {
                start.arrive_and_wait();
                // Each thread asks its own host; a failure is printed for the parent to show and
                // counted.
                if (auto runtime = host.opencl(); !runtime) {
                    std::fprintf(stderr, "%s\n", runtime.error().message().c_str());
                    ++failed;
                }
            });
        for (auto& w : workers) w.join();
        return failed.load();
    };
    // Each round is a fresh process, since the driver's first device query happens once per
    // process.
    for (int round = 0; round < 3; ++round)
        EXPECT_EXIT(std::exit(failures()), testing::ExitedWithCode(0), "") << "round " << round;
}

// Eight threads load and describe the gain at once and make an instance of it, each in a host of
// its own or all on one host's plug-in. The gain fails a load or describe action that begins while
// another runs, and holds each a while, so that threads started together would meet in them; a
// crash or a message fails too. Gives the count of faults, printed, for a fresh process's exit code.
int faults_of_threads_loading_at_once(int hosts)
{
    // The gain holds each load and describe for 20 ms so that threads started together overlap
    // inside them.
    setenv("CELLUVIA_TEST_GAIN_HOLD_MS", "20", 1);
    constexpr int threads = 8;
    // One host shared by all threads, or one host per thread, as the caller asks.
    std::vector<std::unique_ptr<Host>> made(static_cast<size_t>(hosts));
    for (auto& host : made) {
        host = std::make_unique<Host>();
        // 100 lies above the cap on faults below, so a failed open is told apart from counted
        // faults.
        if (!host->open(TEST_GAIN_BUNDLE)) return 100;
    }
    std::atomic<int> faults{0};
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // With eight hosts every thread has a host of its own; with one host all share a
            // single Plugin.
            Plugin* plugin = made[size_t(t % hosts)]->plugin(kGain);
            // Odd threads work in the general context and even ones in the filter context, so both
            // context describes race.
            const char* context = t % 2 ? kOfxImageEffectContextGeneral : kOfxImageEffectContextFilter;
            auto fault = [&](const celluvia::Error& e) {
                std::fprintf(stderr, "thread %d: %s\n", t, e.message().c_str());
                ++faults;
            };
            start.arrive_and_wait();
            // Each step runs only if the one before succeeded; the first failure is reported and
            // ends the thread.
            if (auto r = plugin->load(); !r) return fault(r.error());
            if (auto r = plugin->describe(); !r) return fault(r.error());
            if (auto r = plugin->describe_in_context(context); !r) return fault(r.error());
            if (auto r = plugin->create_instance(context, {8, 4}); !r) return fault(r.error());
        });
    for (auto& w : workers) w.join();
    // Every message any host posted, such as one from a failed action, counts as a fault too.
    for (const auto& host : made)
        for (const auto& m : host->messages())
            std::fprintf(stderr, "%s: %s\n", m.type.c_str(), m.text.c_str()), ++faults;
    // Capped at 99, well within the range of an exit code and below the 100 of a failed open.
    return std::min(faults.load(), 99);
}

TEST(OfxHost, HostsInSeveralThreadsLoadAndDescribeAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 3; ++round)
        EXPECT_EXIT(std::exit(faults_of_threads_loading_at_once(8)), testing::ExitedWithCode(0), "")
            << "round " << round;
}

TEST(OfxHost, SeveralThreadsLoadAndDescribeOnePluginAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 3; ++round)
        EXPECT_EXIT(std::exit(faults_of_threads_loading_at_once(1)), testing::ExitedWithCode(0), "")
            << "round " << round;
}

// The actions the once plug-in has had so far, asked through a Plugin of its binary.
struct OnceActions {
    // Counts kept by the once plug-in's binary, which persist across hosts and tests, so tests
    // compare differences from a snapshot.
    int loads = 0, unloads = 0, describes = 0, context_describes = 0;
    // The defaulted comparison and the stream operator let EXPECT_EQ compare and print these.
    bool operator==(const OnceActions&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const OnceActions& a)
    {
        return os << "loads " << a.loads << ", unloads " << a.unloads << ", describes " << a.describes
                  << ", describes in context " << a.context_describes;
    }
};

OnceActions once_actions(Plugin& plugin)
{
    // Prefilled with -1, so a count the call did not write shows as -1.
    std::array<int, 4> counts{-1, -1, -1, -1};
    // The custom action gets the array through the handle argument and writes loads, unloads,
    // describes and context describes in that order; its status is not checked.
    plugin.call("com.celluvia.test.once.counts", counts.data(), nullptr, nullptr);
    return {counts[0], counts[1], counts[2], counts[3]};
}

OnceActions actions_since(const OnceActions& before, Plugin& plugin)
{
    // Subtracting the snapshot leaves only the actions sent since it was taken.
    const auto now = once_actions(plugin);
    return {now.loads - before.loads, now.unloads - before.unloads, now.describes - before.describes,
            now.context_describes - before.context_describes};
}

// Hosts that load one plug-in binary share its one load: setHost and load go with the first, unload
// after the last has let it go, and the plug-in reads the host it was given though that host is gone.
TEST(OfxHost, HostsHoldingOnePluginShareOneLoadUntilTheLastLetsItGo)
{
    // Both hosts get the same name, so they describe themselves alike and may share the binary's
    // one load.
    auto open = [] {
        HostOptions options;
        options.name = "shared host";
        auto host = std::make_unique<Host>(options);
        // EXPECT rather than ASSERT because this lambda returns a value.
        EXPECT_TRUE(host->open(TEST_ONCE_BUNDLE));
        return host;
    };
    auto first = open();
    auto second = open();
    Plugin& kept = *second->plugin(kOnce);
    const auto before = once_actions(kept);
    ASSERT_TRUE(first->plugin(kOnce)->load());
    // The second load shares the first, so the plug-in counts a single load.
    ASSERT_TRUE(kept.load());
    EXPECT_EQ(actions_since(before, kept), (OnceActions{1, 0, 0, 0}));
    // Dropping the first host while the second still holds the plug-in must not unload it.
    first.reset();
    EXPECT_EQ(actions_since(before, kept), (OnceActions{1, 0, 0, 0})) << "the first host unloaded it on going";
    ASSERT_TRUE(kept.describe());
    // The label is the host's name, read from the host the plug-in was given at its first load,
    // though that host is gone.
    EXPECT_EQ(kept.descriptor()->props.get_string(kOfxPropLabel), "shared host");
    ASSERT_TRUE(kept.unload());
    // One load, one unload, one describe; no context describe was asked for.
    EXPECT_EQ(actions_since(before, kept), (OnceActions{1, 1, 1, 0}));
}

Image rendered(Instance& instance)
{
    // A 4 x 2 test image through the shared host-memory render helper.
    return celluvia::ofxhost::test::render_on_host_memory(instance, test_image(4, 2));
}

// Two hosts alive together, as an embedding program holds them: alike ones share the once plug-in's
// one load and its descriptors; one that describes itself otherwise is refused while the other holds
// it, naming what differs, and the other renders on; once the other has gone it loads the plug-in with
// its own description.
TEST(OfxHost, TwoHostsAliveTogetherShareAPluginOnlyWhenTheyDescribeThemselvesAlike)
{
    // Default options are named strings; plain turns string choices off, and each other one
    // differs from the default in one respect.
    HostOptions strings, plain, named, overlays, lacking;
    plain.string_choices = false;
    named.name = "another host";
    overlays.overlay_handles = true;
    lacking.unknown_properties = {kOfxImageEffectPropOpenCLRenderSupported};
    const struct {
        const char* name;
        HostOptions first, second;
        bool first_goes;       // before the second sets the plug-in up
        const char* differs;   // the property the second is refused for; null: it is set up
        const char* look;      // the type of the second's parameter, when it is set up
        // One load, unload, describe and context describe per time the binary was set up: once
        // when both hosts share it or the second is refused, twice when the first was gone and the
        // second set it up anew.
        OnceActions actions;   // once both have gone
    } rows[] = {
        {"alike", strings, strings, false, nullptr, kOfxParamTypeStrChoice, {1, 1, 1, 1}},
        {"string choices, then none", strings, plain, false, kOfxParamHostPropSupportsStrChoice, nullptr, {1, 1, 1, 1}},
        {"no string choices, then some", plain, strings, false, kOfxParamHostPropSupportsStrChoice, nullptr,
         {1, 1, 1, 1}},
        {"another name", strings, named, false, kOfxPropName, nullptr, {1, 1, 1, 1}},
        {"overlay handles", strings, overlays, false, kOfxParamPropHasHostOverlayHandle, nullptr, {1, 1, 1, 1}},
        {"a property it lacks", strings, lacking, false, kOfxImageEffectPropOpenCLRenderSupported, nullptr,
         {1, 1, 1, 1}},
        {"a property the first lacks", lacking, strings, false, kOfxImageEffectPropOpenCLRenderSupported, nullptr,
         {1, 1, 1, 1}},
        {"no string choices, gone before some", plain, strings, true, nullptr, kOfxParamTypeStrChoice, {2, 2, 2, 2}},
        {"string choices, gone before none", strings, plain, true, nullptr, kOfxParamTypeChoice, {2, 2, 2, 2}},
    };
    // The once plug-in fills every channel with 0.25, whatever its source.
    const Image filled(4, 2, 0.25f); // the once plug-in's render
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first host lives in a unique_ptr so that a row can drop it before the second sets
        // up.
        auto first = std::make_unique<Host>(row.first);
        Host second(row.second);
        ASSERT_TRUE(first->open(TEST_ONCE_BUNDLE));
        ASSERT_TRUE(second.open(TEST_ONCE_BUNDLE));
        Plugin& kept = *second.plugin(kOnce);
        const auto before = once_actions(kept);

        // The first instance makes the first host load the binary and describe it, also in the
        // filter context.
        auto made = first->plugin(kOnce)->create_instance(kOfxImageEffectContextFilter, {4, 2});
        ASSERT_TRUE(made) << made.error().message();
        std::unique_ptr<Instance> first_instance = std::move(*made);
        // The look parameter is a string choice only for a host that supports string choices.
        EXPECT_EQ(first_instance->param("look")->type(),
                  row.first.string_choices ? kOfxParamTypeStrChoice : kOfxParamTypeChoice);
        if (row.first_goes) {
            // The instance goes before the host that made it.
            first_instance.reset();
            first.reset();
        }
        auto second_made = kept.create_instance(kOfxImageEffectContextFilter, {4, 2});
        if (row.differs) {
            ASSERT_FALSE(second_made);
            // The refusal names the first property in which the two host descriptions differ.
            EXPECT_EQ(second_made.error().message(),
                      std::string("plug-in com.celluvia.test.once is loaded by another host whose description differs "
                                  "from this host's in ") +
                          row.differs + "; that host must unload it first");
            // The refused host keeps no descriptor of its own.
            EXPECT_EQ(kept.descriptor(), nullptr);
            EXPECT_EQ(rendered(*first_instance).pixels, filled.pixels) << "the first host renders on";
            // The refused attempt sent nothing: the one load, describe and context describe are
            // the first host's.
            EXPECT_EQ(actions_since(before, kept), (OnceActions{1, 0, 1, 1}));
        } else {
            ASSERT_TRUE(second_made) << second_made.error().message();
            EXPECT_EQ((*second_made)->param("look")->type(), row.look);
            EXPECT_EQ(rendered(**second_made).pixels, filled.pixels);
            if (first) {
                // While both hosts live, they share the very same descriptor objects, so pointers
                // compare equal.
                EXPECT_EQ(kept.descriptor(), first->plugin(kOnce)->descriptor()) << "one describe for both";
                EXPECT_EQ(kept.context_descriptor(kOfxImageEffectContextFilter),
                          first->plugin(kOnce)->context_descriptor(kOfxImageEffectContextFilter));
                EXPECT_EQ(rendered(*first_instance).pixels, filled.pixels);
            }
            // The second instance must go before unload.
            second_made->reset();
        }
        for (const auto& m : second.messages()) ADD_FAILURE() << m.type << ": " << m.text;
        // The first instance goes before its host, and both before the second host's unload, so
        // the binary can finally unload.
        first_instance.reset();
        first.reset();
        ASSERT_TRUE(kept.unload());
        EXPECT_EQ(actions_since(before, kept), row.actions);
    }
}

// Threads reading the descriptor and the contexts it lists beside another thread's first describe of
// the once plug-in, sent by describe or by describe in context, find none or the finished one: it is
// published once describe is done with it.
TEST(OfxHost, TheDescriptorIsReadBesideItsFirstDescribeOnlyOnceFinished)
{
    using Step = celluvia::expected<void> (*)(Plugin&);
    const struct {
        const char* name;
        Step describe;
    } cases[] = {
        {"describe", [](Plugin& p) { return p.describe(); }},
        {"describe in context", [](Plugin& p) { return p.describe_in_context(kOfxImageEffectContextFilter); }},
    };
    const std::vector<std::string> contexts{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral};
    constexpr int readers = 4;
    for (const auto& c : cases)
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            HostOptions options;
            // The label is the host's name, and a long name makes the describe take long enough
            // for readers to catch it midway.
            options.name = "a host with a long name, so that its copy takes a while";
            Host host(options);
            ASSERT_TRUE(host.open(TEST_ONCE_BUNDLE));
            Plugin& plugin = *host.plugin(kOnce);
            ASSERT_TRUE(plugin.load());
            std::atomic<bool> described{false};
            std::vector<std::string> errors(readers);
            // The main thread counts as the fifth participant, so readers start just as describe
            // does.
            std::latch start(readers + 1);
            std::vector<std::thread> workers;
            for (int t = 0; t < readers; ++t)
                workers.emplace_back([&, t] {
                    start.arrive_and_wait();
                    // A reader polls until it has seen a bad state or describe has returned; each
                    // state it may see is either nothing yet or the finished result.
                    while (errors[size_t(t)].empty() && !described) {
                        const auto listed = plugin.supported_contexts();
                        // An empty list means not yet published; a list other than filter and
                        // general means one caught half-built.
                        if (!listed.empty() && listed != contexts) errors[size_t(t)] = "a context list not finished";
                        const Effect* d = plugin.descriptor();
                        // A descriptor seen before its label matches the host's name is one
                        // published too early.
                        if (d && d->props.get_string(kOfxPropLabel) != options.name)
                            errors[size_t(t)] = "the label \"" + d->props.get_string(kOfxPropLabel) + "\"";
                    }
                });
            start.arrive_and_wait();
            const auto done = c.describe(plugin);
            // Set only after describe returns; the readers' loop condition reads it.
            described = true;
            // The error strings are written by the readers and read only after joining them.
            for (auto& w : workers) w.join();
            ASSERT_TRUE(done) << done.error().message();
            for (int t = 0; t < readers; ++t) EXPECT_EQ(errors[size_t(t)], "") << "reader " << t;
            EXPECT_EQ(plugin.supported_contexts(), contexts);
            ASSERT_TRUE(plugin.unload());
        }
}

// Whether a thread of this process waits on the futex word at `word`: /proc gives a blocked thread's
// system call and its arguments (202 is futex on x86-64, its first argument the word).
bool waits_on(pid_t tid, const void* word)
{
    // The syscall file of a thread gives the number of the call it is blocked in and its arguments
    // in hex.
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    unsigned long long address = 0;
    // Any content that does not parse as those two numbers leaves the stream failed, and the
    // thread counts as not waiting; a tid not yet set names no task and fails the same way.
    f >> call >> std::hex >> address;
    return f && call == 202 && address == reinterpret_cast<uintptr_t>(word);
}

// A meeting point in front of the set-up lock: a thread about to send a set-up action waits there
// until each of the step's threads has either come there too or waits on the lock. With the step
// under the lock only its holder gets there; without, every thread that found the action still to
// send does, and they meet inside the step every time, however loaded the machine.
struct SetupMeeting {
    // Eight threads meet, and each one's tid is kept so the others can be checked for waiting on
    // the lock.
    static constexpr int threads = 8;
    // Zero until a worker stores its tid, which every worker does before the latch.
    std::array<std::atomic<pid_t>, threads> tids{};
    std::atomic<int> arrived{0};
    std::atomic<bool> missed{false};

    // meet is installed as a plain function pointer with no context argument, so the meeting it
    // works on is reached through this static.
    static SetupMeeting*& current()
    {
        static SetupMeeting* meeting = nullptr;
        return meeting;
    }
    static void meet(const char*)
    {
        SetupMeeting& m = *current();
        // The calling thread counts itself as arrived; it sleeps rather than waiting on the lock,
        // so it is never also counted as waiting.
        ++m.arrived;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The meeting holds only after three polls in a row, 1 ms apart, find arrived plus waiting
        // at eight or more: e.g. one holder arrived and seven threads blocked on the lock make 1 +
        // 7 = 8.
        for (int settled = 0; settled < 3; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            const auto waiting = std::count_if(m.tids.begin(), m.tids.end(),
                                               [](const auto& tid) { return waits_on(tid, &setup_mutex()); });
            settled = m.arrived + waiting >= threads ? settled + 1 : 0;
            // After 30 s the thread gives up and marks the meeting missed, so a lost meeting fails
            // the test instead of hanging it.
            if (std::chrono::steady_clock::now() > deadline) {
                m.missed = true;
                return;
            }
        }
    }
};

// Threads that load, describe or describe in a context one plug-in at once: it gets each action once,
// and unload after them. The once plug-in fails an action sent again.
TEST(OfxHost, ThreadsSettingOnePluginUpAtOnceSendEachActionOnce)
{
    using Step = celluvia::expected<void> (*)(Plugin&);
    const struct {
        const char* name;
        // before sends the actions that must precede the step, so the step's own action is the
        // only one raced.
        Step before, step;
        // Counts since the snapshot after unload: e.g. the describe row loads once, describes once
        // and unloads once.
        OnceActions actions;
    } cases[] = {
        {"load", nullptr, [](Plugin& p) { return p.load(); }, {1, 1, 0, 0}},
        {"describe", [](Plugin& p) { return p.load(); }, [](Plugin& p) { return p.describe(); }, {1, 1, 1, 0}},
        {"describe in context", [](Plugin& p) { return p.describe(); },
         [](Plugin& p) { return p.describe_in_context(kOfxImageEffectContextFilter); }, {1, 1, 1, 1}},
    };
    constexpr int threads = SetupMeeting::threads;
    for (const auto& c : cases)
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            Host host;
            ASSERT_TRUE(host.open(TEST_ONCE_BUNDLE));
            Plugin& plugin = *host.plugin(kOnce);
            // Taken before the preceding actions, so they count in the expected numbers.
            const auto before = once_actions(plugin);
            if (c.before) {
                ASSERT_TRUE(c.before(plugin));
            }
            SetupMeeting meeting;
            // The meeting is set before the hook is installed, so meet never finds it unset.
            SetupMeeting::current() = &meeting;
            setup_action_hook() = &SetupMeeting::meet;
            std::vector<std::string> errors(threads);
            std::latch start(threads);
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([&, t] {
                    // Stored before the latch, so by the time any thread reaches meet every tid is
                    // in place.
                    meeting.tids[size_t(t)] = gettid();
                    start.arrive_and_wait();
                    if (auto done = c.step(plugin); !done) errors[size_t(t)] = done.error().message();
                });
            for (auto& w : workers) w.join();
            // Cleared once every thread has joined, so later rounds and tests send their actions
            // without meeting.
            setup_action_hook() = nullptr;
            EXPECT_FALSE(meeting.missed) << "the threads never met in front of the set-up lock";
            for (int t = 0; t < threads; ++t) EXPECT_EQ(errors[size_t(t)], "") << "thread " << t;
            ASSERT_TRUE(plugin.unload());
            // Each action the step sends arrives once however many threads asked for it, and
            // unload once after them.
            EXPECT_EQ(actions_since(before, plugin), c.actions);
        }
}

// Describe in context is one step under the set-up lock, from its describe to the context descriptor
// it keeps: whoever takes the lock meanwhile finds the plug-in described in the context with the
// host keeping that descriptor, or neither. A thread takes the lock whenever it can and looks.
TEST(OfxHost, DescribeInContextIsOneStepUnderTheSetUpLock)
{
    // Twenty rounds, each on a fresh host, to give the looker many chances to catch a half-done
    // step.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Host host;
        ASSERT_TRUE(host.open(TEST_ONCE_BUNDLE));
        Plugin& plugin = *host.plugin(kOnce);
        // Loaded but not described, so describe in context below must send describe first and then
        // describe in context.
        ASSERT_TRUE(plugin.load());
        const auto before = once_actions(plugin);
        std::atomic<bool> done{false};
        std::set<std::string> seen;
        std::thread looker([&] {
            while (!done) {
                // try_to_lock never blocks: the looker takes the lock only while no one holds it,
                // and so sees only states between held sections.
                std::unique_lock lock(setup_mutex(), std::try_to_lock);
                if (!lock) continue;
                const auto sent = actions_since(before, plugin);
                const bool kept = plugin.context_descriptor(kOfxImageEffectContextFilter) != nullptr;
                seen.insert("describes " + std::to_string(sent.describes) + ", in context " +
                            std::to_string(sent.context_describes) + (kept ? ", kept" : ", none kept"));
                lock.unlock();
                std::this_thread::yield();
            }
        });
        const auto described = plugin.describe_in_context(kOfxImageEffectContextFilter);
        done = true;
        looker.join();
        ASSERT_TRUE(described) << described.error().message();
        for (const auto& state : seen)
            EXPECT_TRUE(state == "describes 0, in context 0, none kept" || state == "describes 1, in context 1, kept")
                << state;
        ASSERT_TRUE(plugin.unload());
    }
}

// Set-up actions that an embedding program sends straight through Plugin::call from several threads
// run one at a time as well: the gain fails one that begins while another runs.
TEST(OfxHost, SetUpActionsSentThroughCallFromSeveralThreadsRunOneAtATime)
{
    // A 5 ms hold makes the eight threads' actions overlap inside the plug-in if the host lets
    // them.
    setenv("CELLUVIA_TEST_GAIN_HOLD_MS", "5", 1);
    Host host;
    ASSERT_TRUE(host.open(TEST_GAIN_BUNDLE));
    Plugin& plugin = *host.plugin(kGain);
    // Describe first, so there are descriptor properties to copy into the test's own effects.
    ASSERT_TRUE(plugin.describe());
    constexpr int threads = 8;
    // Two effects per thread, one for its describe and one for its describe in context, each
    // starting from the real descriptor's properties.
    std::vector<std::unique_ptr<Effect>> effects; // descriptors as describe and describe in context get them
    for (int i = 0; i < 2 * threads; ++i) {
        effects.push_back(std::make_unique<Effect>(&host));
        effects.back()->props = plugin.descriptor()->props;
    }
    PropertySet in;
    // Describe in context takes the context in its in-arguments.
    in.define_string(kOfxImageEffectPropContext, kOfxImageEffectContextFilter);
    std::vector<std::string> errors(threads);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const struct {
                const char* action;
                Effect* effect;
                PropertySet* in;
            } sent[] = {{kOfxActionLoad, nullptr, nullptr},
                        {kOfxActionDescribe, effects[size_t(2 * t)].get(), nullptr},
                        {kOfxImageEffectActionDescribeInContext, effects[size_t(2 * t + 1)].get(), &in},
                        {kOfxActionUnload, nullptr, nullptr}};
            start.arrive_and_wait();
            for (const auto& a : sent) {
                // Load and unload are sent without a handle.
                const void* handle = a.effect ? a.effect->handle() : nullptr;
                // Every non-OK status is appended with its action, so one thread's text lists each
                // action that failed.
                if (const OfxStatus s = plugin.call(a.action, handle, a.in, nullptr); s != kOfxStatOK)
                    errors[size_t(t)] += std::string(a.action) + ": " + status_text(s) + " ";
            }
        });
    for (auto& w : workers) w.join();
    // Cleared so that later tests in this process do not get the hold.
    unsetenv("CELLUVIA_TEST_GAIN_HOLD_MS");
    for (int t = 0; t < threads; ++t) EXPECT_EQ(errors[size_t(t)], "") << "thread " << t;
    for (const auto& m : host.messages()) ADD_FAILURE() << m.type << ": " << m.text;
}

TEST_F(GainHost, OffersTheOpenCLRenderOnlyWithBuffersAsItHandsOut)
{
    // The host's own property set, reached through the handle it gives plug-ins.
    const PropertySet* host_props = PropertySet::from(host.ofx_host()->host);
    EXPECT_EQ(host_props->get_string(kOfxImageEffectPropOpenCLRenderSupported), "true");
    // The host hands out OpenCL buffers, never OpenCL images, so it offers only the buffer render.
    EXPECT_EQ(host_props->get_string(kOfxImageEffectPropOpenCLSupported), "false"); // no OpenCL images

    EXPECT_TRUE(plugin->supports_opencl());
    auto& d = plugin->descriptor()->props;
    // The descriptor's properties are overwritten to claim OpenCL images only, which this host
    // cannot hand over.
    d.define_string(kOfxImageEffectPropOpenCLRenderSupported, "false");
    d.define_string(kOfxImageEffectPropOpenCLSupported, "true");
    EXPECT_FALSE(plugin->supports_opencl()) << "a plug-in that takes only OpenCL images would get buffers";
}

TEST_F(GainHost, ChoicesStringChoicesAndBooleansShapeTheRender)
{
    struct Case {
        const char* channels;
        const char* mode;
        const char* enabled;
        float mul[3];
        float add[3];
    } cases[] = {
        {"All", "multiply", "true", {3, 3, 3}, {0, 0, 0}},
        {"Red", "multiply", "true", {3, 1, 1}, {0, 0, 0}},
        {"2", "Add", "true", {1, 1, 1}, {0, 3, 0}}, // a choice by index, a string choice by label
        {"All", "add", "true", {1, 1, 1}, {3, 3, 3}},
        {"All", "1", "true", {1, 1, 1}, {3, 3, 3}}, // a string choice by index: "add"
        {"All", "0", "true", {3, 3, 3}, {0, 0, 0}},
        {"All", "multiply", "false", {1, 1, 1}, {0, 0, 0}},
    };
    ASSERT_TRUE(instance->set_value("gain", number(3)));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channels) + " " + c.mode + " " + c.enabled);
        ASSERT_TRUE(instance->set_from_text("channels", c.channels));
        ASSERT_TRUE(instance->set_from_text("mode", c.mode));
        ASSERT_TRUE(instance->set_from_text("enabled", c.enabled));
        expect_near(render(), expected(source, c.mul, c.add));
    }
    // An unknown label, and index 4 past the four options 0 to 3.
    EXPECT_FALSE(instance->set_from_text("channels", "Purple"));
    EXPECT_FALSE(instance->set_from_text("channels", "4"));
    // An unknown value, index 2 past the two options, a negative index, a non-whole index and
    // empty text.
    for (const char* beyond : {"divide", "2", "-1", "0.5", ""})
        EXPECT_FALSE(instance->set_from_text("mode", beyond)) << beyond;
    // Text that is not a number, and a parameter the plug-in does not have.
    EXPECT_FALSE(instance->set_from_text("gain", "lots"));
    EXPECT_FALSE(instance->set_from_text("nothing", "1"));
}

TEST_F(GainHost, KeyframesInterpolateDoublesAndStepTheRest)
{
    // Gain keyed 1 at time 0 and 3 at time 10; channels keyed 0 and 2 at the same times.
    ASSERT_TRUE(instance->set_key("gain", 0, number(1)));
    ASSERT_TRUE(instance->set_key("gain", 10, number(3)));
    ASSERT_TRUE(instance->set_key("channels", 0, number(0)));
    ASSERT_TRUE(instance->set_key("channels", 10, number(2)));

    struct Case {
        double time;
        double gain;
        double channels;
    } cases[] = {{-5, 1, 0}, {0, 1, 0}, {2.5, 1.5, 0}, {5, 2, 0}, {9.99, 2.998, 0}, {10, 3, 2}, {20, 3, 2}};
    for (const auto& c : cases) {
        EXPECT_NEAR(gain_at(c.time), c.gain, 1e-9) << c.time;
        EXPECT_EQ(instance->value("channels", c.time)->numbers.at(0), c.channels) << c.time;
    }
    // The plug-in reads the keyed values at the render time: at 5, gain 2 on every channel.
    const float mul[3] = {2, 2, 2}, add[3] = {0, 0, 0};
    // At time 5 gain is 2 and channels is still 0, "All".
    expect_near(render(5), expected(source, mul, add), 1e-5f);
    EXPECT_EQ(instance->param("gain")->props().get_int(kOfxParamPropIsAnimating), 1);

    // Deleting every key keeps the value of the current time.
    instance->set_time(5);
    ASSERT_TRUE(instance->changed("clearKeys"));
    EXPECT_TRUE(instance->param("gain")->keys().empty());
    // With no keys the value no longer depends on time, so time 100 also reads 2.
    EXPECT_NEAR(gain_at(100), 2.0, 1e-9);
    EXPECT_EQ(instance->param("gain")->props().get_int(kOfxParamPropIsAnimating), 0);
}

TEST_F(GainHost, UserEditsReachThePluginAndItsOwnSetsComeBackAsPluginEdits)
{
    // A gain above 4 makes the plug-in post a warning on the gain and set its note in response.
    ASSERT_TRUE(instance->set_value("gain", number(5)));
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageWarning);
    EXPECT_EQ(messages[0].id, "gain");
    EXPECT_EQ(messages[0].text, "Gain above 4 clips the highlights");
    EXPECT_EQ(instance->value("note", 0)->text, "gain raised");
    EXPECT_EQ(instance->plugin_changes(), std::vector<std::string>{"note"});
    // The user's edit comes first, then the plug-in's own set of the note.
    EXPECT_EQ(instance->changed_reasons(),
              (std::vector<std::string>{"gain:OfxChangeUserEdited", "note:OfxChangePluginEdited"}));

    // Values are held inside the range the plug-in gave.
    ASSERT_TRUE(instance->set_value("gain", number(20)));
    EXPECT_EQ(gain_at(0), 8.0);
    ASSERT_TRUE(instance->set_value("gain", number(-1)));
    EXPECT_EQ(gain_at(0), 0.0);
}

TEST_F(GainHost, MessagesKeepTheirTextAndEditBlocksAreRecorded)
{
    // Printf directives in the note: they must come back as literal text, which would not happen
    // if the text were used as a format.
    const std::string tricky = "100% sure: %s %d %n";
    ASSERT_TRUE(instance->set_value("note", text(tricky)));
    // The announce button posts the note as a message and wraps its own set of the note in a begin
    // and end edit block named "announce".
    ASSERT_TRUE(instance->changed("announce"));
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageMessage);
    EXPECT_EQ(messages[0].text, tricky);
    ASSERT_EQ(instance->edit_blocks().size(), 2u);
    EXPECT_TRUE(instance->edit_blocks()[0].begin);
    EXPECT_EQ(instance->edit_blocks()[0].name, "announce");
    EXPECT_FALSE(instance->edit_blocks()[1].begin);
    EXPECT_EQ(instance->edit_blocks()[1].name, "announce");
    EXPECT_EQ(instance->value("note", 0)->text, "announced");
}

TEST_F(GainHost, ChoiceOptionsCanBeResetAppendedAndRelabelled)
{
    // The plug-in resets the options, appends Alpha, relabels the first and selects Alpha at index
    // 4.
    ASSERT_TRUE(instance->changed("rebuildChannels"));
    const PropertySet& p = instance->param("channels")->props();
    EXPECT_EQ(p.get_strings(kOfxParamPropChoiceOption),
              (std::vector<std::string>{"Every channel", "Red", "Green", "Blue", "Alpha"}));
    EXPECT_EQ(instance->value("channels", 0)->numbers.at(0), 4);
    EXPECT_EQ(instance->plugin_changes(), std::vector<std::string>{"channels"});
}

TEST_F(GainHost, OverlayDragsTheCentre)
{
    // The overlay belongs to this instance and calls the gain's overlay entry point.
    auto made = instance->create_overlay();
    ASSERT_TRUE(made) << made.error().message();
    Overlay& overlay = **made;
    EXPECT_EQ(overlay.draw(), kOfxStatReplyDefault);
    // Pen motion with no press yet is not handled, so the centre keeps its default.
    EXPECT_EQ(overlay.pen_motion({6, 3}), kOfxStatReplyDefault); // no drag yet
    EXPECT_EQ(instance->value("center", 0)->numbers, (std::vector<double>{4, 2})); // the middle of 8 x 4

    // A press moves the centre to the pen position and starts a drag.
    EXPECT_EQ(overlay.pen_down({2, 1}), kOfxStatOK);
    EXPECT_EQ(instance->value("center", 0)->numbers, (std::vector<double>{2, 1}));
    EXPECT_EQ(overlay.pen_motion({6, 3}), kOfxStatOK);
    EXPECT_EQ(instance->value("center", 0)->numbers, (std::vector<double>{6, 3}));
    EXPECT_EQ(overlay.pen_up({6, 3}), kOfxStatOK);
    // After pen up, motion is no longer taken.
    EXPECT_EQ(overlay.pen_motion({0, 0}), kOfxStatReplyDefault);
    EXPECT_EQ(overlay.key_down('a', "a"), kOfxStatReplyDefault);

    // Four edit-block entries beside the two centre sets the plug-in made, one from the press and
    // one from the drag.
    EXPECT_EQ(instance->edit_blocks().size(), 4u);
    EXPECT_EQ(instance->plugin_changes(), (std::vector<std::string>{"center", "center"}));
    EXPECT_EQ(overlay.lose_focus(), kOfxStatOK);
    // Losing focus asked the host for one redraw.
    EXPECT_EQ(overlay.redraw_requests(), 1);
}

TEST_F(GainHost, AnOutputItCannotWriteGivesAnErrorAndLeavesTheImage)
{
    Image out(source.width, source.height, -1.f);
    RenderRequest r;
    r.source = &source;
    r.output = &out;
    // The gain writes only float, so an 8-bit output cannot be given to it.
    r.output_depth = kOfxBitDepthByte;
    auto done = instance->render(r);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code(), kOfxStatErrUnsupported);
    // The refused render leaves the output exactly as the caller filled it.
    for (float v : out.pixels) ASSERT_EQ(v, -1.f);
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageError);
    // The error message carries the status's name as its text.
    EXPECT_EQ(messages[0].text, "kOfxStatErrUnsupported");
}

TEST_F(GainHost, ActionsItDoesNotTrapGetTheDefaultReplyAndNoMessage)
{
    // The arguments a render-time action takes, reused for every call.
    PropertySet in;
    in.define_double(kOfxPropTime, 0);
    in.define_doubles(kOfxImageEffectPropRenderScale, {1, 1});
    in.define_ints(kOfxImageEffectPropRenderWindow, {0, 0, 8, 4});
    in.define_string(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    PropertySet out;
    void* effect = instance->effect().handle();
    void* descriptor = plugin->descriptor()->handle();
    struct Case {
        const char* action;
        void* handle;
        OfxStatus status;
    } cases[] = {
        {kOfxImageEffectActionGetClipPreferences, effect, kOfxStatReplyDefault},
        {kOfxImageEffectActionGetRegionsOfInterest, effect, kOfxStatReplyDefault},
        {kOfxImageEffectActionGetFramesNeeded, effect, kOfxStatReplyDefault},
        {kOfxImageEffectActionGetTimeDomain, effect, kOfxStatReplyDefault},
        {kOfxImageEffectActionGetRegionOfDefinition, effect, kOfxStatReplyDefault},
        {kOfxImageEffectActionIsIdentity, effect, kOfxStatReplyDefault},
        {kOfxActionPurgeCaches, effect, kOfxStatOK},
        {kOfxActionSyncPrivateData, effect, kOfxStatOK},
        {kOfxActionBeginInstanceEdit, effect, kOfxStatOK},
        {kOfxActionEndInstanceEdit, effect, kOfxStatOK},
        // Actions of other versions of the standard or of a host's own, on any handle.
        {"OfxActionOpenGLContextAttached", effect, kOfxStatReplyDefault},
        {"com.example.HostAction", descriptor, kOfxStatReplyDefault},
        {"com.example.HostAction", nullptr, kOfxStatReplyDefault},
        // An instance action without an instance is a bad handle.
        {kOfxImageEffectActionRender, descriptor, kOfxStatErrBadHandle},
    };
    // Sent straight through call, bypassing the Instance wrappers.
    for (const auto& c : cases) EXPECT_EQ(plugin->call(c.action, c.handle, &in, &out), c.status) << c.action;
    const auto messages = host.messages();
    // Only the render on the descriptor handle posts a message; every other call is quiet.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, kOfxImageEffectActionRender);
}

TEST_F(GainHost, AnExceptionInChangedParamIsAnErrorStatusAndAMessage)
{
    // The fail button makes the plug-in throw inside its changed-param handling.
    auto r = instance->changed("fail");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kOfxStatFailed);
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "asked to fail in changedParam");
    // The instance goes on working.
    ASSERT_TRUE(instance->set_value("gain", number(2)));
    // Pixel (0, 0) has red 0.1, so gain 2 gives 0.2.
    EXPECT_NEAR(render().at(0, 0)[0], source.at(0, 0)[0] * 2, 1e-6);
}

// Drives the thrower through every action until one fails; returns the name of the failing step.
std::string drive_thrower(Host& host, int& code)
{
    Plugin* p = host.plugin(kThrower);
    // An empty name means the step succeeded; otherwise the step's name is returned and its status
    // kept in code.
    auto step = [&](const char* name, const celluvia::expected<void>& r) {
        if (r) return std::string();
        code = r.error().code();
        return std::string(name);
    };
    std::string failed;
    if (!(failed = step(kOfxActionLoad, p->load())).empty()) return failed;
    if (!(failed = step(kOfxActionDescribe, p->describe())).empty()) return failed;
    if (!(failed = step(kOfxImageEffectActionDescribeInContext, p->describe_in_context(kOfxImageEffectContextFilter)))
             .empty())
        return failed;
    auto made = p->create_instance(kOfxImageEffectContextFilter, {2, 2});
    if (!made) {
        code = made.error().code();
        return kOfxActionCreateInstance;
    }
    auto& instance = *made;
    Image src(2, 2, 0.5f), out(2, 2, 0.f);
    RenderRequest r;
    r.source = &src;
    r.output = &out;
    if (!(failed = step(kOfxImageEffectActionRender, instance->render(r))).empty()) return failed;
    // Setting the thrower's value sends the begin, changed and end instance-changed actions, all
    // reported as "changed".
    auto changed = instance->set_value("value", Value{{2.0}, {}});
    if (!changed) {
        code = changed.error().code();
        return "changed";
    }
    auto overlay = instance->create_overlay();
    if (!overlay) {
        code = overlay.error().code();
        return "overlay";
    }
    const OfxStatus pen = (*overlay)->pen_down({1, 1});
    if (pen != kOfxStatOK) {
        code = pen;
        return kOfxInteractActionPenDown;
    }
    // The overlay and instance go before unload, which needs the plug-in free of them.
    overlay->reset();
    instance.reset();
    return step(kOfxActionUnload, p->unload());
}

TEST(OfxHost, APluginThatThrowsInAnyActionGivesAnErrorStatusAndAMessage)
{
    // How the thrower throws, the status the host turns it into, and the message text it posts.
    struct Kind {
        const char* name;
        int status;
        // An empty text stands for "thrown in" followed by the action's name.
        const char* text; // empty: the action's own text
    } kinds[] = {
        {"runtime", kOfxStatFailed, ""},
        {"memory", kOfxStatErrMemory, "bad allocation"},
        {"suite", kOfxStatErrValue, "kOfxStatErrValue"},
        {"other", kOfxStatErrUnknown, "Unknown error"},
    };
    struct Action {
        const char* action;
        const char* step; // the host step that fails
    } actions[] = {
        {kOfxActionLoad, kOfxActionLoad},
        {kOfxActionDescribe, kOfxActionDescribe},
        {kOfxImageEffectActionDescribeInContext, kOfxImageEffectActionDescribeInContext},
        {kOfxActionCreateInstance, kOfxActionCreateInstance},
        {kOfxImageEffectActionRender, kOfxImageEffectActionRender},
        {kOfxActionBeginInstanceChanged, "changed"},
        {kOfxActionInstanceChanged, "changed"},
        {kOfxActionEndInstanceChanged, "changed"},
        {kOfxInteractActionPenDown, kOfxInteractActionPenDown},
        {kOfxActionUnload, kOfxActionUnload},
    };
    for (const auto& a : actions)
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(a.action) + " " + k.name);
            HostOptions options;
            // The thrower reads from the host's name which action to throw in and how.
            options.name = std::string("throw:") + a.action + ":" + k.name;
            Host host(options);
            ASSERT_TRUE(host.open(TEST_GAIN_BUNDLE));
            int code = 0;
            EXPECT_EQ(drive_thrower(host, code), a.step);
            EXPECT_EQ(code, k.status);
            const auto messages = host.messages();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].type, kOfxMessageError);
            // The message names the action the plug-in threw in, even when the host step that
            // failed is "changed".
            EXPECT_EQ(messages[0].id, a.action);
            EXPECT_EQ(messages[0].text, *k.text ? std::string(k.text) : std::string("thrown in ") + a.action);
        }
}

} // namespace

namespace {

// The C plug-ins' formulas on the CPU, through the host's rounding to their pixel depth.
float to_byte(float v) { return std::round(std::clamp(v, 0.f, 1.f) * 255.f); }
float to_short(float v) { return std::round(std::clamp(v, 0.f, 1.f) * 65535.f); }

// Inverts each colour in 8 bits: 0.5 becomes byte 128 and then (255 - 128) / 255 = 127 / 255.
// Alpha is only rounded to 8 bits.
Image inverted_in_8_bits(const Image& in)
{
    Image out = in;
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) out.pixels[i + c] = (255.f - to_byte(in.pixels[i + c])) / 255.f;
        out.pixels[i + 3] = to_byte(in.pixels[i + 3]) / 255.f;
    }
    return out;
}

// Output red comes from input blue and blue from red, each rounded to 16 bits.
Image swapped_in_16_bit_rgb(const Image& in)
{
    Image out = in;
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) out.pixels[i + c] = to_short(in.pixels[i + 2 - c]) / 65535.f;
        out.pixels[i + 3] = 1.f; // RGB comes back opaque
    }
    return out;
}

// On 14 x 5, red runs from -0.2 to -0.2 + 1.3 = 1.1 and green from 0.3 to 1.1, so the byte and
// short conversions clamp at both ends.
Image ramp(int w, int h)
{
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            p[0] = -0.2f + 0.1f * float(x); // below 0 and above 1 on purpose
            p[1] = 0.3f + 0.2f * float(y);
            p[2] = 0.01f * float(x * y);
            p[3] = 0.5f;
        }
    return img;
}

TEST(OfxHostFormats, HandsEachPluginThePixelsItTakesAndConvertsItsOutputBack)
{
    struct Case {
        const char* id;
        const char* depth;
        const char* components;
        Image (*reference)(const Image&);
    } cases[] = {
        {"com.celluvia.test.invert8", kOfxBitDepthByte, kOfxImageComponentRGBA, inverted_in_8_bits},
        // It takes 16-bit and float, RGB and RGBA, and asks for 16-bit RGB in its clip preferences.
        {"com.celluvia.test.swap16", kOfxBitDepthShort, kOfxImageComponentRGB, swapped_in_16_bit_rgb},
    };
    const Image source = ramp(14, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Host host;
        ASSERT_TRUE(host.open(TEST_FORMATS_BUNDLE));
        auto made = host.plugin(c.id)->create_instance(kOfxImageEffectContextFilter, {14, 5});
        ASSERT_TRUE(made) << made.error().message();
        for (const char* clip : {"Source", "Output"}) {
            // The source and output clips both carry the depth and components the plug-in was
            // handed.
            const PropertySet& p = (*made)->effect().clips.at(clip)->props;
            EXPECT_EQ(p.get_string(kOfxImageEffectPropPixelDepth), c.depth);
            EXPECT_EQ(p.get_string(kOfxImageEffectPropComponents), c.components);
        }
        Image out(14, 5, -1.f);
        RenderRequest r;
        r.source = &source;
        r.output = &out;
        auto done = (*made)->render(r);
        ASSERT_TRUE(done) << done.error().message();
        // 1e-7 allows only float rounding after the host converts back to float.
        expect_near(out, c.reference(source), 1e-7f);

        // Outside the render window the output keeps what was there.
        Image part(14, 5, -1.f);
        r.output = &part;
        // The window {2, 1, 6, 4} starts at x = 2, so (1, 1) lies outside and (2, 1) is its first
        // pixel.
        r.window = {2, 1, 6, 4};
        ASSERT_TRUE((*made)->render(r));
        EXPECT_EQ(part.at(1, 1)[0], -1.f);
        EXPECT_EQ(part.at(2, 1)[0], c.reference(source).at(2, 1)[0]);
        EXPECT_TRUE(host.messages().empty());
    }
}

TEST(OfxHostFormats, APluginTakingOnlyDepthsTheHostLacksIsRefusedClearly)
{
    Host host;
    ASSERT_TRUE(host.open(TEST_FORMATS_BUNDLE));
    auto made = host.plugin("com.celluvia.test.half")->create_instance(kOfxImageEffectContextFilter, {4, 4});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code(), kOfxStatErrUnsupported);
    // The message names what the plug-in takes and every depth this host can hand over.
    EXPECT_EQ(made.error().message(), "the plug-in takes the pixel depths OfxBitDepthHalf and this host can hand over "
                                      "only OfxBitDepthByte, OfxBitDepthShort, OfxBitDepthFloat");
}

TEST_F(GainHost, GivesThePropertiesAStandardHostGivesWithTheirDefaults)
{
    const PropertySet& e = instance->effect().props;
    EXPECT_EQ(e.get_double("OfxImageEffectPropPixelAspectRatio"), 1.0);
    // The instance points back at its plug-in through the descriptor's handle.
    EXPECT_EQ(e.get_pointer(kOfxImageEffectPropPluginHandle), plugin->descriptor()->handle());
    const PropertySet& source_clip = instance->effect().clips.at("Source")->props;
    EXPECT_EQ(source_clip.get_double(kOfxImageEffectPropUnmappedFrameRate), 24.0);
    EXPECT_EQ(source_clip.dimension(kOfxImageEffectPropUnmappedFrameRange), 2);
    const PropertySet& d = plugin->descriptor()->props;
    ASSERT_TRUE(d.has(kOfxImageEffectPropClipPreferencesSlaveParam));
    // The property exists even though the plug-in named no parameters in it.
    EXPECT_EQ(d.dimension(kOfxImageEffectPropClipPreferencesSlaveParam), 0);

    struct Case {
        const char* type;
        int animates;
    } cases[] = {
        {kOfxParamTypeDouble, 1},  {kOfxParamTypeInteger, 1}, {kOfxParamTypeRGBA, 1},
        {kOfxParamTypeChoice, 0},  {kOfxParamTypeBoolean, 0}, {kOfxParamTypeString, 0},
        {kOfxParamTypeStrChoice, 0}, {kOfxParamTypeCustom, 0},
    };
    for (const auto& c : cases) {
        // A parameter with no owner shows the defaults its type alone gives.
        const Param p(nullptr, "p", c.type);
        EXPECT_EQ(p.props().get_int(kOfxParamPropAnimates), c.animates) << c.type;
        EXPECT_EQ(p.props().get_pointer(kOfxParamPropInteractV1), nullptr) << c.type;
        EXPECT_EQ(p.props().dimension(kOfxParamPropInteractSize), 2) << c.type;
        EXPECT_EQ(p.props().get_double(kOfxParamPropInteractSizeAspect), 1.0) << c.type;
        // Index 1 reads the second of the two sizes.
        EXPECT_EQ(p.props().get_double(kOfxParamPropInteractMinimumSize, 1), 10.0) << c.type;
        EXPECT_EQ(p.props().get_int(kOfxParamPropInteractPreferedSize, 0), 10) << c.type;
    }

    // Colours are shown from 0 to 1; every number may be set anywhere, and other numbers are shown
    // over their whole range.
    struct Range {
        const char* type;
        double display_min, display_max, min, max;
    } ranges[] = {
        {kOfxParamTypeRGBA, 0, 1, -DBL_MAX, DBL_MAX},
        {kOfxParamTypeRGB, 0, 1, -DBL_MAX, DBL_MAX},
        {kOfxParamTypeDouble, -DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX},
        {kOfxParamTypeDouble2D, -DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX},
        {kOfxParamTypeDouble3D, -DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX},
        {kOfxParamTypeInteger, INT_MIN, INT_MAX, INT_MIN, INT_MAX},
        {kOfxParamTypeInteger3D, INT_MIN, INT_MAX, INT_MIN, INT_MAX},
    };
    for (const auto& r : ranges) {
        const Param p(nullptr, "p", r.type);
        // Each type has one display range per dimension, e.g. four for RGBA.
        ASSERT_EQ(p.props().dimension(kOfxParamPropDisplayMin), p.dimension()) << r.type;
        for (int i = 0; i < p.dimension(); ++i) {
            EXPECT_EQ(p.props().get_double(kOfxParamPropDisplayMin, i), r.display_min) << r.type << " " << i;
            EXPECT_EQ(p.props().get_double(kOfxParamPropDisplayMax, i), r.display_max) << r.type << " " << i;
            EXPECT_EQ(p.props().get_double(kOfxParamPropMin, i), r.min) << r.type << " " << i;
            EXPECT_EQ(p.props().get_double(kOfxParamPropMax, i), r.max) << r.type << " " << i;
        }
    }
}

// A host without string choices gets the same options as a plain choice; the plug-in reads and
// writes its enumeration values all the same.
TEST(OfxHostStringChoices, AHostWithoutThemGetsAPlainChoiceTheEffectReadsByIndex)
{
    const Image source = test_image();
    const float one[3] = {1, 1, 1}, none[3] = {0, 0, 0}, three[3] = {3, 3, 3};
    // The same plug-in with and without string choices in the host.
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "string choices" : "plain choices");
        HostOptions options;
        options.string_choices = supported;
        Host host(options);
        ASSERT_TRUE(host.open(TEST_GAIN_BUNDLE));
        Plugin* plugin = host.plugin(kGain);
        auto made = plugin->create_instance(kOfxImageEffectContextFilter, {8, 4});
        ASSERT_TRUE(made) << made.error().message();
        Instance& instance = **made;
        const PropertySet& mode = instance.param("mode")->props();
        EXPECT_EQ(instance.param("mode")->type(), supported ? kOfxParamTypeStrChoice : kOfxParamTypeChoice);
        EXPECT_EQ(mode.get_strings(kOfxParamPropChoiceOption), (std::vector<std::string>{"Multiply", "Add"}));
        // The enumeration values exist only as a string choice; a plain choice carries labels
        // alone.
        EXPECT_EQ(mode.has(kOfxParamPropChoiceEnum), supported);
        // The default is the enumeration value as a string choice and its index as a plain choice.
        if (supported) EXPECT_EQ(mode.get_string(kOfxParamPropDefault), "multiply");
        else EXPECT_EQ(mode.get_int(kOfxParamPropDefault), 0);

        auto render = [&] {
            Image out(source.width, source.height, -1.f);
            RenderRequest r;
            r.source = &source;
            r.output = &out;
            EXPECT_TRUE(instance.render(r));
            return out;
        };
        ASSERT_TRUE(instance.set_value("gain", number(3)));
        // Gain 3 in the default mode, multiply.
        expect_near(render(), expected(source, three, none));
        // Picked by its label, which works either way.
        ASSERT_TRUE(instance.set_from_text("mode", "Add"));
        expect_near(render(), expected(source, one, three));

        // Options rebuilt in another order and a value set by its enumeration value.
        ASSERT_TRUE(instance.changed("rebuildModes"));
        EXPECT_EQ(mode.get_strings(kOfxParamPropChoiceOption), (std::vector<std::string>{"Add", "Multiply"}));
        if (supported) EXPECT_EQ(instance.value("mode", 0)->text, "multiply");
        else EXPECT_EQ(instance.value("mode", 0)->numbers.at(0), 1);
        // Still a multiply after the rebuild, so the value followed its option rather than its old
        // index.
        expect_near(render(), expected(source, three, none));
        // "Add" is now index 0, and picking it by label still adds.
        ASSERT_TRUE(instance.set_from_text("mode", "Add"));
        expect_near(render(), expected(source, one, three));
        EXPECT_TRUE(host.messages().empty());
    }
}

} // namespace

namespace {

// ---- what the standard promises a plug-in of its host ----

const char* kProbe = "com.celluvia.test.probe";
const char* kTransition = "com.celluvia.test.transition";
const char* kDot = "com.celluvia.test.dot";

class Conformance : public ::testing::Test {
protected:
    // Every conformance test starts on a host with the conformance bundle opened.
    void SetUp() override { ASSERT_TRUE(host.open(TEST_CONFORMANCE_BUNDLE)); }

    // Returns null after recording a failure, so callers ASSERT on the result.
    std::unique_ptr<Instance> make(const char* id, const char* context, const Project& size)
    {
        auto made = host.plugin(id)->create_instance(context, size);
        EXPECT_TRUE(made) << made.error().message();
        return made ? std::move(*made) : nullptr;
    }

    // A conformance plug-in reports what it finds wrong as messages, so any message fails the
    // test.
    void expect_no_messages()
    {
        for (const auto& m : host.messages()) ADD_FAILURE() << m.type << ": " << m.text;
    }

    Host host;
};

// The probe checks the properties of the host, its descriptors, instance, clips, images, every kind of
// parameter and each action's arguments, and posts an error for each one that is missing or malformed.
TEST_F(Conformance, EveryObjectAndActionCarriesThePropertiesTheStandardGivesIt)
{
    auto instance = make(kProbe, kOfxImageEffectContextFilter, {4, 2});
    ASSERT_TRUE(instance);
    // A parameter change first, so the probe also checks the arguments of the changed-param
    // actions.
    ASSERT_TRUE(instance->set_value("double1", number(2)));
    const Image source(4, 2, 0.5f);
    // The probe renders on both paths and checks each render's arguments and images.
    for (bool opencl : {false, true}) {
        SCOPED_TRACE(opencl ? "OpenCL" : "host memory");
        Image out(4, 2, 0.f);
        RenderRequest r;
        r.source = &source;
        r.output = &out;
        r.opencl = opencl;
        auto done = instance->render(r);
        ASSERT_TRUE(done) << done.error().message();
    }
    expect_no_messages();
}

// A transition mixes two inputs; at mix 0 and 1 it names one of them as the frame and its render
// refuses to run, so the frame comes from the host's copy of that clip alone.
TEST_F(Conformance, IdentitiesCopyTheNamedClipAndSeveralInputsGetTheirOwnImages)
{
    // A general-context transition with two inputs, SourceFrom and SourceTo.
    auto instance = make(kTransition, kOfxImageEffectContextGeneral, {6, 3});
    ASSERT_TRUE(instance);
    const Image from = test_image(6, 3);
    Image to = ramp(6, 3);
    struct Case {
        double mix;
        OfxRectI window;
    } cases[] = {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 0}}, {0.25, {0, 0, 0, 0}}, {1, {1, 0, 3, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mix " + std::to_string(c.mix));
        ASSERT_TRUE(instance->set_value("mix", number(c.mix)));
        Image out(6, 3, -1.f);
        RenderRequest r;
        // Each input clip gets its own image by name.
        r.clips = {{"SourceFrom", &from}, {"SourceTo", &to}};
        r.output = &out;
        r.window = c.window;
        auto done = instance->render(r);
        ASSERT_TRUE(done) << done.error().message();
        // An all-zero window stands for the whole image.
        const OfxRectI w = c.window.x2 > 0 ? c.window : OfxRectI{0, 0, 6, 3};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                for (int k = 0; k < 4; ++k) {
                    const bool inside = x >= w.x1 && x < w.x2 && y >= w.y1 && y < w.y2;
                    // At mix 0.25 a pixel is 0.75 of from plus 0.25 of to; outside the window it
                    // stays -1.
                    const float want = inside ? float(from.at(x, y)[k] * (1 - c.mix) + to.at(x, y)[k] * c.mix) : -1.f;
                    ASSERT_NEAR(out.at(x, y)[k], want, 1e-6f) << x << "," << y << " channel " << k;
                }
    }
    expect_no_messages();

    // An identity of a clip without an image, or an image for a clip the plug-in lacks, is an error.
    Image out(6, 3, -1.f);
    RenderRequest r;
    // The mix is still 1 from the last case, an identity of SourceTo, which now has no image.
    r.clips = {{"SourceFrom", &from}};
    r.output = &out;
    auto done = instance->render(r);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message().find("\"SourceTo\""), std::string::npos) << done.error().message();
    // An image for a clip the plug-in does not have is refused by name.
    r.clips = {{"SourceFrom", &from}, {"SourceTo", &to}, {"Matte", &to}};
    done = instance->render(r);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "the plug-in has no input clip \"Matte\"");
    // Neither failed render touched the output.
    for (float v : out.pixels) ASSERT_EQ(v, -1.f);
}

// A position, a size along x and their ranges given in normalised coordinates are canonical ones of
// the project in the instance; the dot lands where the plug-in meant it.
TEST_F(Conformance, NormalisedDefaultsBecomeCanonicalCoordinatesOfTheProject)
{
    auto instance = make(kDot, kOfxImageEffectContextFilter, {40, 20});
    ASSERT_TRUE(instance);
    // Normalised defaults scale by the project size: x 0.25 of width 40 gives 10.
    EXPECT_EQ(instance->value("position", 0)->numbers, (std::vector<double>{10, 15}));
    EXPECT_EQ(instance->value("radius", 0)->numbers, (std::vector<double>{5}));
    // A parameter not in normalised coordinates keeps its value as given.
    EXPECT_EQ(instance->value("plain", 0)->numbers, (std::vector<double>{0.5}));
    const PropertySet& position = instance->param("position")->props();
    // The maxima also come out in canonical units of the 40 x 20 project.
    EXPECT_EQ(position.get_double(kOfxParamPropMax, 0), 40.0);
    EXPECT_EQ(position.get_double(kOfxParamPropMax, 1), 20.0);
    EXPECT_EQ(instance->param("radius")->props().get_double(kOfxParamPropMax), 20.0);
    // The descriptor keeps what the plug-in gave.
    EXPECT_EQ(host.plugin(kDot)->context_descriptor(kOfxImageEffectContextFilter)->params.find("position")->props()
                  .get_double(kOfxParamPropDefault, 0),
              0.25);

    const Image source(40, 20, 0.f);
    Image out(40, 20, -1.f);
    RenderRequest r;
    r.source = &source;
    r.output = &out;
    ASSERT_TRUE(instance->render(r));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            // Pixel centres at +0.5 within radius 5 of (10, 15) are red 1 and the rest 0.
            const bool inside = std::hypot(x + 0.5 - 10, y + 0.5 - 15) <= 5;
            ASSERT_EQ(out.at(x, y)[0], inside ? 1.f : 0.f) << x << "," << y;
        }
    // A canonical value beyond the normalised range's numbers is inside the project, so it is kept.
    ASSERT_TRUE(instance->set_value("position", Value{{30, 5}, {}}));
    EXPECT_EQ(instance->value("position", 0)->numbers, (std::vector<double>{30, 5}));
    expect_no_messages();

    // A frame at an offset in its project, of non-square pixels: positions start at the offset, sizes
    // do not, and the effect is told the project as it is.
    auto offset = make(kDot, kOfxImageEffectContextFilter, Project({80, 20}, {6, 4}, 2));
    ASSERT_TRUE(offset);
    // Positions add the offset: x 0.25 * 80 + 6 = 26, and y 15 + 4 = 19, as the first project put
    // y at 15 of 20.
    EXPECT_EQ(offset->value("position", 0)->numbers, (std::vector<double>{26, 19}));
    // Sizes take no offset: the radius doubles with the width, 5 of 40 becoming 10 of 80.
    EXPECT_EQ(offset->value("radius", 0)->numbers, (std::vector<double>{10}));
    const PropertySet& e = offset->effect().props;
    // An absent property gives an empty vector, so the comparison fails with both values printed
    // rather than dereferencing null.
    auto doubles = [&](const char* name) { return e.find(name) ? e.find(name)->doubles : std::vector<double>{}; };
    EXPECT_EQ(doubles(kOfxImageEffectPropProjectSize), (std::vector<double>{80, 20}));
    EXPECT_EQ(doubles(kOfxImageEffectPropProjectOffset), (std::vector<double>{6, 4}));
    // The extent is the offset on both sides of the size: 6 + 80 + 6 = 92 and 4 + 20 + 4 = 28.
    EXPECT_EQ(doubles(kOfxImageEffectPropProjectExtent), (std::vector<double>{92, 28}));
    EXPECT_EQ(e.get_double(kOfxImageEffectPropProjectPixelAspectRatio), 2.0);
}

// An instance made without its clip preferences gets them once its parameters are set, or from its
// first render: never the formats of a plug-in that was not asked.
TEST_F(Conformance, ClipPreferencesAreAskedForOnceTheParametersAreSet)
{
    const Image source(4, 3, 0.5f);
    auto render = [&](Instance& instance) {
        Image out(4, 3, -1.f);
        RenderRequest r;
        r.source = &source;
        r.output = &out;
        auto done = instance.render(r);
        if (done) {
            // The plug-in passes its source through, so a render that runs must give the source
            // back unchanged.
            EXPECT_EQ(out.pixels, source.pixels);
        }
        return done;
    };
    // The last argument leaves the clip preferences unasked at creation, as the test's name says.
    auto made = host.plugin("com.celluvia.test.depth")->create_instance(kOfxImageEffectContextFilter, {4, 3}, {}, false);
    ASSERT_TRUE(made) << made.error().message();
    Instance& instance = **made;
    // Left at 8-bit, the plug-in asks for a depth beside its float source.
    auto refused = render(instance);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("asks for two pixel depths"), std::string::npos) << refused.error().message();
    // Changing the depth after creation gets the preferences asked again, and the render runs.
    ASSERT_TRUE(instance.set_value("depth", number(1)));
    ASSERT_TRUE(render(instance));

    auto set_first = host.plugin("com.celluvia.test.depth")->create_instance(kOfxImageEffectContextFilter, {4, 3}, {}, false);
    ASSERT_TRUE(set_first);
    ASSERT_TRUE((*set_first)->set_value("depth", number(1)));
    // Asked explicitly after the parameter is set, the preferences give a float output before any
    // render.
    ASSERT_TRUE((*set_first)->ask_clip_preferences());
    EXPECT_EQ((*set_first)->effect().clips.at("Output")->props.get_string(kOfxImageEffectPropPixelDepth), kOfxBitDepthFloat);
    ASSERT_TRUE(render(**set_first));
    expect_no_messages();
}

// The render modes come from the CPU render with the GPU ones, "needed" ruling out the rest; a plug-in
// that does not render on host memory is not rendered there, and renders on the OpenCL path.
TEST_F(Conformance, RenderModesFollowTheCPUAndGPURenderTheyDeclare)
{
    using Modes = std::vector<std::string>;
    // Each plug-in's declared render modes, as the host reads them from its descriptor.
    const struct {
        const char* id;
        Modes modes;
    } cases[] = {
        {kDot, {"CPU"}},
        {kProbe, {"CPU", "OpenCL"}},
        {"com.celluvia.test.glonly", {"OpenGL"}},
        {"com.celluvia.test.opengl", {"OpenGL"}},
        {"com.celluvia.test.clneeded", {"OpenCL"}},
        {"com.celluvia.test.clnocpu", {"OpenCL"}},
        {"com.celluvia.test.nomode", {}},
    };
    for (const auto& c : cases) {
        Plugin* plugin = host.plugin(c.id);
        ASSERT_TRUE(plugin->describe());
        EXPECT_EQ(plugin->render_modes(), c.modes) << c.id;
        // It renders on host memory exactly when "CPU" is among its modes, and on OpenCL exactly
        // when "OpenCL" is.
        EXPECT_EQ(plugin->renders_on_host_memory(), std::count(c.modes.begin(), c.modes.end(), "CPU") == 1) << c.id;
        EXPECT_EQ(plugin->supports_opencl(), std::count(c.modes.begin(), c.modes.end(), "OpenCL") == 1) << c.id;
    }

    const Image source = ramp(5, 3);
    // Both OpenCL-only plug-ins are refused on host memory, leaving the output untouched, then
    // render on the OpenCL path.
    for (const char* id : {"com.celluvia.test.clneeded", "com.celluvia.test.clnocpu"}) {
        SCOPED_TRACE(id);
        auto instance = make(id, kOfxImageEffectContextFilter, {5, 3});
        ASSERT_TRUE(instance);
        Image out(5, 3, -1.f);
        RenderRequest r;
        r.source = &source;
        r.output = &out;
        auto refused = instance->render(r);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), kOfxStatErrUnsupported);
        EXPECT_EQ(refused.error().message(), "the plug-in does not render on host memory");
        for (float v : out.pixels) ASSERT_EQ(v, -1.f);
        r.opencl = true;
        auto done = instance->render(r);
        ASSERT_TRUE(done) << done.error().message();
        // On the OpenCL path the plug-in passes its source through, so the output equals the
        // source.
        EXPECT_EQ(out.pixels, source.pixels);
    }
    expect_no_messages();
}

} // namespace
