// A driver that refuses a call now and then (a GPU short of memory, of queues, of kernels) costs at
// most the frame during which it refused: that frame equals a plain render or is told failed, no
// later frame fails, no device is left out, and no cache keeps what was refused. Each case runs in a
// process of its own with the fault stand-in preloaded in front of the driver loader; the plain
// renders compared with come from this process, which has none.

#include "cl_fault_counts.hpp"
#include "rerun_preloaded.hpp"
#include "small_frame.hpp"

#include "celluvia/gpu/frame_memory.hpp"
#include "celluvia/ofxhost/host.hpp"
#include "celluvia/ofxhost/opencl.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace celluvia::ofx {
namespace {

namespace fs = std::filesystem;
using ofxhost::Host;
using ofxhost::Image;
using ofxhost::Instance;
using ofxhost::RenderRequest;

using test::first_count;
using test_frame::full_hd_frame;
using test_frame::height;
using test_frame::read_floats;
using test_frame::source_frame;
using test_frame::width;
using test_frame::write_floats;

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The stand-in's own functions, found in the process it is preloaded into.
int arm(const std::string& rules)
{
    using Arm = int (*)(const char*);
    const auto f = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "celluvia_test_faults_arm"));
    return f != nullptr ? f(rules.c_str()) : -2;
}

// Calls refused so far of the entry points the rules name.
unsigned long refused(const std::string& rules)
{
    using Count = int (*)(const char*, unsigned long*, unsigned long*);
    const auto f = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "celluvia_test_faults_count"));
    unsigned long total = 0;
    std::stringstream entries(rules);
    for (std::string entry; f != nullptr && std::getline(entries, entry, ';');) {
        unsigned long calls = 0, refusals = 0;
        if (f(entry.substr(0, entry.find(':')).c_str(), &calls, &refusals) == 0) total += refusals;
    }
    return total;
}

// One instance of the shipped plug-in, grain off, rendering a frame at a time on host memory or on
// the host's OpenCL queue.
class Frames {
public:
    explicit Frames(bool opencl) : opencl_(opencl)
    {
        auto made = test_frame::filter_instances(host_, CELLUVIA_PLUGIN_BUNDLE, 1);
        if (!made) {
            ADD_FAILURE() << made.error().message();
            return;
        }
        effect_ = std::move(made->front());
        // The host's own context and queue are made before any refusal: they are the host's.
        if (opencl_ && !host_.opencl()) ADD_FAILURE() << "no OpenCL runtime for the host";
    }

    struct Outcome {
        bool returned = false;           // the render's status was a success
        std::string failure;             // its text when it was not
        std::vector<float> pixels;       // the output as it came back
        std::vector<std::string> errors; // error messages posted during the render
        std::vector<std::string> warnings;
        bool told() const { return !returned || !errors.empty(); }
    };

    // The small frame, or `frame` when given.
    Outcome render(const Image* frame = nullptr)
    {
        Outcome o;
        if (!effect_) return o;
        const Image source = frame != nullptr ? *frame : source_frame();
        Image output(source.width, source.height, -7.0f);
        RenderRequest request;
        request.source = &source;
        request.output = &output;
        request.opencl = opencl_;
        host_.clear_messages();
        const auto done = effect_->render(request);
        o.returned = bool(done);
        if (!done) o.failure = done.error().message();
        o.pixels = std::move(output.pixels);
        for (const auto& m : host_.messages()) {
            if (m.type == kOfxMessageError) o.errors.push_back(m.text);
            if (m.type == kOfxMessageWarning) o.warnings.push_back(m.text);
        }
        return o;
    }

private:
    bool opencl_;
    Host host_;
    std::unique_ptr<Instance> effect_;
};

std::string describe(const Frames::Outcome& o)
{
    std::string text = o.returned ? "returned" : "failed: " + o.failure;
    for (const auto& e : o.errors) text += "\n  error: " + e;
    for (const auto& w : o.warnings) text += "\n  warning: " + w;
    return text;
}

struct Row {
    const char* name;
    const char* refuse; // the stand-in's rules, armed once the instance (and the host's queue) is made
    bool host_queue;    // on the host's OpenCL queue, else on host memory
    const char* storage; // the texture storage in which the refused calls are made; null: both
};

// The plug-in uploads through kernels and host pointers: it writes no buffer or image with a call of
// its own. Copies are what the render entry falls back on to give the host the source.
const Row rows[] = {
    {"buffer_first_memory", "clCreateBuffer:count=1", false, nullptr},
    {"buffer_first_queue", "clCreateBuffer:count=1", true, nullptr},
    {"buffers_every_third_memory", "clCreateBuffer:every=3,count=4", false, nullptr},
    {"buffers_every_third_queue", "clCreateBuffer:every=3,count=4", true, nullptr},
    {"image_first_memory", "clCreateImage:count=1", false, "image"},
    {"image_first_queue", "clCreateImage:count=1", true, "image"},
    {"images_every_other_memory", "clCreateImage:every=2,count=3", false, "image"},
    {"images_every_other_queue", "clCreateImage:every=2,count=3", true, "image"},
    {"kernel_first_memory", "clCreateKernel:count=1", false, nullptr},
    {"kernel_first_queue", "clCreateKernel:count=1", true, nullptr},
    {"kernels_later_memory", "clCreateKernel:after=4,count=2", false, nullptr},
    {"kernels_later_queue", "clCreateKernel:after=4,count=2", true, nullptr},
    {"launch_first_memory", "clEnqueueNDRangeKernel:count=1", false, nullptr},
    {"launch_first_queue", "clEnqueueNDRangeKernel:count=1", true, nullptr},
    {"launches_every_seventh_memory", "clEnqueueNDRangeKernel:every=7,count=3", false, nullptr},
    {"launches_every_seventh_queue", "clEnqueueNDRangeKernel:every=7,count=3", true, nullptr},
    {"read_buffer_memory", "clEnqueueReadBuffer:count=1", false, "buffer"},
    {"read_buffer_queue", "clEnqueueReadBuffer:count=1", true, nullptr},
    {"read_image_memory", "clEnqueueReadImage:count=1", false, "image"},
    {"launch_then_copies_queue",
     "clEnqueueNDRangeKernel:count=1;clEnqueueCopyBuffer:count=1;clEnqueueCopyImageToBuffer:count=1", true, nullptr},
    {"queue_first_queue", "clCreateCommandQueue:count=1", true, nullptr},
    {"context_first_queue", "clCreateContext:count=1", true, nullptr},
    {"build_first_queue", "clBuildProgram:count=1", true, nullptr},
    {"queue_first_memory", "clCreateCommandQueue:count=1", false, nullptr},
    {"store_queue_memory", "clCreateCommandQueue:after=16,count=1", false, nullptr},
    {"context_first_memory", "clCreateContext:count=1", false, nullptr},
    // A device's first build refused on host memory is its own lasting fault, as no context of it has
    // built the program: it is left out with a warning, and the frame renders on another device.
};

// A folder of the case's own: the two storages' cases may run at once.
fs::path work_dir()
{
    const char* storage = std::getenv("CELLUVIA_TEXTURE_STORAGE");
    const fs::path dir = fs::path(CELLUVIA_TEST_WORK) / "driver-refusals" / (storage != nullptr ? storage : "own");
    fs::create_directories(dir);
    return dir;
}

// The plain render of the path, from this process, which refuses nothing; written where the child
// reads it.
fs::path reference_file(bool host_queue)
{
    const fs::path file = work_dir() / (host_queue ? "plain-queue.bin" : "plain-memory.bin");
    static std::map<bool, bool> written;
    if (written[host_queue]) return file;
    Frames frames(host_queue);
    const auto plain = frames.render();
    EXPECT_TRUE(plain.returned && plain.errors.empty()) << describe(plain);
    EXPECT_NE(plain.pixels, source_frame().pixels);
    write_floats(file, plain.pixels);
    written[host_queue] = true;
    return file;
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class DriverRefusals : public ::testing::TestWithParam<Row> {};

// Frames render while the rules refuse, until every refusal they allow has been made (the frame
// that meets one equals a plain render or is told failed); then the later frames all render as the
// plain one, and no warning ever says a device was left out.
void run_row(const Row& row)
{
    const std::vector<float> plain = read_floats(std::getenv("CELLUVIA_TEST_REFERENCE"));
    ASSERT_EQ(plain.size(), size_t(width) * height * 4);
    Frames frames(row.host_queue);
    ASSERT_EQ(arm(row.refuse), 0) << row.refuse;
    unsigned long allowed = 0;
    std::stringstream entries(row.refuse), names(row.refuse);
    for (std::string entry; std::getline(entries, entry, ';');) allowed += std::stoul(entry.substr(entry.find("count=") + 6));
    const auto check = [&](const Frames::Outcome& o, const std::string& which) {
        SCOPED_TRACE(which + ": " + describe(o));
        for (const auto& w : o.warnings) EXPECT_EQ(w.find("left out"), std::string::npos) << w;
        if (o.told()) {
            for (const auto& e : o.errors) EXPECT_NE(e.find("device \""), std::string::npos) << e;
            return;
        }
        EXPECT_EQ(o.pixels, plain) << "a frame neither rendered nor told failed";
    };
    // Until the rules have refused all they may, or a frame met no more refusals (an entry point the
    // path does not call); then they refuse nothing more.
    unsigned long seen = 0;
    for (int frame = 1; frame <= 20; ++frame) {
        check(frames.render(), "frame " + std::to_string(frame));
        const unsigned long now = refused(row.refuse);
        if (now == allowed || (now > 0 && now == seen)) break;
        seen = now;
    }
    seen = refused(row.refuse);
    // The rules must have refused something on this path, or the row tests nothing.
    ASSERT_GT(seen, 0u) << row.refuse;
    std::string off;
    for (std::string entry; std::getline(names, entry, ';');) off += entry.substr(0, entry.find(':')) + ":off;";
    ASSERT_EQ(arm(off), 0) << off;
    for (int later = 0; later < 3; ++later) {
        const auto o = frames.render();
        SCOPED_TRACE("later frame " + std::to_string(later + 1) + ": " + describe(o));
        EXPECT_TRUE(o.returned);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_TRUE(o.warnings.empty());
        EXPECT_EQ(o.pixels, plain);
    }
}

TEST_P(DriverRefusals, EachFrameEqualsAPlainRenderOrIsToldFailed)
{
    const Row& row = GetParam();
    if (std::getenv("CELLUVIA_TEST_ROW") != nullptr) {
        run_row(row);
        return;
    }
    const char* storage = std::getenv("CELLUVIA_TEXTURE_STORAGE");
    if (row.storage != nullptr && (storage == nullptr || std::string(storage) != row.storage))
        GTEST_SKIP() << "the refused calls are made only with textures in " << row.storage << "s";
    EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                    {{"CELLUVIA_TEST_ROW", row.name},
                                     {"CELLUVIA_TEST_REFERENCE", reference_file(row.host_queue).string()}}),
              0);
}

INSTANTIATE_TEST_SUITE_P(Table, DriverRefusals, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// The entry point that makes textures in the storage the case runs in.
std::string texture_call()
{
    const char* storage = std::getenv("CELLUVIA_TEXTURE_STORAGE");
    return storage != nullptr && std::string(storage) == "image" ? "clCreateImage" : "clCreateBuffer";
}

// Two frames on host memory whose source texture is refused, within six seconds: the memory warning
// comes once, but both frames are told failed, naming the device and the code, and get the source.
TEST(MemoryRefusals, TwoWithinSixSecondsAreBothToldFailed)
{
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY, {{"CELLUVIA_TEST_ROW", "memory"}}), 0);
        return;
    }
    Frames frames(false);
    const auto plain = frames.render();
    ASSERT_TRUE(plain.returned && plain.errors.empty()) << describe(plain);
    size_t warnings = 0;
    for (int i = 0; i < 2; ++i) {
        // The frame's first texture is its source's, refused again when tried once more after the
        // textures kept from the frame before have gone, and both again each time the frame renders
        // once more alone: its first time and its retries for frames of other accounts.
        const unsigned long asks = 2 * (2 + frame_memory::Frame::alone_retries);
        ASSERT_EQ(arm(texture_call() + ":count=" + std::to_string(asks)), 0);
        const auto o = frames.render();
        SCOPED_TRACE("refused frame " + std::to_string(i + 1) + ": " + describe(o));
        EXPECT_EQ(refused(texture_call()), asks);
        EXPECT_TRUE(o.returned);
        EXPECT_EQ(o.pixels, source_frame().pixels);
        ASSERT_EQ(o.errors.size(), 1u);
        EXPECT_TRUE(o.errors[0].starts_with("bad allocation: Unable to create texture: " +
                                            std::to_string(CL_OUT_OF_RESOURCES) + " (device \""))
            << o.errors[0];
        EXPECT_NE(o.errors[0].find(": the device is short of memory for the texture \"Frame source texture\" of 1 MB "
                                   "(its largest allocation is "),
                  std::string::npos)
            << o.errors[0];
        EXPECT_TRUE(o.errors[0].ends_with("; no other frame of this account was rendering on the device"))
            << o.errors[0];
        warnings += o.warnings.size();
    }
    EXPECT_EQ(warnings, 1u);
    const auto after = frames.render();
    EXPECT_TRUE(after.returned && after.errors.empty()) << describe(after);
    EXPECT_EQ(after.pixels, plain.pixels);
}

// Each buffer a frame on host memory makes, refused for want of memory and again when tried once
// more (a staging buffer of the preparation, a buffer of the chain, the read-back): the frame gives
// back what it took, renders again and equals a plain render, with nothing told.
TEST(MemoryRefusals, EachBufferOfAFrameRefusedForMemoryWaitsAndRendersAgain)
{
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        const char* storage = std::getenv("CELLUVIA_TEXTURE_STORAGE");
        if (storage == nullptr || std::string(storage) != "image")
            GTEST_SKIP() << "textures are buffers too in buffer storage; the image storage's case refuses each buffer";
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY, {{"CELLUVIA_TEST_ROW", "buffers"}}), 0);
        return;
    }
    Frames frames(false);
    const auto plain = frames.render();
    ASSERT_TRUE(plain.returned && plain.errors.empty()) << describe(plain);
    // The buffers of a frame after the first, which some are kept from.
    ASSERT_EQ(arm("clCreateBuffer:off"), 0);
    frames.render();
    using Count = int (*)(const char*, unsigned long*, unsigned long*);
    const auto counts = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "celluvia_test_faults_count"));
    ASSERT_NE(counts, nullptr);
    unsigned long buffers = 0, none = 0;
    ASSERT_EQ(counts("clCreateBuffer", &buffers, &none), 0);
    ASSERT_GT(buffers, 0u);
    for (unsigned long k = 1; k <= buffers; ++k) {
        const std::string rule = "clCreateBuffer:after=" + std::to_string(k - 1) + ",count=2,error=" +
                                 std::to_string(CL_MEM_OBJECT_ALLOCATION_FAILURE);
        ASSERT_EQ(arm(rule), 0);
        const auto o = frames.render();
        SCOPED_TRACE("buffer " + std::to_string(k) + " of " + std::to_string(buffers) + ": " + describe(o));
        EXPECT_EQ(refused("clCreateBuffer"), 2u);
        EXPECT_TRUE(o.returned);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.pixels, plain.pixels);
    }
}

// A device whose first context was refused when the plug-in opened it, its first frame's preparation
// then refused memory for a buffer (and again when tried once more) after the program had built on
// the context it got (a staging buffer in image storage, the source texture in buffer storage): the
// device has shown it can build, so a build that fails on the next context it makes is that
// context's failure, not the device's. The frame renders on a further context and
// equals a plain render, no warning says the device was left out, and later frames render.
TEST(MemoryRefusals, ABufferRefusedInPreparationDoesNotCountAsTheDeviceFailingToBuild)
{
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                        {{"CELLUVIA_TEST_ROW", "prepared-buffer"},
                                         {"CELLUVIA_TEST_REFERENCE", reference_file(false).string()}}),
                  0);
        return;
    }
    const std::vector<float> plain = read_floats(std::getenv("CELLUVIA_TEST_REFERENCE"));
    Frames frames(false);
    const std::string rules = "clCreateContext:count=1;clCreateBuffer:count=2,error=" +
                              std::to_string(CL_MEM_OBJECT_ALLOCATION_FAILURE) +
                              ";clBuildProgram:after=1,count=1,error=" + std::to_string(CL_BUILD_PROGRAM_FAILURE);
    ASSERT_EQ(arm(rules), 0);
    for (int frame = 1; frame <= 2; ++frame) {
        const auto o = frames.render();
        SCOPED_TRACE("frame " + std::to_string(frame) + ": " + describe(o));
        EXPECT_TRUE(o.returned);
        EXPECT_TRUE(o.errors.empty());
        for (const auto& w : o.warnings) EXPECT_EQ(w.find("left out"), std::string::npos) << w;
        EXPECT_EQ(o.pixels, plain);
    }
    // Each rule met the call it was meant for.
    EXPECT_EQ(refused("clCreateContext;clCreateBuffer;clBuildProgram"), 4u);
}

// A frame short of memory alone in its account asks again a few times before it fails: frames of
// other accounts, which it cannot see, may hold the memory. Here an unseen holder (another account's
// process on the device, as the stand-in's shared device memory counts it) holds all the device's
// memory and gives it back some hundred milliseconds after the frame first asked for memory: the
// frame renders as a plain render, with nothing told.
TEST(MemoryRefusals, AFrameShortAloneRendersOnceAnUnseenHolderGivesMemoryBack)
{
    constexpr unsigned long device_memory = 1ul << 30;
    const fs::path pool = work_dir() / "unseen-holder.pool";
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        std::ofstream(pool, std::ios::binary | std::ios::trunc).write("\0\0\0\0\0\0\0\0", 8);
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                        {{"CELLUVIA_TEST_ROW", "unseen-holder"},
                                         {"CELLUVIA_TEST_REFERENCE", reference_file(false).string()},
                                         {"CELLUVIA_TEST_DEVICE_MEMORY", std::to_string(device_memory)},
                                         {"CELLUVIA_TEST_DEVICE_POOL", pool.string()},
                                         {"CELLUVIA_TEST_MAX_ALLOCATION", ""},
                                         {"CELLUVIA_TEST_REFUSE", ""},
                                         {"CELLUVIA_TEST_FAULT_COUNTS", ""},
                                         // Alone in its account: this process's frames are not its turns.
                                         {"XDG_RUNTIME_DIR", ""},
                                         {"XDG_CACHE_HOME", (work_dir() / "unseen-holder-cache").string()}}),
                  0);
        return;
    }
    const std::vector<float> plain = read_floats(std::getenv("CELLUVIA_TEST_REFERENCE"));
    Frames frames(false);
    const int fd = ::open(pool.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, sizeof(unsigned long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    std::atomic_ref<unsigned long> live(*static_cast<unsigned long*>(mapped));
    const unsigned long held = device_memory - live.load();
    live += held;
    const auto asked = [] { return test::calls_of("clCreateBuffer").calls + test::calls_of("clCreateImage").calls; };
    const unsigned long before = asked();
    std::thread holder([&] {
        // From the frame's first ask on (or once long enough has passed for a frame that never asks).
        for (int i = 0; i < 3000 && asked() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        live -= held;
    });
    const auto o = frames.render();
    holder.join();
    ::munmap(mapped, sizeof(unsigned long));
    SCOPED_TRACE(describe(o));
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.pixels, plain);
}

size_t threads_named(const std::string& name)
{
    size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        n += comm == name ? 1 : 0;
    }
    return n;
}

// A process of the account that has rendered and is idle keeps what it made on the device: a frame
// of another process short of memory alone waits for it to let go, and it does, loaded or unloaded.
// The other process's frame renders at once, instead of failing after the whole wait.
TEST(MemoryRefusals, AnIdleProcessLetsGoForAnotherProcesssFrameShortOfMemory)
{
    if (std::getenv("CELLUVIA_TEST_ROW") != nullptr) {
        const std::vector<float> plain = read_floats(std::getenv("CELLUVIA_TEST_REFERENCE"));
        Frames frames(false);
        // Short alone, and again when tried once more: the frame waits to render alone.
        ASSERT_EQ(arm(texture_call() + ":count=2"), 0);
        const auto o = frames.render();
        SCOPED_TRACE(describe(o));
        EXPECT_EQ(refused(texture_call()), 2u);
        EXPECT_TRUE(o.returned);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.pixels, plain);
        return;
    }
    // The other process shares this one's turns: the test's own cache folder.
    const fs::path reference = work_dir() / "idle-plain.bin";
    const auto other = [&](const char* idle) {
        SCOPED_TRACE(std::string("beside a process with the plug-in ") + idle);
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                        {{"CELLUVIA_TEST_ROW", "idle-other"},
                                         {"CELLUVIA_TEST_REFERENCE", reference.string()},
                                         {"XDG_RUNTIME_DIR", ""}}),
                  0);
    };
    {
        Frames frames(false);
        const auto plain = frames.render();
        ASSERT_TRUE(plain.returned && plain.errors.empty()) << describe(plain);
        write_floats(reference, plain.pixels);
        other("loaded");
        // Kept again, for the unloaded case.
        ASSERT_TRUE(frames.render().returned);
        EXPECT_EQ(threads_named("celluvia-memory"), 1u);
    }
    // A host may unmap the plug-in once it has unloaded: none of its threads runs on.
    EXPECT_EQ(threads_named("celluvia-memory"), 0u);
    other("unloaded");
}

struct RenderRun {
    int status = -1;
    std::string err;
};

// celluvia-render with the stand-in preloaded and the variables given; its standard error. Runs of
// one test at once each give a name of their own.
RenderRun celluvia_render(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                          const std::string& named = {})
{
    // A file of the test's own: tests of one storage run at once.
    const fs::path err_file =
        work_dir() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + named + ".err");
    std::vector<std::string> argv_text = {CELLUVIA_RENDER};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = test::preloaded_environment(CELLUVIA_CL_FAULTS_LIBRARY, env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    RenderRun run;
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(err_file);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// The same with celluvia-render on host memory: the source textures of frames 2 and 3 of four are
// refused, each also when tried once more and in the frame's render alone; each of the two is said
// to have passed through unchanged, both are counted, and the exit status says the plug-in reported
// errors.
TEST(MemoryRefusals, CelluviaRenderCountsEachFrameFailed)
{
    const fs::path dir = work_dir();
    const std::string call = texture_call();
    // The textures frame 1 makes, counted in a render of it alone.
    const fs::path counts = dir / "frame-one.counts";
    const RenderRun one = celluvia_render({"--host-memory", (dir / "one.exr").string()},
                                    {{"CELLUVIA_TEST_FAULT_COUNTS", counts.string()}});
    ASSERT_EQ(one.status, 0) << one.err;
    const unsigned long first = first_count(counts, call);
    ASSERT_GT(first, 0u);
    // Each refused frame asks twice, and twice again each time it renders once more alone.
    const unsigned long asks = 2 * 2 * (2 + frame_memory::Frame::alone_retries);
    const RenderRun r = celluvia_render({"--host-memory", "--frames", "4", (dir / "seq.exr").string()},
                                  {{"CELLUVIA_TEST_REFUSE", call + ":after=" + std::to_string(first) + ",count=" +
                                                                std::to_string(asks)}});
    EXPECT_EQ(r.status, 3) << r.err;
    for (const char* frame : {"frame 2", "frame 3"})
        EXPECT_EQ(count(r.err, std::string("celluvia-render: ") + frame +
                                   ": the plug-in reported an error and passed the frame through unchanged"),
                  1u)
            << r.err;
    EXPECT_EQ(count(r.err, "plug-in error: bad allocation: Unable to create texture: "), 2u) << r.err;
    // At most one warning in six seconds: the frames' retries alone may set the two that far apart
    // on a busy machine.
    const size_t warnings = count(r.err, "plug-in warning: ");
    EXPECT_TRUE(warnings == 1 || warnings == 2) << r.err;
    EXPECT_NE(r.err.find("celluvia-render: 2 of 4 frames failed"), std::string::npos) << r.err;
    // The plug-in's lines begin lines of their own, not the end of the progress line.
    EXPECT_EQ(r.err.find("4celluvia-render"), std::string::npos) << r.err;
}

// The device's largest allocation from the stand-in's settings, for the texts below: 8 MB, which
// the plug-in's tables take.
constexpr size_t small_allocation = size_t(8) << 20;

// A frame larger than the device allows in one allocation (1000 x 600 floats, 9.2 MB): on host memory
// the plug-in's text, on the host's queue the host's, each names the texture or image asked for, its
// size, that it is larger than the device allows and the device's largest allocation and memory.
TEST(SmallDevice, AFrameLargerThanTheDeviceAllowsIsToldWithSizeAndLimit)
{
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                        {{"CELLUVIA_TEST_ROW", "too-large"},
                                         {"CELLUVIA_TEST_MAX_ALLOCATION", std::to_string(small_allocation)},
                                         {"CELLUVIA_TEST_DEVICE_MEMORY", ""}}),
                  0);
        return;
    }
    const Image large(1000, 600, 0.25f);
    const std::string limit = " is larger than the device allows (its largest allocation is 8 MB, its memory ";
    {
        Frames frames(false);
        const auto o = frames.render(&large);
        ASSERT_TRUE(o.returned) << describe(o);
        ASSERT_EQ(o.errors.size(), 1u) << describe(o);
        EXPECT_TRUE(o.errors[0].starts_with("bad allocation: Unable to create texture: -")) << o.errors[0];
        EXPECT_NE(o.errors[0].find(": the texture \"Frame source texture\" of 10 MB" + limit), std::string::npos)
            << o.errors[0];
        // A frame the device takes still renders.
        const auto small = frames.render();
        EXPECT_TRUE(small.returned && small.errors.empty()) << describe(small);
    }
    {
        Frames frames(true);
        const auto o = frames.render(&large);
        EXPECT_FALSE(o.returned) << describe(o);
        EXPECT_TRUE(o.failure.find("clCreateBuffer failed for the output: " + std::to_string(CL_INVALID_BUFFER_SIZE) +
                                   ": the output image of 10 MB" + limit) != std::string::npos)
            << o.failure;
    }
}

// A frame larger than the device's largest allocation whose texture a driver refuses with a
// shortage code (-4 or -5), not an invalid size: it is told too large, with size and limit, and not
// tried once more after letting kept textures go, as that could never help.
TEST(SmallDevice, AFrameOverTheLargestAllocationRefusedAsAShortageIsToldTooLarge)
{
    const int codes[] = {CL_MEM_OBJECT_ALLOCATION_FAILURE, CL_OUT_OF_RESOURCES};
    if (const char* row = std::getenv("CELLUVIA_TEST_ROW")) {
        SCOPED_TRACE(row);
        Frames frames(false);
        ASSERT_EQ(arm(texture_call() + ":error=" + row), 0);
        const Image large(1000, 600, 0.25f);
        const auto o = frames.render(&large);
        ASSERT_TRUE(o.returned) << describe(o);
        ASSERT_EQ(o.errors.size(), 1u) << describe(o);
        EXPECT_TRUE(o.errors[0].starts_with(std::string("bad allocation: Unable to create texture: ") + row))
            << o.errors[0];
        EXPECT_NE(o.errors[0].find(": the texture \"Frame source texture\" of 10 MB is larger than the device "
                                   "allows (its largest allocation is 8 MB, its memory "),
                  std::string::npos)
            << o.errors[0];
        EXPECT_EQ(refused(texture_call()), 1u);
        return;
    }
    for (const int code : codes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                        {{"CELLUVIA_TEST_ROW", std::to_string(code)},
                                         {"CELLUVIA_TEST_MAX_ALLOCATION", std::to_string(small_allocation)},
                                         {"CELLUVIA_TEST_DEVICE_MEMORY", ""},
                                         {"CELLUVIA_TEST_REFUSE", ""}}),
                  0);
    }
}

// celluvia-render refuses, before rendering, a frame whose texture exceeds the device's largest
// allocation (the sample frame, 640 x 360 floats, is 4 MB), on both paths, as a failure that wrote
// nothing; the texts name the frame's size and the limit.
TEST(SmallDevice, CelluviaRenderRefusesAFrameLargerThanTheDeviceAllows)
{
    const fs::path dir = work_dir();
    for (const bool host_memory : {true, false}) {
        SCOPED_TRACE(host_memory ? "host memory" : "host queue");
        const fs::path output = dir / "too-large.exr";
        fs::remove(output);
        std::vector<std::string> args = {output.string()};
        if (host_memory) args.insert(args.begin(), "--host-memory");
        const RenderRun r = celluvia_render(args, {{"CELLUVIA_TEST_MAX_ALLOCATION", std::to_string(size_t(2) << 20)},
                                                               {"CELLUVIA_TEST_DEVICE_MEMORY", ""}});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the image is 640 x 360 pixels; on the OpenCL device "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": the frame's texture of 4 MB is larger than the device allows (its largest allocation "
                             "is 2 MB, its memory "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("plug-in error"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(output));
    }
}

// A device just large enough for one frame on host memory, its memory counted over the buffers and
// images the driver holds: the lowest memory with which a fresh process renders one frame, found in
// fresh processes to 1 MB (below the peak measured without a limit, as a frame short of memory gets
// the kept textures and its own released work back). At that memory a sequence renders every frame,
// as the textures kept from one frame go before the next one's would be refused and memory the
// driver gives back a moment after the frame's work ended is waited for. Sequences run at once, each
// process with a device of its own, so that the driver is slow to give memory back.
// `at_once` celluvia-render sequences of `frames` frames on host memory, started together, on a
// device with `memory` bytes: each process's own, or shared by all through the stand-in's `pool`.
std::vector<RenderRun> sequences_at_once(int at_once, int frames, unsigned long memory, const fs::path& pool,
                                         const std::string& name)
{
    std::vector<RenderRun> runs(at_once);
    std::vector<std::thread> threads;
    for (int i = 0; i < at_once; ++i)
        threads.emplace_back([&, i] {
            const std::string named = "-" + std::to_string(i);
            runs[i] = celluvia_render(
                {"--host-memory", "--frames", std::to_string(frames), (work_dir() / (name + named + ".exr")).string()},
                {{"CELLUVIA_TEST_DEVICE_MEMORY", std::to_string(memory)},
                 {"CELLUVIA_TEST_DEVICE_POOL", pool.string()},
                 {"CELLUVIA_TEST_FAULT_COUNTS", ""},
                 {"CELLUVIA_TEST_MAX_ALLOCATION", ""}},
                named);
        });
    for (auto& t : threads) t.join();
    return runs;
}

// The most device memory a celluvia-render frame on host memory holds at once, on a device without
// limits of its own; 0 when the render failed.
unsigned long one_frame_peak(const std::string& name)
{
    const fs::path dir = work_dir();
    const fs::path counts = dir / (name + ".counts");
    const RenderRun one = celluvia_render({"--host-memory", (dir / (name + ".exr")).string()},
                                          {{"CELLUVIA_TEST_FAULT_COUNTS", counts.string()},
                                           {"CELLUVIA_TEST_DEVICE_MEMORY", ""},
                                           {"CELLUVIA_TEST_DEVICE_POOL", ""},
                                           {"CELLUVIA_TEST_MAX_ALLOCATION", ""}},
                                          name);
    EXPECT_EQ(one.status, 0) << one.err;
    return one.status == 0 ? first_count(counts, "device-memory") : 0;
}

TEST(SmallDevice, ADeviceJustLargeEnoughForOneFrameRendersASequence)
{
    const fs::path dir = work_dir();
    const unsigned long peak = one_frame_peak("one-frame-memory");
    ASSERT_GT(peak, 0u);

    const auto renders_one_frame = [&](unsigned long memory) {
        const RenderRun r = celluvia_render({"--host-memory", (dir / "one-frame.exr").string()},
                                            {{"CELLUVIA_TEST_DEVICE_MEMORY", std::to_string(memory)},
                                             {"CELLUVIA_TEST_FAULT_COUNTS", ""},
                                             {"CELLUVIA_TEST_MAX_ALLOCATION", ""}});
        return r.status == 0;
    };
    unsigned long short_of = peak / 2, enough = peak;
    ASSERT_FALSE(renders_one_frame(short_of));
    while (enough - short_of > (1ul << 20)) {
        const unsigned long memory = short_of + (enough - short_of) / 2;
        (renders_one_frame(memory) ? enough : short_of) = memory;
    }
    SCOPED_TRACE("one frame renders with " + std::to_string(enough) + " bytes; its peak without a limit is " +
                 std::to_string(peak));

    constexpr int at_once = 4, rounds = 2;
    for (int round = 0; round < rounds; ++round) {
        for (const RenderRun& r : sequences_at_once(at_once, 4, enough, {}, "just-enough")) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("plug-in error"), std::string::npos) << r.err;
        }
    }
}

// Processes sharing one device, with memory for one frame or one and a half: a frame short of memory
// waits for the other process's frames to give the memory back, as for frames of its own process,
// and every frame renders.
TEST(SmallDevice, ProcessesSharingADeviceTakeTurnsAtItsMemory)
{
    const fs::path dir = work_dir();
    const unsigned long peak = one_frame_peak("processes-peak");
    ASSERT_GT(peak, 0u);

    constexpr int processes = 2;
    for (const unsigned long memory : {peak, peak * 3 / 2}) {
        SCOPED_TRACE("device memory " + std::to_string(memory) + ", one frame's peak " + std::to_string(peak));
        const fs::path pool = dir / "processes.pool";
        std::ofstream(pool, std::ios::binary | std::ios::trunc).write("\0\0\0\0\0\0\0\0", 8);
        for (const RenderRun& r : sequences_at_once(processes, 3, memory, pool, "processes")) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
        }
    }
}

// Instances of one host rendering frames at once on host memory, each on a thread of its own.
class InFlight {
public:
    explicit InFlight(int instances)
    {
        auto made = test_frame::filter_instances(host_, CELLUVIA_PLUGIN_BUNDLE, instances);
        if (!made) {
            ADD_FAILURE() << made.error().message();
            return;
        }
        effects_ = std::move(*made);
    }

    std::vector<float> render(size_t instance, const Image& source)
    {
        Image output(source.width, source.height, -7.0f);
        RenderRequest request;
        request.source = &source;
        request.output = &output;
        const auto done = effects_[instance]->render(request);
        if (!done) {
            std::lock_guard hold(lock_);
            failures.push_back(done.error().message());
        }
        return std::move(output.pixels);
    }

    // Each instance renders `frames` frames, all started together; the outputs, in no order.
    std::vector<std::vector<float>> at_once(int frames, const Image& source)
    {
        std::vector<std::vector<float>> outputs;
        std::latch start(static_cast<std::ptrdiff_t>(effects_.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < effects_.size(); ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int f = 0; f < frames; ++f) {
                    auto pixels = render(i, source);
                    std::lock_guard hold(lock_);
                    outputs.push_back(std::move(pixels));
                }
            });
        for (auto& t : threads) t.join();
        return outputs;
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> found;
        for (const auto& m : host_.messages())
            if (m.type == kOfxMessageError) found.push_back(m.text);
        return found;
    }

    std::vector<std::string> failures;

private:
    Host host_;
    std::vector<std::unique_ptr<Instance>> effects_;
    std::mutex lock_;
};

// Renders x 3 full-HD frames at once on host memory, on a device with memory for 1.3 of those frames
// (their peak, measured alone): two frames never fit at once, so frames short of memory wait for the
// others to give it back, and every frame renders as it renders alone.
class FramesInFlight : public ::testing::TestWithParam<int> {};

TEST_P(FramesInFlight, OnADeviceWithMemoryForOneFrameAndAThirdAllRender)
{
    const int renders = GetParam();
    const char* row = std::getenv("CELLUVIA_TEST_ROW");
    if (row == nullptr) {
        const fs::path counts = work_dir() / ("in-flight-" + std::to_string(renders) + ".counts");
        ASSERT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY, {{"CELLUVIA_TEST_ROW", "one-frame"},
                                                                     {"CELLUVIA_TEST_FAULT_COUNTS", counts.string()},
                                                                     {"CELLUVIA_TEST_DEVICE_MEMORY", ""},
                                                                     {"CELLUVIA_TEST_MAX_ALLOCATION", ""}}),
                  0);
        const unsigned long peak = first_count(counts, "device-memory");
        ASSERT_GT(peak, 0u);
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_CL_FAULTS_LIBRARY,
                                        {{"CELLUVIA_TEST_ROW", "in-flight"},
                                         {"CELLUVIA_TEST_DEVICE_MEMORY", std::to_string(peak * 13 / 10)},
                                         {"CELLUVIA_TEST_MAX_ALLOCATION", ""},
                                         {"CELLUVIA_TEST_FAULT_COUNTS", ""}}),
                  0);
        return;
    }
    const Image source = full_hd_frame();
    InFlight frames(renders);
    // Alone, as the first of them.
    const std::vector<float> alone = frames.render(0, source);
    ASSERT_TRUE(frames.failures.empty() && frames.errors().empty());
    if (std::string(row) == "one-frame")
        return;
    const auto outputs = frames.at_once(3, source);
    EXPECT_EQ(outputs.size(), size_t(renders) * 3);
    size_t rendered = 0;
    for (const auto& output : outputs) rendered += output == alone ? 1 : 0;
    EXPECT_EQ(rendered, outputs.size()) << "frames that rendered, of " << outputs.size();
    for (const std::string& failure : frames.failures) ADD_FAILURE() << failure;
    for (const std::string& e : frames.errors()) ADD_FAILURE() << e;
}

INSTANTIATE_TEST_SUITE_P(Renders, FramesInFlight, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& row) { return std::to_string(row.param) + "x3"; });

} // namespace
} // namespace celluvia::ofx
