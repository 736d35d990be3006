// Which device a render without a host queue takes, when drivers are short of resources or cannot
// build the device program: every frame renders while one allowed device can, a device that cannot
// serve at all is left out and told once, and one that cannot make more queues now is waited for.
// Each case runs in a process of its own, with the driver faults preloaded or in stub drivers.

#include "cl_fault_counts.hpp"
#include "opencl_vendors.hpp"
#include "rerun_preloaded.hpp"
#include "small_frame.hpp"

#include "celluvia/ofxhost/host.hpp"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace celluvia::ofx {
namespace {

using ofxhost::Host;
using ofxhost::Image;
using ofxhost::Instance;
using ofxhost::RenderRequest;

using test::Calls;
using test::calls_of;
using test::contexts_released;
using test_frame::height;
using test_frame::source_frame;
using test_frame::width;

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Instances of the shipped plug-in rendering one frame, grain off, on host memory: what came back.
class Renders {
public:
    explicit Renders(int instances)
    {
        auto made = test_frame::filter_instances(host_, CELLUVIA_PLUGIN_BUNDLE, instances);
        if (!made) {
            ADD_FAILURE() << made.error().message();
            return;
        }
        effects_ = std::move(*made);
    }

    // Each instance renders `frames` frames on a thread of its own, all started together.
    void at_once(int frames)
    {
        std::latch start(static_cast<std::ptrdiff_t>(effects_.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < effects_.size(); ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int f = 0; f < frames; ++f) render(i);
            });
        for (auto& t : threads) t.join();
    }

    void render(size_t instance)
    {
        const Image source = source_frame();
        Image output(width, height, -7.0f);
        RenderRequest request;
        request.source = &source;
        request.output = &output;
        const auto done = effects_[instance]->render(request);
        std::lock_guard hold(lock_);
        if (!done)
            failures.push_back(done.error().message());
        else
            outputs.push_back(std::move(output.pixels));
    }

    // The host's warnings and errors, as "type: text".
    std::vector<std::string> messages(const char* type)
    {
        std::vector<std::string> found;
        for (const auto& m : host_.messages())
            if (m.type == type) found.push_back(m.text);
        return found;
    }

    std::vector<std::vector<float>> outputs; // of the renders that returned
    std::vector<std::string> failures;       // of those that did not

private:
    Host host_;
    std::vector<std::unique_ptr<Instance>> effects_;
    std::mutex lock_;
};

// Frames that failed: told so (the source comes back, its failure told to the host), or returned
// in error.
size_t failed_frames(const Renders& r)
{
    size_t failed = r.failures.size();
    const std::vector<float> source = source_frame().pixels;
    for (const auto& output : r.outputs) failed += output == source ? 1 : 0;
    return failed;
}

// Every frame rendered, each the same film look, none the source passed through nor left unwritten,
// and no error told.
void expect_all_rendered(Renders& r, size_t frames)
{
    EXPECT_EQ(r.outputs.size(), frames);
    for (const std::string& failure : r.failures) ADD_FAILURE() << failure;
    for (const std::string& e : r.messages(kOfxMessageError)) ADD_FAILURE() << e;
    const std::vector<float> source = source_frame().pixels;
    const std::vector<float> unwritten = Image(width, height, -7.0f).pixels;
    for (const auto& output : r.outputs) {
        EXPECT_NE(output, source);
        EXPECT_NE(output, unwritten);
        EXPECT_EQ(output, r.outputs.front());
    }
}

// PoCL alone, its driver refusing contexts or program builds after some (CL_OUT_OF_RESOURCES, as a
// GPU short of memory answers under load). After a first frame, more renders at once than one
// context has queues (16) ask for a further context: refused, or its program build refused, they
// wait for a queue to come back, and every later frame renders on the device, whether the shortage
// lasts or passes: a device that has rendered stays in the renders. The device's first context
// refused: it serves no render, and each frame fails naming it once, and why.
TEST(DeviceQueues, ResourcesRefusedUnderLoadCostNoFrame)
{
    // Contexts: the cache's, then the one that learns how the driver counts references, then the
    // further one. Builds: the program on the first context, then on the further one.
    const struct {
        const char* name;
        const char* contexts; // made before the refusals; empty: none refused
        const char* refusals; // empty: every later one is refused
        const char* builds;   // made before every later one fails; empty: none fails
        bool renders;
    } rows[] = {
        {"context-lasting", "2", "", "", true},
        {"context-passing", "2", "1", "", true},
        {"build-lasting", "", "", "1", true},
        {"first-context", "0", "", "", false},
    };
    constexpr int instances = 17, frames = 3, later = 5, all = 1 + instances * frames + later;
    if (const char* row = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(row);
        Renders r(instances);
        r.render(0);
        r.at_once(frames);
        for (int f = 0; f < later; ++f) r.render(0);
        if (std::string(row) != "first-context") {
            expect_all_rendered(r, all);
            for (const std::string& m : r.messages(kOfxMessageWarning)) ADD_FAILURE() << m;
            return;
        }
        // The failure is told to the host, which keeps the source.
        EXPECT_EQ(r.outputs.size(), size_t(all));
        for (const auto& output : r.outputs) EXPECT_EQ(output, source_frame().pixels);
        for (const std::string& e : r.messages(kOfxMessageError)) {
            EXPECT_NE(e.find("no OpenCL device of the allowed kinds can render: device \""), std::string::npos) << e;
            EXPECT_NE(e.find("platform \"Portable Computing Language\": its context cannot be made (error -5)"),
                      std::string::npos)
                << e;
            EXPECT_EQ(count(e, "device \""), 1u) << e;
        }
        EXPECT_EQ(r.messages(kOfxMessageError).size(), size_t(all));
        return;
    }
    const std::string alone = test::opencl_vendor_folder(
        std::filesystem::path(CELLUVIA_TEST_WORK) / "resources-refused-vendors", {.machine = true});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                        {{"CELLUVIA_TEST_ROW", row.name},
                                         {"OCL_ICD_VENDORS", alone},
                                         {"CELLUVIA_DEVICE_KINDS", "6"},
                                         {"CELLUVIA_TEST_CONTEXTS_BEFORE_REFUSAL", row.contexts},
                                         {"CELLUVIA_TEST_CONTEXT_REFUSALS", row.refusals},
                                         {"CELLUVIA_TEST_BUILDS_BEFORE_FAILURE", row.builds},
                                         {"CELLUVIA_TEST_REFUSE", ""}}),
                  0);
    }
}

// Seven stub drivers whose device builds no program (the loader sorts their GPUs before PoCL's
// CPU), 32 instances rendering at once: every frame renders on PoCL, whatever the other renders
// draw from the round robin meanwhile. Each stub device is left out once, in one warning that
// gives its build log, though the renders started together meet its failed build (which returns
// late) on many threads.
TEST(DeviceQueues, BuildFailingDevicesBesidePoCLCostNoFrame)
{
    constexpr int stubs = 7, instances = 32, frames = 40;
    if (std::getenv("CELLUVIA_TEST_ROW") != nullptr) {
        Renders r(instances);
        r.at_once(frames);
        expect_all_rendered(r, instances * frames);
        const auto warnings = r.messages(kOfxMessageWarning);
        EXPECT_EQ(warnings.size(), size_t(stubs));
        for (const std::string& w : warnings) {
            EXPECT_TRUE(w.starts_with("OpenCL device left out of the renders (device \"Stub GPU\", platform \"Stub "
                                      "platform\"): Unable to build OpenCL program from: '' on: "))
                << w;
            EXPECT_EQ(count(w, "Stub GPU"), 1u) << w;
            EXPECT_EQ(count(w, "stub driver: this device builds no program"), 1u) << w;
        }
        return;
    }
    // Copies of the stub driver, so that the loader loads each as a driver of its own.
    const auto work = std::filesystem::path(CELLUVIA_TEST_WORK) / "build-failing-stubs";
    const std::string vendors = test::opencl_vendor_folder(work / "vendors", {.machine = true});
    std::filesystem::create_directories(work / "drivers");
    for (int i = 0; i < stubs; ++i) {
        const auto copy = work / "drivers" / ("stub-" + std::to_string(i) + ".so");
        std::filesystem::copy_file(CELLUVIA_STUB_ICD, copy, std::filesystem::copy_options::overwrite_existing);
        std::ofstream(std::filesystem::path(vendors) / ("stub-" + std::to_string(i) + ".icd")) << copy.string() << "\n";
    }
    EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY, {{"CELLUVIA_TEST_ROW", "stubs"},
                                                                 {"OCL_ICD_VENDORS", vendors},
                                                                 {"CELLUVIA_STUB_ICD_FAULT", "build"},
                                                                 {"CELLUVIA_DEVICE_KINDS", "6"},
                                                                 {"CELLUVIA_TEST_FAILED_BUILD_DELAY_MS", "100"},
                                                                 {"CELLUVIA_TEST_REFUSE", ""}}),
              0);
}

// PoCL alone, its driver refusing once what a frame needs before it renders: a queue of the device
// cache's first pool; the device store's own queue in the first frame; a program build on a further context while 17 renders start at once in
// a fresh process (the first context's frames may still be preparing). At most the frame hit fails,
// told and naming the device and the code; every later frame renders, and the device stays.

// Runs the case's row in a process of its own with PoCL alone and the stand-in refusing as the row
// says, the older fault settings cleared.
// The device's version text is the driver's own unless `device_version` is given.
int rerun_refusing(const std::string& row, const std::string& vendors, const std::string& refuse,
                   const std::string& failed_build_delay_ms, const std::string& device_version = "")
{
    return test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY, {{"CELLUVIA_TEST_ROW", row},
                                                             {"OCL_ICD_VENDORS", vendors},
                                                             {"CELLUVIA_DEVICE_KINDS", "6"},
                                                             {"CELLUVIA_TEST_REFUSE", refuse},
                                                             {"CELLUVIA_TEST_CONTEXTS_BEFORE_REFUSAL", ""},
                                                             {"CELLUVIA_TEST_BUILDS_BEFORE_FAILURE", ""},
                                                             {"CELLUVIA_TEST_FAILED_BUILD_DELAY_MS", failed_build_delay_ms},
                                                             {"CELLUVIA_TEST_DEVICE_VERSION", device_version}});
}

// Reruns each row of a case in a process of its own, PoCL alone in a vendor folder of the case's.
template <class Rows>
void rerun_each_row(const char* vendors_folder, const Rows& rows)
{
    const std::string alone = test::opencl_vendor_folder(
        std::filesystem::path(CELLUVIA_TEST_WORK) / vendors_folder, {.machine = true});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rerun_refusing(row.name, alone, row.refuse, ""), 0);
    }
}

TEST(DeviceQueues, ARefusalInAFirstFrameLeavesNoDeviceOut)
{
    const struct {
        const char* name;
        const char* refuse;
        int instances;
        int rounds; // fresh processes: the order of the first frames varies with the load
        const char* delay; // of the refused build, which holds the other frames' launches meanwhile
    } rows[] = {
        // The cache's 16 queues come first, then the store's own.
        {"cache-queue", "clCreateCommandQueue:after=3,count=1", 1, 1, ""},
        {"store-queue", "clCreateCommandQueue:after=16,count=1", 1, 1, ""},
        // The first build refused, on the first context or a further one, whichever wins the
        // build: it returns late, once the other frames are preparing on the device, which build on.
        // (Frames asking for a queue after a quick refusal are told failed during its wait:
        // AFirstBuildRefusedForWantOfResourcesPasses.)
        {"cold-burst-build", "clBuildProgram:count=1", 17, 3, "200"},
    };
    if (const char* row = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(row);
        const bool burst = std::string(row) == "cold-burst-build";
        Renders r(burst ? 17 : 1);
        if (burst)
            r.at_once(1);
        else
            r.render(0);
        std::vector<std::string> told = r.failures;
        for (const std::string& e : r.messages(kOfxMessageError)) told.push_back(e);
        for (const std::string& e : told) {
            EXPECT_NE(e.find("device \""), std::string::npos) << e;
            EXPECT_NE(e.find("-5"), std::string::npos) << e;
        }
        // A frame told failed comes back as the source: at most the frame hit.
        size_t failed = r.failures.size();
        for (const auto& output : r.outputs) failed += output == source_frame().pixels ? 1 : 0;
        EXPECT_LE(failed, 1u);
        EXPECT_EQ(calls_of(burst ? "clBuildProgram" : "clCreateCommandQueue").refused, 1u);
        if (std::string(row) == "cache-queue")
            expect_all_rendered(r, 1);
        // Every later frame renders on the device, which was never left out.
        Renders later(1);
        for (int f = 0; f < 3; ++f) later.render(0);
        expect_all_rendered(later, 3);
        for (const std::string& m : r.messages(kOfxMessageWarning)) ADD_FAILURE() << m;
        return;
    }
    const std::string alone = test::opencl_vendor_folder(
        std::filesystem::path(CELLUVIA_TEST_WORK) / "first-frame-refusal-vendors", {.machine = true});
    for (const auto& row : rows)
        for (int round = 0; round < row.rounds; ++round) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(rerun_refusing(row.name, alone, row.refuse, row.delay), 0);
        }
}

// PoCL alone, 48 renders at once of which 16 hold its first context's queues: with every further
// context refused, or every build after the first, the device's renders wait for a queue instead
// of each asking again. Asks are bounded by the queues coming back (one per frame at most), not by
// the time the renders wait, and no frame fails.
TEST(DeviceQueues, RefusedGrowthIsAskedAgainOnlyOnceAQueueCameBack)
{
    constexpr int instances = 48, frames = 4, all = 1 + instances * frames;
    const struct {
        const char* name;
        const char* refuse;
        const char* counted;
    } rows[] = {
        // The cache's context and the store's reference probe come first.
        {"contexts", "clCreateContext:after=2", "clCreateContext"},
        {"builds", "clBuildProgram:after=1", "clBuildProgram"},
    };
    if (const char* row = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(row);
        Renders r(instances);
        r.render(0);
        r.at_once(frames);
        expect_all_rendered(r, all);
        const Calls c = calls_of(std::string(row) == "contexts" ? "clCreateContext" : "clBuildProgram");
        EXPECT_GE(c.refused, 1u);
        EXPECT_LE(c.refused, unsigned(all)) << c.calls;
        return;
    }
    rerun_each_row("growth-refused-vendors", rows);
}

// PoCL alone, its first program build refused once for want of resources (CL_OUT_OF_RESOURCES,
// CL_OUT_OF_HOST_MEMORY or CL_MEM_OBJECT_ALLOCATION_FAILURE) while 1, 4 or 16 renders start at once
// in a fresh process: the refusal passes. The frames it hits are told failed, naming the device and
// the code, the device is never left out, its context in service is kept (no context is made but
// the cache's and the one the store reads counts on), and once its wait has passed the build is
// asked for again and every frame renders. Many fresh rounds: which frame meets the refusal, and
// what the others are doing then, varies with the load.
TEST(DeviceQueues, AFirstBuildRefusedForWantOfResourcesPasses)
{
    const struct {
        const char* name; // renders at once, and the code
        int rounds;
    } rows[] = {{"1:-5", 3}, {"4:-5", 3}, {"16:-5", 3}, {"1:-6", 1}, {"16:-6", 1}, {"1:-4", 1}, {"16:-4", 1}};
    if (const char* row = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(row);
        const std::string name = row;
        const std::string code = name.substr(name.find(':') + 1);
        Renders r(std::atoi(row));
        r.at_once(1);
        std::vector<std::string> told = r.failures;
        for (const std::string& e : r.messages(kOfxMessageError)) told.push_back(e);
        for (const std::string& e : told) {
            EXPECT_NE(e.find("device \""), std::string::npos) << e;
            EXPECT_NE(e.find("its program build was refused (error " + code + ")"), std::string::npos) << e;
        }
        EXPECT_EQ(calls_of("clBuildProgram").refused, 1u);
        // Frames during the wait are told failed at once; the wait is short and bounded, so frames
        // are asked until one renders (the bound is far above it, never met by a device that stays).
        // A failed frame comes back as the source, its failure told to the host.
        Renders later(1);
        bool rendered = false;
        size_t errors = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!rendered && std::chrono::steady_clock::now() < give_up) {
            later.render(0);
            const auto told_now = later.messages(kOfxMessageError);
            for (size_t k = errors; k < told_now.size(); ++k)
                EXPECT_NE(told_now[k].find("its program build was refused (error " + code + "), built again in "),
                          std::string::npos)
                    << told_now[k];
            rendered = told_now.size() == errors && later.failures.empty() && !later.outputs.empty()
                       && later.outputs.back() != source_frame().pixels;
            errors = told_now.size();
            if (!rendered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(rendered);
        Renders after(1);
        for (int f = 0; f < 3; ++f) after.render(0);
        expect_all_rendered(after, 3);
        for (auto* renders : {&r, &later, &after})
            for (const std::string& m : renders->messages(kOfxMessageWarning)) ADD_FAILURE() << m;
        EXPECT_LE(calls_of("clCreateContext").calls, 2u);
        return;
    }
    const std::string alone = test::opencl_vendor_folder(
        std::filesystem::path(CELLUVIA_TEST_WORK) / "first-build-refused-vendors", {.machine = true});
    for (const auto& row : rows)
        for (int round = 0; round < row.rounds; ++round) {
            SCOPED_TRACE(row.name);
            const std::string name = row.name;
            EXPECT_EQ(rerun_refusing(name, alone, "clBuildProgram:count=1,error=" + name.substr(name.find(':') + 1), ""),
                      0);
        }
}

// PoCL alone, 20 frames one after another in a fresh process, the first build refused once, or three
// times in a row: frames wait out the short rests and build, and at most the frames that met a
// refusal fail. The same with 16 renders of 2 frames at once. Every build refused: once the short
// rests are past, frames fail at once through the longer rest, without asking for a build each.
// The device is never left out.
TEST(DeviceQueues, AFrameWaitsOutAShortRestAfterARefusedBuild)
{
    const struct {
        const char* name;
        const char* refuse;
        int instances; // 1: one after another
        int frames;
    } rows[] = {
        {"serial-once", "clBuildProgram:count=1", 1, 20},
        {"serial-three", "clBuildProgram:count=3", 1, 20},
        {"threads-once", "clBuildProgram:count=1", 16, 2},
        {"threads-three", "clBuildProgram:count=3", 16, 2},
        {"lasting", "clBuildProgram", 1, 20},
    };
    if (const char* name = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(name);
        for (const auto& row : rows) {
            if (std::string(row.name) != name) continue;
            Renders r(row.instances);
            if (row.instances > 1)
                r.at_once(row.frames);
            else
                for (int f = 0; f < row.frames; ++f) r.render(0);
            const Calls builds = calls_of("clBuildProgram");
            for (const std::string& m : r.messages(kOfxMessageWarning)) ADD_FAILURE() << m;
            std::vector<std::string> told = r.failures;
            for (const std::string& e : r.messages(kOfxMessageError)) told.push_back(e);
            for (const std::string& e : told)
                EXPECT_NE(e.find("its program build was refused (error -5)"), std::string::npos) << e;
            if (std::string(name) == "lasting") {
                EXPECT_EQ(failed_frames(r), size_t(row.frames));
                // The first frame's builds through the short rests, and a few more at most.
                EXPECT_LE(builds.calls, 8u);
                return;
            }
            EXPECT_LE(failed_frames(r), size_t(builds.refused));
            EXPECT_EQ(r.outputs.size() + r.failures.size(), size_t(row.instances * row.frames));
        }
        return;
    }
    rerun_each_row("short-rest-vendors", rows);
}

// PoCL alone, every queue refused from just after the further context's (the cache's 16, the
// store's own, the one that learns how the driver counts references, the further context's 16): a
// first frame, then 32 renders of 3 frames at once. The further context's first render fails, its
// store's queue refused: the context leaves the making and goes, and the other frames wait for
// queues of the first context. No frame fails but the one that met the refusal, and contexts stay
// few.
TEST(DeviceQueues, AFurtherContextWhoseFirstRenderFailsLeavesTheMaking)
{
    constexpr int instances = 32, frames = 3;
    if (std::getenv("CELLUVIA_TEST_ROW") != nullptr) {
        Renders r(instances);
        r.render(0);
        r.at_once(frames);
        EXPECT_LE(failed_frames(r), 1u);
        EXPECT_EQ(r.outputs.size() + r.failures.size(), size_t(1 + instances * frames));
        EXPECT_LE(calls_of("clCreateContext").calls, 16u);
        for (const std::string& m : r.messages(kOfxMessageWarning)) ADD_FAILURE() << m;
        return;
    }
    const std::string alone = test::opencl_vendor_folder(
        std::filesystem::path(CELLUVIA_TEST_WORK) / "further-context-queues-vendors", {.machine = true});
    EXPECT_EQ(rerun_refusing("queues", alone, "clCreateCommandQueue:after=34", ""), 0);
}

// PoCL alone, every program build after the first refused (a GPU with memory for one context):
// after a first frame, 16, 48 or 144 renders of 3 frames each start at once. Every frame renders on
// the first context, and the contexts made and the builds failed stay few, however many renders
// ask: one further context at a time, kept in the making until its build ends, then a wait that
// doubles. A retired context goes once its queues are back, and with it its queues.
TEST(DeviceQueues, AFailingBuildDoesNotMultiplyContexts)
{
    const int rows[] = {16, 48, 144};
    constexpr int frames = 3;
    if (const char* row = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(row);
        const int instances = std::atoi(row);
        Renders r(instances);
        r.render(0);
        r.at_once(frames);
        expect_all_rendered(r, size_t(1 + instances * frames));
        const Calls contexts = calls_of("clCreateContext");
        const Calls builds = calls_of("clBuildProgram");
        EXPECT_LE(contexts.calls, 16u);
        EXPECT_LE(builds.refused, 16u);
        // 16 queues a context: queues made are bounded by the contexts.
        EXPECT_LE(calls_of("clCreateCommandQueue").calls, 16u * contexts.calls + 2u);
        // One more frame lets the store drop what it kept of retired contexts: every context made
        // has gone but the first.
        r.render(0);
        EXPECT_GE(contexts_released() + 1, contexts.calls - contexts.refused);
        return;
    }
    const std::string alone = test::opencl_vendor_folder(
        std::filesystem::path(CELLUVIA_TEST_WORK) / "failing-build-contexts-vendors", {.machine = true});
    for (const int row : rows) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rerun_refusing(std::to_string(row), alone, "clBuildProgram:after=1", ""), 0);
    }
}

// The stand-in counts each context's end through its device's version text and a destructor
// callback. A version text of any length is read (PoCL's names the CPU's instruction set: 64
// characters and more on AVX-512 CPUs), and a context made and released is counted; where the
// count cannot be taken, asking for it fails the case with the reason, never reading as none.
TEST(DeviceQueues, ContextEndsAreCountedOrTheCaseFailsSayingWhy)
{
    const std::string long_version = "OpenCL 3.0 PoCL HSTR: pthread-x86_64-pc-linux-gnu-skylake-avx512" +
                                     std::string(" +avx512f +avx512bw +avx512cd +avx512dq +avx512vl").append(4000, ' ');
    const struct {
        const char* name;
        std::string version; // empty: the driver's own
        const char* refuse;
        const char* why; // empty: counted
    } rows[] = {
        {"long-version", long_version, "", ""},
        {"old-driver", "OpenCL 1.2 pocl", "", "its version is \"OpenCL 1.2 pocl\", before OpenCL 3.0"},
        {"callback-refused", "", "clSetContextDestructorCallback:error=-59",
         "clSetContextDestructorCallback failed (error -59)"},
    };
    if (const char* name = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(name);
        const auto row = std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) { return r.name == std::string(name); });
        ASSERT_NE(row, std::end(rows));
        cl_platform_id platform = nullptr;
        cl_device_id device = nullptr;
        ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
        ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
        cl_int made = CL_OUT_OF_RESOURCES;
        const cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &made);
        ASSERT_EQ(made, CL_SUCCESS);
        clReleaseContext(context);
        if (*row->why == '\0')
            EXPECT_EQ(contexts_released(), 1u);
        else
            EXPECT_NONFATAL_FAILURE(contexts_released(), row->why);
        return;
    }
    const std::string alone = test::opencl_vendor_folder(
        std::filesystem::path(CELLUVIA_TEST_WORK) / "context-ends-vendors", {.machine = true});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rerun_refusing(row.name, alone, row.refuse, "", row.version), 0);
    }
}

// Rules of the device's growth seen through the driver's calls, each in a fresh process with PoCL
// alone:
// - its context refused twice in a row while nothing of the device is lent (the cache's, then the
//   first frame's, which fails): the driver is asked again at once, and every later frame renders;
// - a pool refused a later queue keeps the queues it made, whatever the code: every frame renders,
//   and no further context is made (the cache's context and the one the store reads counts on);
// - a burst of renders makes one further context at a time: 48 renders need two besides the first.
TEST(DeviceQueues, GrowthAsksTheDriverOnlyAsFarAsNeeded)
{
    const struct {
        const char* name;
        const char* refuse;
        int instances;        // renders at once after a first frame; 0: 3 frames one after another
        unsigned max_contexts;
    } rows[] = {
        {"context-twice", "clCreateContext:count=2", 0, 4},
        {"pool-queue-other", "clCreateCommandQueue:after=4,count=1,error=-6", 0, 2},
        {"pool-queue-resources", "clCreateCommandQueue:after=4,count=1", 0, 2},
        {"burst", "clCreateContext:off", 48, 5},
    };
    if (const char* name = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(name);
        for (const auto& row : rows) {
            if (std::string(row.name) != name) continue;
            Renders r(std::max(row.instances, 1));
            if (std::string(name) == "context-twice") {
                // The first frame meets the second refusal and fails, told; the next asks at once.
                Renders first(1);
                first.render(0);
                EXPECT_EQ(first.messages(kOfxMessageError).size(), 1u);
            }
            r.render(0);
            if (row.instances > 0)
                r.at_once(2);
            else
                for (int f = 0; f < 2; ++f) r.render(0);
            expect_all_rendered(r, size_t(1 + std::max(row.instances, 1) * 2));
            EXPECT_LE(calls_of("clCreateContext").calls, row.max_contexts);
            for (const std::string& m : r.messages(kOfxMessageWarning)) ADD_FAILURE() << m;
        }
        return;
    }
    rerun_each_row("growth-asks-vendors", rows);
}

} // namespace
} // namespace celluvia::ofx
