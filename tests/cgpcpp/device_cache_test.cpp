// The OpenCL device cache: device kinds, the pool of 16 queues and its growth.
#include "gpu_test_support.hpp"
#include "celluvia/gpu/device_growth.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/frame_stop.hpp"
#include "opencl/clHelper.hpp"
#include "opencl_vendors.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

using namespace celluvia;

namespace {

uint64_t first_device_id(gpu_device_cache& cache)
{
    auto devices = cache.get_device_list(device_kind_gpu | device_kind_cpu | device_kind_other);
    return devices.empty() ? ~uint64_t{0} : get_device_id(devices.front());
}

int kind_of(const void* device)
{
    cl_device_type type = 0;
    clGetDeviceInfo(static_cast<const clHelper::Device*>(device)->clDeviceID, CL_DEVICE_TYPE, sizeof(type), &type,
                    nullptr);
    return type == CL_DEVICE_TYPE_GPU ? device_kind_gpu : type == CL_DEVICE_TYPE_CPU ? device_kind_cpu : device_kind_other;
}

} // namespace

TEST(DeviceCache, ListsTheDevicesWhoseKindIsInTheMask)
{
    gpu_device_cache cache;
    auto all = cache.get_device_list(device_kind_gpu | device_kind_cpu | device_kind_other);
    ASSERT_FALSE(all.empty());
    for (int mask : {0, 2, 4, 6, 8}) {
        std::vector<const void*> expected;
        for (auto* device : all)
            if (kind_of(device) & mask) expected.push_back(device);
        EXPECT_EQ(cache.get_device_list(mask), expected) << "mask " << mask;
    }
    EXPECT_EQ(cache.get_device_list(), cache.get_device_list(6));
}

// Beside PoCL, a GPU whose context cannot be made is logged once and left out of the cache and its
// list, named with why among the devices of its kind, and PoCL's device lends its queues; one that
// opens is listed first, as the driver loader sorts it. The driver loader reads its vendor list
// once, so each row is a child process.
TEST(DeviceCache, ADeviceThatCannotBeOpenedIsLeftOutAndTheOthersServe)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto root = std::filesystem::path(testing::TempDir()) / "device-cache-vendors";
    const std::string folder = test::opencl_vendor_folder(root, {.machine = true, .stub = true});
    setenv("OCL_ICD_VENDORS", folder.c_str(), 1);
    for (const char* fault : {"context", "build"}) {
        const std::string log_file = folder + "/" + fault + ".log";
        std::filesystem::remove(log_file);
        setenv("CELLUVIA_LOGFILE", log_file.c_str(), 1);
        setenv("CELLUVIA_STUB_ICD_FAULT", fault, 1);
        EXPECT_EXIT(
            {
                gpu_device_cache cache;
                const auto devices = cache.get_device_list(device_kinds_all);
                bool lent = !devices.empty();
                for (const void* device : devices) {
                    const void* queue = cache.get_command_queue(get_device_id(device));
                    lent = lent && queue != nullptr;
                    cache.return_command_queue(queue);
                }
                const bool stub_first = describe_device(devices.front()).starts_with("device \"Stub GPU\"");
                // A device left out is named with why, among the devices of its kind only.
                const std::vector<std::string> unopened =
                    stub_first ? std::vector<std::string>{}
                               : std::vector<std::string>{"device \"Stub GPU\", platform \"Stub platform\": its "
                                                          "context cannot be made (error -2)"};
                if (cache.unopened_devices(device_kind_gpu) != unopened || !cache.unopened_devices(device_kind_cpu).empty())
                    std::exit(5);
                std::exit(!lent ? 2 : stub_first ? 3 : 4);
            },
            testing::ExitedWithCode(std::string(fault) == "context" ? 4 : 3), "")
            << fault;
        std::ifstream log(log_file);
        std::string lines;
        for (std::string line; std::getline(log, line);)
            if (line.find("left out") != std::string::npos) lines += line + "\n";
        if (std::string(fault) == "context") {
            EXPECT_NE(lines.find("OpenCL device left out: Unable to create new OpenCL context for device: Stub GPU "
                                 "(device \"Stub GPU\", platform \"Stub platform\")\n"),
                      std::string::npos)
                << lines;
        }
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), std::string(fault) == "context" ? 1 : 0) << lines;
    }
    unsetenv("OCL_ICD_VENDORS");
    unsetenv("CELLUVIA_STUB_ICD_FAULT");
}

TEST(DeviceCache, LendsSixteenQueuesThenAddsAnItem)
{
    gpu_device_cache cache;
    const uint64_t id = first_device_id(cache);
    std::vector<const void*> lent;
    for (int i = 0; i < 16; ++i) lent.push_back(cache.get_command_queue(id));
    EXPECT_EQ(std::set<const void*>(lent.begin(), lent.end()).size(), 16u);

    const void* seventeenth = cache.get_command_queue(id);
    ASSERT_NE(seventeenth, nullptr);
    EXPECT_EQ(std::count(lent.begin(), lent.end(), seventeenth), 0);
    EXPECT_EQ(get_device_id(cache.get_default_device()), id);
    // The second item lends its other queues once a render built there.
    cache.command_queue_built(seventeenth);

    // A returned queue of the first item is lent before any further queue of the second.
    cache.return_command_queue(lent[5]);
    EXPECT_EQ(cache.get_command_queue(id), lent[5]);
    // Queues the cache never lent change nothing.
    cache.return_command_queue(test::queue());
    EXPECT_NE(cache.get_command_queue(id), test::queue());
}

// A further context whose first render failed before its build is retired with its queue still lent;
// when that queue comes back, the context and its queues go.
TEST(DeviceCache, ARetiredContextWhoseLastQueueComesBackAfterItsRetirementIsReleased)
{
    gpu_device_cache cache;
    const uint64_t id = first_device_id(cache);
    std::vector<const void*> lent;
    for (int i = 0; i < 16; ++i) lent.push_back(cache.get_command_queue(id));
    const void* further = cache.get_command_queue(id);
    ASSERT_NE(further, nullptr);
    cl_context context = nullptr;
    ASSERT_EQ(clGetCommandQueueInfo(static_cast<cl_command_queue>(const_cast<void*>(further)), CL_QUEUE_CONTEXT,
                                    sizeof context, &context, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(clRetainContext(context), CL_SUCCESS);
    const auto references = [context] {
        cl_uint count = 0;
        clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof count, &count, nullptr);
        return count;
    };
    EXPECT_TRUE(cache.command_queue_unproved(further, "its first texture was refused"));
    // Retired, its queue still lent: the cache holds it.
    EXPECT_GT(references(), 1u);
    cache.return_command_queue(further);
    // Only this test's own reference is left.
    EXPECT_EQ(references(), 1u);
    clReleaseContext(context);
    for (const void* queue : lent) cache.return_command_queue(queue);
}

TEST(DeviceCache, UnknownIdsGiveNullAndMakeNothing)
{
    gpu_device_cache cache;
    EXPECT_EQ(cache.get_command_queue(12345), nullptr);
    EXPECT_EQ(cache.get_device(12345), nullptr);
    const void* before = cache.get_default_device();
    EXPECT_EQ(cache.get_default_device(), before);
    const void* queue = cache.get_default_command_queue();
    EXPECT_NE(queue, nullptr);
    cache.return_command_queue(queue);
}

// Renders on several threads borrow and give back queues while the item list grows.
TEST(DeviceCache, ConcurrentLendingWhileTheListGrows)
{
    gpu_device_cache cache;
    const uint64_t id = first_device_id(cache);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            std::vector<const void*> mine;
            for (int i = 0; i < 12; ++i) {
                const void* q = nullptr;
                // A further item in the making lends one queue until a render built there.
                for (;;) {
                    try {
                        q = cache.get_command_queue(id);
                        break;
                    } catch (const device_busy&) {
                        std::this_thread::yield();
                    }
                }
                if (!q) ++failures;
                cache.command_queue_built(q);
                mine.push_back(q);
            }
            for (size_t i = 0; i < mine.size(); i += 2) cache.return_command_queue(mine[i]);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Only a decimal sum of the kind bits (2 GPU, 4 CPU, 8 other) overrides the mask, with white space
// around it as env files leave it; anything else leaves the mask and is said to be ignored.
TEST(DeviceCache, DeviceKindsFromTheEnvironment)
{
    // The suite's setting comes back for the tests after this one.
    const char* suite = std::getenv("CELLUVIA_DEVICE_KINDS");
    const std::string kept = suite ? suite : "";
    const struct {
        const char* text;
        int mask;
        bool ignored;
    } cases[] = {
        {"6", 6, false},   {"4", 4, false},     {"14", 14, false},  {"6 ", 6, false},  {"6\r", 6, false},
        {" 6\n", 6, false}, {"010", 10, false}, {"", 2, false},     {" \t", 2, false}, {"0x8", 2, true},
        {"0", 2, true},    {"1", 2, true},      {"3", 2, true},     {"16", 2, true},   {"-2", 2, true},
        {"+6", 2, true},   {"six", 2, true},    {"6 6", 2, true},   {"99999999999", 2, true},
    };
    for (const auto& c : cases) {
        setenv("CELLUVIA_DEVICE_KINDS", c.text, 1);
        EXPECT_EQ(effective_device_kind_mask(2), c.mask) << "\"" << c.text << "\"";
        EXPECT_EQ(ignored_device_kinds_setting().has_value(), c.ignored) << "\"" << c.text << "\"";
    }
    // Setting the kinds is advised only when the machine has a device of a kind the mask leaves out.
    const std::string advice = " (set CELLUVIA_DEVICE_KINDS, e.g. 6 for GPU and CPU)";
    const struct {
        const char* text;
        int mask, machine_kinds;
        std::string said;
    } advised[] = {
        {"", 2, 4, advice},
        {"", 2, 2, ""},
        {"14", 14, 0, ""},
        {"6", 6, 4, ""},
        {"six", 2, 6, advice + "; CELLUVIA_DEVICE_KINDS=six is not a sum of the kinds 2 GPU, 4 CPU and 8 other and is "
                               "ignored"},
        {" 16\r", 2, 0, "; CELLUVIA_DEVICE_KINDS=16 is not a sum of the kinds 2 GPU, 4 CPU and 8 other and is ignored"},
    };
    for (const auto& a : advised) {
        setenv("CELLUVIA_DEVICE_KINDS", a.text, 1);
        EXPECT_EQ(device_kinds_advice(a.mask, a.machine_kinds), a.said) << "\"" << a.text << "\"";
    }
    if (suite)
        setenv("CELLUVIA_DEVICE_KINDS", kept.c_str(), 1);
    else
        unsetenv("CELLUVIA_DEVICE_KINDS");
    EXPECT_EQ(device_kinds_text(2), "GPU");
    EXPECT_EQ(device_kinds_text(4), "CPU");
    EXPECT_EQ(device_kinds_text(14), "GPU|CPU|other");
    EXPECT_EQ(device_kinds_text(0), "none");
}

// Only a device that is exactly a GPU or exactly a CPU is of that kind; with the default-device bit,
// or of any other type, it is another kind.
TEST(DeviceCache, KindsOfOpenCLDeviceTypes)
{
    const std::pair<cl_device_type, int> cases[] = {
        {CL_DEVICE_TYPE_GPU, device_kind_gpu},
        {CL_DEVICE_TYPE_CPU, device_kind_cpu},
        {CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, device_kind_other},
        {CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_DEFAULT, device_kind_other},
        {CL_DEVICE_TYPE_ACCELERATOR, device_kind_other},
        {CL_DEVICE_TYPE_CUSTOM, device_kind_other},
        {0, device_kind_other},
    };
    for (const auto& [type, kind] : cases) EXPECT_EQ(device_kind_of_opencl_type(type), kind) << type;
}

// The override is for the render path's mask alone: explicit masks keep their meaning under it.
TEST(DeviceCache, ExplicitMasksIgnoreTheDeviceKindsOverride)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("CELLUVIA_DEVICE_KINDS", "8", 1);
            gpu_device_cache cache;
            const auto all = cache.get_device_list(device_kind_gpu | device_kind_cpu | device_kind_other);
            bool same = true;
            for (int mask : {2, 4, 6, 8}) {
                std::vector<const void*> expected;
                for (auto* device : all)
                    if (kind_of(device) & mask) expected.push_back(device);
                same = same && cache.get_device_list(mask) == expected;
            }
            // PoCL's CPU device is listed for the CPU mask although the override names other kinds only.
            std::exit(same && !cache.get_device_list(device_kind_cpu).empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Every queue of the device lent: one further item is made and lends one queue until a render has
// built there; its build failing retires it and holds the growth while queues of the first are lent.
TEST(DeviceCache, AFurtherItemStaysInTheMakingUntilItsBuildEnds)
{
    gpu_device_cache cache;
    const uint64_t id = first_device_id(cache);
    std::vector<const void*> lent;
    for (int i = 0; i < 16; ++i) lent.push_back(cache.get_command_queue(id));
    cache.command_queue_built(lent[0]);
    const void* making = cache.get_command_queue(id);
    ASSERT_NE(making, nullptr);
    EXPECT_THROW(cache.get_command_queue(id), device_busy);
    // Given back before its build ended: that queue is lent again, still alone.
    cache.return_command_queue(making);
    EXPECT_EQ(cache.get_command_queue(id), making);
    EXPECT_THROW(cache.get_command_queue(id), device_busy);
    cache.retire_command_queue(making, "its program does not build");
    EXPECT_THROW(cache.get_command_queue(id), device_busy);
    // The first item retired too: with nothing lent, none could come back, and the driver is asked
    // at once, whatever the wait.
    cache.retire_command_queue(lent[0], "its program does not build");
    for (const void* q : lent) cache.return_command_queue(q);
    EXPECT_NE(cache.get_command_queue(id), nullptr);
}

// A render on the item in the making failing before its build ended (its store's queue, a texture
// or a kernel refused), on a device that has not built yet: the item leaves the making, lends no
// queue again, and holds the growth while queues of the first are lent. A failure on an item in
// service changes nothing.
TEST(DeviceCache, AFurtherItemWhoseRenderFailsBeforeItsBuildLeavesTheMaking)
{
    gpu_device_cache cache;
    const uint64_t id = first_device_id(cache);
    std::vector<const void*> lent;
    for (int i = 0; i < 16; ++i) lent.push_back(cache.get_command_queue(id));
    const void* making = cache.get_command_queue(id);
    ASSERT_NE(making, nullptr);
    EXPECT_FALSE(cache.command_queue_unproved(lent[0], "Unable to create new OpenCL command queue: error -5"));
    EXPECT_TRUE(cache.command_queue_unproved(making, "Unable to create new OpenCL command queue: error -5"));
    EXPECT_FALSE(cache.command_queue_unproved(making, "Unable to create new OpenCL command queue: error -5"));
    cache.return_command_queue(making);
    EXPECT_THROW(cache.get_command_queue(id), device_busy);
    // A queue of the first comes back and serves.
    cache.return_command_queue(lent[3]);
    EXPECT_EQ(cache.get_command_queue(id), lent[3]);
    for (const void* q : lent) cache.return_command_queue(q);
}

// The first build refused for want of resources: the device rests, and says how long.
TEST(DeviceCache, ABuildRefusedForWantOfResourcesRestsTheDevice)
{
    gpu_device_cache cache;
    const uint64_t id = first_device_id(cache);
    const void* q = cache.get_command_queue(id);
    cache.retire_command_queue(q, "its program build was refused (error -5)", true);
    try {
        cache.get_command_queue(id);
        ADD_FAILURE() << "lent during the wait";
    } catch (const device_resting& e) {
        EXPECT_EQ(std::string(e.what()).rfind("its program build was refused (error -5), built again in ", 0), 0u)
            << e.what();
    }
}

// The waits of the growth rule: from the first wait, doubling, bounded.
TEST(DeviceGrowth, WaitsDoubleFromTheFirstAndAreBounded)
{
    EXPECT_EQ(DeviceGrowth::wait_after(0).count(), 0);
    EXPECT_LE(DeviceGrowth::first_wait, std::chrono::milliseconds(1000));
    EXPECT_EQ(DeviceGrowth::wait_after(1), DeviceGrowth::first_wait);
    for (unsigned n = 1; n < 200; ++n) {
        EXPECT_GE(DeviceGrowth::wait_after(n + 1), DeviceGrowth::wait_after(n));
        EXPECT_LE(DeviceGrowth::wait_after(n + 1), std::max(2 * DeviceGrowth::wait_after(n), DeviceGrowth::longest_wait));
        EXPECT_LE(DeviceGrowth::wait_after(n), DeviceGrowth::longest_wait);
    }
    EXPECT_EQ(DeviceGrowth::wait_after(2), 2 * DeviceGrowth::first_wait);
    EXPECT_EQ(DeviceGrowth::wait_after(200), DeviceGrowth::longest_wait);
}

// A build passing on the context in the making ends the growth's wait: growth is open again at
// once, and the next failure waits the first wait, not a doubled one.
TEST(DeviceGrowth, ABuildPassingOnTheContextInTheMakingResetsTheGrowthWait)
{
    DeviceGrowth growth;
    const int first = 0, a = 0, c = 0, d = 0;
    constexpr uint64_t device = 7;
    growth.built(device, &first);
    ASSERT_TRUE(growth.begin(device, 16));
    growth.made(device, &a);
    growth.build_failed(device, &a, false, "its program does not build");
    EXPECT_EQ(growth.growth_wait(device), DeviceGrowth::first_wait);
    EXPECT_THROW(growth.begin(device, 16), device_busy);
    // With nothing of the device lent, the driver is asked at once, whatever the wait.
    ASSERT_TRUE(growth.begin(device, 0));
    growth.made(device, &c);
    growth.built(device, &c);
    EXPECT_EQ(growth.growth_wait(device).count(), 0);
    ASSERT_TRUE(growth.begin(device, 16));
    growth.made(device, &d);
    growth.build_failed(device, &d, false, "its program does not build");
    EXPECT_EQ(growth.growth_wait(device), DeviceGrowth::first_wait);
}

// A frame waiting for another frame's build of a further context asks the host whether it is still
// wanted: answered yes, it stops there instead of waiting for the build to end.
TEST(DeviceGrowth, AFrameWaitingForAnotherFramesFurtherContextStopsAtTheHostsAsk)
{
    DeviceGrowth growth;
    const int first = 0;
    constexpr uint64_t device = 9;
    growth.built(device, &first);
    // Another frame makes a further context.
    ASSERT_TRUE(growth.begin(device, 16));
    std::atomic<int> asks{0};
    std::atomic<bool> stopped{false}, ended{false};
    std::thread waiting([&] {
        frame_stop::Scope asked([&] { return ++asks > 0; });
        try {
            growth.begin(device, 16);
        } catch (const frame_stop::stopped&) {
            stopped = true;
        }
        ended = true;
    });
    // The other frame's context is refused once the waiting frame has ended, or after long enough
    // for a frame that does not ask.
    for (int i = 0; i < 500 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    growth.refused(device, "its context was refused");
    waiting.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(asks, 1);
}

// A context stands refused in the store only while no render has been served there since the
// failing render began: asks fail with its text meanwhile, and a render served there ends it.
TEST(DeviceStore, AContextStandsRefusedOnlyUntilARenderIsServedThere)
{
    DeviceStore& store = DeviceStore::instance();
    const void* queue = test::queue();
    uint64_t began = 0;
    ASSERT_NE(store.entry(queue, false, &began), nullptr);
    const device_error failure("the program does not build here", "its program does not build", true);

    // Served since the failing render began: no refusal.
    store.served(queue, true);
    EXPECT_FALSE(store.refuse(queue, failure, began));
    EXPECT_NE(store.entry(queue), nullptr);

    ASSERT_NE(store.entry(queue, false, &began), nullptr);
    EXPECT_TRUE(store.refuse(queue, failure, began));
    try {
        store.entry(queue);
        ADD_FAILURE() << "no refusal";
    } catch (const device_error& e) {
        EXPECT_STREQ(e.what(), "the program does not build here");
        EXPECT_EQ(e.summary(), "its program does not build");
        EXPECT_TRUE(e.passing());
    }
    store.served(queue, true);
    EXPECT_NE(store.entry(queue), nullptr);
}
