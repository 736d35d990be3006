// A frame its host no longer wants (the image-effect suite's abort answered yes) stops: no stage is
// sent once the host has said so, a wait ends at its next ask, and the frame returns as a success,
// its output unfinished, with nothing told. The frames after it, its instance's and other
// instances', render as frames never stopped do. Each case runs in a process of its own with the
// driver stand-in preloaded, which counts the launches, makes the small device or refuses builds;
// stages are counted, never timed.

#include "cl_fault_counts.hpp"
#include "opencl_vendors.hpp"
#include "rerun_preloaded.hpp"
#include "small_frame.hpp"

#include "celluvia/ofxhost/host.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace celluvia::ofx {
namespace {

namespace fs = std::filesystem;
using ofxhost::Host;
using ofxhost::Image;
using ofxhost::Instance;
using ofxhost::RenderRequest;

using test::calls_of;
using test_frame::full_hd_frame;

// Launches sent to the driver so far.
unsigned long launches() { return calls_of("clEnqueueNDRangeKernel").calls; }

constexpr float unwritten = -7.0f;

// What one render gave: its status, output, the host's messages, its asks of abort and the launches.
struct Outcome {
    bool returned = false;
    std::string failure;
    std::vector<float> pixels;
    std::vector<std::string> told; // errors and warnings posted during the render
    size_t told_before_yes = 0;    // of those, posted before the first yes
    int asks = 0;                  // of abort
    int yes = 0;                   // of those answered yes
    unsigned long launches = 0;    // sent during the render
    unsigned long after_yes = 0;   // sent after the first yes
};

std::string describe(const Outcome& o)
{
    std::string text = o.returned ? "returned" : "failed: " + o.failure;
    text += ", " + std::to_string(o.asks) + " asks, " + std::to_string(o.yes) + " yes, " + std::to_string(o.launches) +
            " launches, " + std::to_string(o.after_yes) + " after the first yes";
    for (size_t i = 0; i < o.told.size(); ++i)
        text += (i < o.told_before_yes ? "\n  told: " : "\n  told after the yes: ") + o.told[i];
    return text;
}

// When the host answers yes, and what runs at its first yes.
struct Abort {
    int from_call = 0;
    std::chrono::milliseconds after{0};
    std::function<void()> at_yes;
};

Abort from_ask(int ask, std::function<void()> at_yes = {})
{
    Abort a;
    a.from_call = ask;
    a.at_yes = std::move(at_yes);
    return a;
}

Abort after(std::chrono::milliseconds time)
{
    Abort a;
    a.after = time;
    return a;
}

// Instances of a bundle in one host, with the parameters given, rendering on host memory or the
// host's OpenCL queue.
class Effects {
public:
    Effects(const char* bundle, int instances, const test_frame::Settings& settings = test_frame::grain_off)
    {
        auto made = test_frame::filter_instances(host_, bundle, instances, settings);
        if (!made) {
            ADD_FAILURE() << made.error().message();
            return;
        }
        effects_ = std::move(*made);
    }

    Outcome render(size_t instance, const Image& source, bool opencl, Abort abort = {})
    {
        Outcome o;
        if (instance >= effects_.size()) return o;
        Image output(source.width, source.height, unwritten);
        RenderRequest request;
        request.source = &source;
        request.output = &output;
        request.opencl = opencl;
        request.abort_from_call = abort.from_call;
        request.abort_after = abort.after;
        unsigned long at_yes = 0;
        size_t messages_at_yes = 0;
        request.on_abort = [&] {
            at_yes = launches();
            messages_at_yes = messages_seen();
            if (abort.at_yes) abort.at_yes();
        };
        const size_t seen = messages_seen();
        const unsigned long before = launches();
        const auto done = effects_[instance]->render(request);
        const unsigned long after = launches();
        o.returned = bool(done);
        if (!done) o.failure = done.error().message();
        o.pixels = std::move(output.pixels);
        o.asks = effects_[instance]->abort_asks();
        o.yes = effects_[instance]->aborts_answered();
        o.launches = after - before;
        o.after_yes = o.yes > 0 ? after - at_yes : 0;
        const auto messages = host_.messages();
        for (size_t i = seen; i < messages.size(); ++i)
            if (messages[i].type == kOfxMessageError || messages[i].type == kOfxMessageWarning) {
                o.told.push_back(messages[i].type + ": " + messages[i].text);
                o.told_before_yes += o.yes == 0 || i < messages_at_yes;
            }
        return o;
    }

private:
    // Renders of other instances on other threads post too: a render's messages are those posted
    // since it began, which at once is good enough for "none".
    size_t messages_seen() { return host_.messages().size(); }

    Host host_;
    std::vector<std::unique_ptr<Instance>> effects_;
};

// What a frame the host stopped gives back: a success with nothing told, no ask after the first
// yes, and no launch after it.
void expect_stopped(const Outcome& o)
{
    SCOPED_TRACE(describe(o));
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(o.told.empty());
    EXPECT_EQ(o.yes, 1);
    EXPECT_EQ(o.after_yes, 0u);
}

// Reruns the case as `row` in a process of its own, the driver stand-in preloaded and refusing nothing.
int rerun_as(const std::string& row)
{
    return test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY, {{"CELLUVIA_TEST_ROW", row},
                                                              {"CELLUVIA_TEST_REFUSE", ""},
                                                              {"CELLUVIA_TEST_DEVICE_MEMORY", ""},
                                                              {"CELLUVIA_TEST_MAX_ALLOCATION", ""}});
}

// Grain, bloom, vignette and defringe on, grain pinned and on a small canvas (the test bundle).
const test_frame::Settings heavy_look = {
    {"grainEnabled", "1"}, {"bloomCorrectionEnabled", "1"}, {"vignetteEnabled", "1"},
    {"inputEnabled", "1"}, {"testGrainCanvasScale", "0.1"}, {"testGrainTimer", "0.25"},
};

// Abort answered yes from the first ask, from the middle of a whole frame's asks and from its last:
// on host memory and on the host's queue, no launch follows the yes, the frame returns as a success
// with nothing told and its output unfinished (untouched when stopped at once), and the instance's
// next frame equals the frame rendered before any stop. Meanwhile another instance, on a thread of
// its own, renders frames equal to that one, never stopped.
class StoppedFrames : public ::testing::TestWithParam<bool> {};

TEST_P(StoppedFrames, SendNoStageAfterTheYesAndLeaveLaterFramesAndOtherInstancesAsTheyWere)
{
    const bool opencl = GetParam();
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        EXPECT_EQ(rerun_as("stages"), 0);
        return;
    }
    const Image source = test_frame::source_frame();
    Effects effects(CELLUVIA_TEST_BUNDLE, 2, heavy_look);
    const Outcome plain = effects.render(0, source, opencl);
    ASSERT_TRUE(plain.returned && plain.told.empty()) << describe(plain);
    ASSERT_EQ(plain.yes, 0);
    EXPECT_GE(plain.asks, 8) << "a frame asks before each of its stages";
    ASSERT_EQ(effects.render(1, source, opencl).pixels, plain.pixels) << "grain is not pinned";

    for (const int from : {1, plain.asks / 2, plain.asks}) {
        SCOPED_TRACE("abort from ask " + std::to_string(from) + " of a frame's " + std::to_string(plain.asks));
        const Outcome o = effects.render(0, source, opencl, from_ask(from));
        expect_stopped(o);
        EXPECT_LT(o.launches, plain.launches);
        if (from == plain.asks / 2) {
            EXPECT_GT(o.launches, 0u) << "no stage ran before the middle ask";
        }
        EXPECT_NE(o.pixels, plain.pixels);
        if (from == 1) {
            EXPECT_EQ(o.launches, 0u);
            EXPECT_EQ(o.pixels, Image(source.width, source.height, unwritten).pixels);
        }
        const Outcome next = effects.render(0, source, opencl);
        EXPECT_TRUE(next.returned && next.told.empty() && next.yes == 0) << describe(next);
        EXPECT_EQ(next.pixels, plain.pixels);
    }

    // Stopped frames of one instance beside whole frames of another.
    std::vector<Outcome> others;
    std::thread other([&] {
        for (int f = 0; f < 6; ++f) others.push_back(effects.render(1, source, opencl));
    });
    for (int f = 0; f < 6; ++f) {
        // The other thread's launches count too: only what the stopped frame says is compared.
        const Outcome o = effects.render(0, source, opencl, from_ask(1 + f % 4));
        EXPECT_TRUE(o.returned && o.told.empty() && o.yes == 1) << describe(o);
    }
    other.join();
    for (const Outcome& o : others) {
        SCOPED_TRACE(describe(o));
        EXPECT_TRUE(o.returned);
        EXPECT_EQ(o.yes, 0);
        EXPECT_EQ(o.pixels, plain.pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, StoppedFrames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "host_queue" : "host_memory";
                         });

// A frame that fails after its host said stop tells nothing more and leaves its output as the host
// gave it, where the render's failure is told (a failure in its State update) and where a stage's is
// (the film chain's stage): the host throws the frame away. The failure comes right after an ask, as
// after a wait that took the yes and went on. Answered yes from each ask in turn: nothing is told
// after the yes and the output stays unwritten; a frame never stopped tells its failure once, its
// output the source.
class FailuresAfterTheStop : public ::testing::TestWithParam<const char*> {};

TEST_P(FailuresAfterTheStop, TellNothingAndLeaveTheOutputAsTheHostGaveIt)
{
    const std::string at = GetParam();
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        EXPECT_EQ(rerun_as(at), 0);
        return;
    }
    const Image source = test_frame::source_frame();
    Effects effects(CELLUVIA_TEST_BUNDLE, 1, {{"grainEnabled", "0"}, {"testFailAt", at}});
    // From 0 (never), then from each ask of a frame never stopped.
    int asks = 0;
    for (int from = 0; from <= asks; ++from) {
        const Outcome o = effects.render(0, source, false, from_ask(from));
        if (from == 0)
            asks = o.asks;
        SCOPED_TRACE("abort from ask " + std::to_string(from) + ": " + describe(o));
        EXPECT_TRUE(o.returned);
        EXPECT_EQ(o.told_before_yes, o.told.size());
        if (o.yes == 0) {
            ASSERT_EQ(o.told.size(), 1u);
            EXPECT_NE(o.told[0].find("Test failure in the"), std::string::npos);
            EXPECT_EQ(o.pixels, source.pixels);
        } else {
            EXPECT_LE(o.told.size(), 1u);
            EXPECT_EQ(o.pixels, Image(source.width, source.height, unwritten).pixels);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sites, FailuresAfterTheStop, ::testing::Values("update", "stage"));

// Two frames at once on host memory, grain off, on a device with memory for 1.1 frames (their peak
// alone). Frame A stops between two stages and holds its memory there until B is done (its host's
// answer waits); B, short of memory, waits in the memory line for A and is answered yes after
// 200 ms: its wait ends at that ask, B returns as a stopped frame, and both instances' next frames
// render as the first frame did. Without the ask in the wait B would wait for A, which waits for B,
// until the line's limit ran out.
TEST(StoppedWaits, AFrameWaitingForMemoryStopsAtItsNextAsk)
{
    const char* row = std::getenv("CELLUVIA_TEST_ROW");
    if (row == nullptr) {
        const fs::path counts = fs::path(CELLUVIA_TEST_WORK) / "frame-stop-memory.counts";
        fs::create_directories(counts.parent_path());
        ASSERT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY, {{"CELLUVIA_TEST_ROW", "one-frame"},
                                                                     {"CELLUVIA_TEST_FAULT_COUNTS", counts.string()},
                                                                     {"CELLUVIA_TEST_REFUSE", ""},
                                                                     {"CELLUVIA_TEST_DEVICE_MEMORY", ""},
                                                                     {"CELLUVIA_TEST_MAX_ALLOCATION", ""}}),
                  0);
        const unsigned long peak = test::first_count(counts, "device-memory");
        ASSERT_GT(peak, 0u);
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                        {{"CELLUVIA_TEST_ROW", "waits"},
                                         {"CELLUVIA_TEST_DEVICE_MEMORY", std::to_string(peak * 11 / 10)},
                                         {"CELLUVIA_TEST_FAULT_COUNTS", ""},
                                         {"CELLUVIA_TEST_REFUSE", ""},
                                         {"CELLUVIA_TEST_MAX_ALLOCATION", ""}}),
                  0);
        return;
    }
    const Image source = full_hd_frame();
    Effects effects(CELLUVIA_PLUGIN_BUNDLE, 2);
    const Outcome plain = effects.render(0, source, false);
    ASSERT_TRUE(plain.returned && plain.told.empty()) << describe(plain);
    if (std::string(row) == "one-frame") return;

    std::mutex lock;
    std::condition_variable changed;
    bool a_holds = false, b_done = false;
    Outcome a;
    std::thread first([&] {
        a = effects.render(0, source, false, from_ask(plain.asks / 2, [&] {
                               std::unique_lock hold(lock);
                               a_holds = true;
                               changed.notify_all();
                               changed.wait(hold, [&] { return b_done; });
                           }));
    });
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return a_holds; });
    }
    const Outcome b = effects.render(1, source, false, after(std::chrono::milliseconds(200)));
    {
        std::lock_guard hold(lock);
        b_done = true;
    }
    changed.notify_all();
    first.join();
    expect_stopped(a);
    expect_stopped(b);
    EXPECT_NE(b.pixels, plain.pixels) << "B rendered beside A: the device had memory for both";
    for (size_t i : {0, 1}) {
        const Outcome next = effects.render(i, source, false);
        SCOPED_TRACE(describe(next));
        EXPECT_TRUE(next.returned && next.told.empty());
        EXPECT_EQ(next.pixels, plain.pixels);
    }
}

// PoCL alone on host memory, the device's first three program builds refused for want of
// resources: the first frame's build is refused and the frame waits out the device's rest, answered
// yes from its third ask. It stops in the rest, without building again, as a stopped frame; the
// next frame waits out the rests, builds and renders as a frame rendered where nothing was refused.
TEST(StoppedWaits, AFrameRestingAfterARefusedBuildStopsAtItsNextAsk)
{
    const fs::path reference = fs::path(CELLUVIA_TEST_WORK) / "frame-stop-rest-plain.bin";
    const Image source = test_frame::source_frame();
    const char* row = std::getenv("CELLUVIA_TEST_ROW");
    if (row == nullptr) {
        fs::create_directories(reference.parent_path());
        const std::string alone = test::opencl_vendor_folder(fs::path(CELLUVIA_TEST_WORK) / "frame-stop-rest-vendors",
                                                             {.machine = true});
        for (const char* each : {"plain", "rest"}) {
            SCOPED_TRACE(each);
            EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                            {{"CELLUVIA_TEST_ROW", each},
                                             {"OCL_ICD_VENDORS", alone},
                                             {"CELLUVIA_TEST_REFUSE", std::string(each) == "rest"
                                                                          ? "clBuildProgram:count=3"
                                                                          : ""},
                                             {"CELLUVIA_TEST_CONTEXTS_BEFORE_REFUSAL", ""},
                                             {"CELLUVIA_TEST_BUILDS_BEFORE_FAILURE", ""},
                                             {"CELLUVIA_TEST_DEVICE_MEMORY", ""},
                                             {"CELLUVIA_TEST_MAX_ALLOCATION", ""}}),
                      0);
        }
        return;
    }
    Effects effects(CELLUVIA_PLUGIN_BUNDLE, 1);
    if (std::string(row) == "plain") {
        const Outcome plain = effects.render(0, source, false);
        ASSERT_TRUE(plain.returned && plain.told.empty()) << describe(plain);
        test_frame::write_floats(reference, plain.pixels);
        return;
    }
    const std::vector<float> plain = test_frame::read_floats(reference);
    ASSERT_EQ(plain.size(), source.pixels.size());

    // Its first ask comes before its first build, the next ones every 50 ms through the rest (125 ms).
    const Outcome stopped = effects.render(0, source, false, from_ask(3));
    expect_stopped(stopped);
    EXPECT_EQ(calls_of("clBuildProgram").calls, 1u) << "the stopped frame built again";
    const Outcome next = effects.render(0, source, false);
    SCOPED_TRACE(describe(next));
    EXPECT_TRUE(next.returned && next.told.empty());
    EXPECT_EQ(next.pixels, plain);
    EXPECT_EQ(calls_of("clBuildProgram").refused, 3u);
}

} // namespace
} // namespace celluvia::ofx
