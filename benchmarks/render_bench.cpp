// Render benchmark: float RGBA frames through the OpenCL bundles in our host library, on the host's
// own OpenCL queue, between frames it keeps in device buffers as a GPU host does. Prints the median time per frame, its ratio to one device-side copy of the
// frame, each stage's time, the peak resident memory, and the shipped defaults against ffmpeg's
// CPU filter chain of the same kind of look on the same frames.
//   celluvia-bench [--benchmark_filter=REGEX] [--benchmark_repetitions=N] [other Google Benchmark flags]

#include "bench_stages.hpp"

#include "celluvia/ofxhost/host.hpp"
#include "celluvia/ofxhost/opencl.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

#ifndef CELLUVIA_SHIPPED_BUNDLE
#error "CELLUVIA_SHIPPED_BUNDLE names the shipped OpenCL bundle"
#endif
#ifndef CELLUVIA_BENCH_BUNDLE
#error "CELLUVIA_BENCH_BUNDLE names the bundle with every edition bit and the stage switch"
#endif

namespace {

using celluvia::ofxhost::DeviceImage;
using celluvia::ofxhost::Host;
using celluvia::ofxhost::Image;
using celluvia::ofxhost::Instance;
using celluvia::ofxhost::OpenCLRuntime;
using celluvia::ofxhost::RenderRequest;
using celluvia::ofxhost::Value;

constexpr const char* plugin_id = "com.celluvia.film_tavo.v5";

struct Size {
    int width;
    int height;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
    size_t frame_bytes() const { return size_t(width) * size_t(height) * 4 * sizeof(float); }
};
constexpr Size sizes[] = {{1920, 1080}, {3840, 2160}};

// ---- resident memory

long status_kb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return 0;
}

// Linux resets the peak (VmHWM) to the current resident size when 5 is written here.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU time of every thread of this process (or of its finished children), in ms: on a machine
// shared with other work it varies less than the wall time.
double cpu_ms(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// ---- frames

// Colour ramps across, a grey ramp down, and a band of highlights above 1 so that the
// threshold-driven stages (halation, bloom) have work to do.
Image test_frame(const Size& size)
{
    Image image(size.width, size.height);
    for (int y = 0; y < size.height; ++y) {
        const float v = float(y) / float(size.height - 1);
        for (int x = 0; x < size.width; ++x) {
            const float u = float(x) / float(size.width - 1);
            float* p = image.at(x, y);
            p[0] = u * v;
            p[1] = 0.5f * (1.0f + std::sin(12.0f * u)) * v;
            p[2] = (1.0f - u) * v;
            p[3] = 1.0f;
            if (std::abs(v - 0.5f) < 0.02f && (x / 64) % 2 == 0)
                p[0] = p[1] = p[2] = 4.0f;
        }
    }
    return image;
}

const Image& source_frame(const Size& size)
{
    static std::map<int, Image> all;
    auto& slot = all[size.width];
    if (slot.pixels.empty())
        slot = test_frame(size);
    return slot;
}

// A render's frames, kept on the device from render to render: only the plug-in's work is timed.
struct DeviceFrames {
    DeviceImage source;
    DeviceImage output;
};

// ---- bundles

class Bundle {
public:
    explicit Bundle(const std::string& path)
    {
        if (auto r = host_.open(path); !r)
            throw std::runtime_error("cannot open " + path + ": " + r.error().message());
        plugin_ = host_.plugin(plugin_id);
        if (!plugin_)
            throw std::runtime_error(path + " holds no " + plugin_id);
        for (auto r : {plugin_->load(), plugin_->describe(), plugin_->describe_in_context(kOfxImageEffectContextFilter)})
            if (!r)
                throw std::runtime_error(path + ": " + r.error().message());
    }

    Host& host() { return host_; }

    // Made on this host's OpenCL context, before any measured run, so that their memory is in the
    // resident size a run starts from.
    DeviceFrames& device_frames(const Size& size)
    {
        auto& slot = frames_[size.width];
        if (!slot) {
            auto runtime = host_.opencl();
            if (!runtime)
                throw std::runtime_error(runtime.error().message());
            auto source = DeviceImage::create(**runtime, size.width, size.height);
            auto output = DeviceImage::create(**runtime, size.width, size.height);
            if (!source || !output)
                throw std::runtime_error((source ? output.error() : source.error()).message());
            if (auto r = source->write(source_frame(size)); !r)
                throw std::runtime_error(r.error().message());
            slot = std::make_unique<DeviceFrames>(DeviceFrames{std::move(*source), std::move(*output)});
        }
        return *slot;
    }

    Instance& instance(const Size& size)
    {
        auto& slot = instances_[size.width];
        if (!slot) {
            auto made = plugin_->create_instance(kOfxImageEffectContextFilter,
                                                 {double(size.width), double(size.height)});
            if (!made)
                throw std::runtime_error("cannot make an instance: " + made.error().message());
            slot = std::move(*made);
        }
        return *slot;
    }

private:
    Host host_; // outlives the instances below
    celluvia::ofxhost::Plugin* plugin_ = nullptr;
    std::map<int, std::unique_ptr<Instance>> instances_;
    std::map<int, std::unique_ptr<DeviceFrames>> frames_; // released before the host
};

Bundle& shipped()
{
    static Bundle bundle(CELLUVIA_SHIPPED_BUNDLE);
    return bundle;
}

Bundle& every_bit()
{
    static Bundle bundle(CELLUVIA_BENCH_BUNDLE);
    return bundle;
}

// A render scale below 1 renders a host's proxy: an image of the frame's size times the scale.
std::string render(Bundle& bundle, Instance& instance, const Size& size, double scale = 1.0)
{
    DeviceFrames& f = bundle.device_frames(size);
    RenderRequest request;
    request.device_source = &f.source;
    request.device_output = &f.output;
    request.opencl = true;
    request.render_scale = {scale, scale};
    if (auto r = instance.render(request); !r)
        return r.error().message();
    for (const auto& m : instance.host().messages())
        if (m.type == kOfxMessageError)
            return "the plug-in reported: " + m.text;
    return {};
}

// Memory counters of one measured run: the peak, and the peak above the resident size it started from
// in full frames (one float RGBA frame of this size each).
void count_memory(benchmark::State& state, const Size& size, long start_kb, double start_cpu_ms)
{
    const auto runs = std::max<benchmark::IterationCount>(state.iterations(), 1);
    state.counters["cpu_ms"] = (cpu_ms() - start_cpu_ms) / double(runs);
    const long peak_kb = status_kb("VmHWM");
    state.counters["peak_MB"] = double(peak_kb) / 1024.0;
    state.counters["frames"] = double(peak_kb - start_kb) * 1024.0 / double(size.frame_bytes());
}

// ---- cases

// The floor: one copy of the frame between two device buffers by a kernel, so that every core of
// the device takes part (the runtime's own buffer copy runs on one thread).
const char* copy_source = R"(
__kernel void bench_copy(__global const float4* from, __global float4* to) {
    const size_t i = get_global_id(0);
    to[i] = from[i];
})";

// Releases what a device case made, and marks the case failed on an OpenCL error.
void end_case(benchmark::State& state, cl_int err, cl_kernel kernel, cl_program program,
              std::initializer_list<cl_mem> memory)
{
    if (kernel)
        clReleaseKernel(kernel);
    if (program)
        clReleaseProgram(program);
    for (cl_mem m : memory)
        if (m)
            clReleaseMemObject(m);
    if (err != CL_SUCCESS)
        state.SkipWithError(("OpenCL error " + std::to_string(err)).c_str());
}

// The shipped host's OpenCL runtime, whose device the device cases run on; null, with the case
// skipped, when the host has none.
OpenCLRuntime* device_runtime(benchmark::State& state)
{
    auto runtime = shipped().host().opencl();
    if (!runtime) {
        state.SkipWithError(runtime.error().message().c_str());
        return nullptr;
    }
    return *runtime;
}

// The kernel `name` of `source`, built for the device with `options`; null with the code in `err` on
// an OpenCL error, or when `err` holds one already. The program is left for end_case to release.
cl_kernel build_kernel(cl_context context, cl_device_id device, const char* source, const std::string& options,
                       const char* name, cl_program& program, cl_int& err)
{
    if (err == CL_SUCCESS)
        program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
    if (err == CL_SUCCESS)
        err = clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr);
    cl_kernel kernel = nullptr;
    if (err == CL_SUCCESS)
        kernel = clCreateKernel(program, name, &err);
    return kernel;
}

// One launch over `items` work items, waited for; none after an error.
void launch(cl_command_queue queue, cl_kernel kernel, size_t items, cl_int& err)
{
    if (err == CL_SUCCESS)
        err = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &items, nullptr, 0, nullptr, nullptr);
    if (err == CL_SUCCESS)
        err = clFinish(queue);
}

void floor_copy(benchmark::State& state, Size size)
{
    OpenCLRuntime* runtime = device_runtime(state);
    if (!runtime)
        return;
    cl_context context = runtime->context();
    cl_command_queue queue = runtime->queue();
    cl_device_id device = runtime->device();
    cl_int err = CL_SUCCESS;
    const Image& source = source_frame(size);
    cl_mem from = nullptr, to = nullptr;
    cl_program program = nullptr;
    if (err == CL_SUCCESS)
        from = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, size.frame_bytes(),
                              const_cast<float*>(source.pixels.data()), &err);
    if (err == CL_SUCCESS)
        to = clCreateBuffer(context, CL_MEM_READ_WRITE, size.frame_bytes(), nullptr, &err);
    cl_kernel kernel = build_kernel(context, device, copy_source, "", "bench_copy", program, err);
    if (err == CL_SUCCESS)
        err = clSetKernelArg(kernel, 0, sizeof from, &from);
    if (err == CL_SUCCESS)
        err = clSetKernelArg(kernel, 1, sizeof to, &to);
    const size_t items = size_t(size.width) * size_t(size.height);
    auto copy = [&] { launch(queue, kernel, items, err); };
    copy();
    reset_peak_resident();
    const long start_kb = status_kb("VmRSS");
    const double start_cpu = cpu_ms();
    for (auto _ : state)
        copy();
    count_memory(state, size, start_kb, start_cpu);
    end_case(state, err, kernel, program, {to, from});
}

// ---- the device's vector throughput

// Eight independent chains of multiply-adds per work item on vectors of sixteen floats, as the grain
// code takes them (one, two or four registers, as wide as the device's), so that each chain's
// latency hides behind the others: the peak of the device's vector arithmetic, in lane operations
// (one multiply-add of one lane is one) per second.
const char* throughput_source = R"(
__kernel void bench_fma(__global float16* out, float a, float b) {
    const float16 x = (float16)((float)get_global_id(0));
    float16 c0 = x, c1 = x + 1.0f, c2 = x + 2.0f, c3 = x + 3.0f, c4 = x + 4.0f, c5 = x + 5.0f, c6 = x + 6.0f,
        c7 = x + 7.0f;
    for (int i = 0; i < STEPS; ++i) {
        c0 = c0 * a + b; c1 = c1 * a + b; c2 = c2 * a + b; c3 = c3 * a + b;
        c4 = c4 * a + b; c5 = c5 * a + b; c6 = c6 * a + b; c7 = c7 * a + b;
    }
    out[get_global_id(0)] = ((c0 + c1) + (c2 + c3)) + ((c4 + c5) + (c6 + c7));
})";
constexpr int throughput_steps = 4096;
constexpr size_t throughput_items = 16384;
constexpr int throughput_lanes = 16;

void vector_throughput(benchmark::State& state)
{
    OpenCLRuntime* runtime = device_runtime(state);
    if (!runtime)
        return;
    cl_context context = runtime->context();
    cl_command_queue queue = runtime->queue();
    cl_device_id device = runtime->device();
    // The plug-in's own arithmetic options, so that a multiply and an add fuse as they do there.
    const std::string options =
        "-cl-unsafe-math-optimizations -cl-single-precision-constant -DSTEPS=" + std::to_string(throughput_steps);
    cl_int err = CL_SUCCESS;
    cl_mem out = clCreateBuffer(context, CL_MEM_READ_WRITE, throughput_items * throughput_lanes * sizeof(float), nullptr,
                                &err);
    cl_program program = nullptr;
    cl_kernel kernel = build_kernel(context, device, throughput_source, options, "bench_fma", program, err);
    const float a = 0.999f, b = 0.001f;
    if (err == CL_SUCCESS)
        err = clSetKernelArg(kernel, 0, sizeof out, &out);
    if (err == CL_SUCCESS)
        err = clSetKernelArg(kernel, 1, sizeof a, &a);
    if (err == CL_SUCCESS)
        err = clSetKernelArg(kernel, 2, sizeof b, &b);
    launch(queue, kernel, throughput_items, err);
    const double start_cpu = cpu_ms();
    for (auto _ : state)
        launch(queue, kernel, throughput_items, err);
    const auto runs = std::max<benchmark::IterationCount>(state.iterations(), 1);
    state.counters["cpu_ms"] = (cpu_ms() - start_cpu) / double(runs);
    state.counters["ops"] = double(throughput_items) * throughput_steps * 8.0 * throughput_lanes;
    end_case(state, err, kernel, program, {out});
}

// ---- ffmpeg's chain

// A folder of this run's own for the frames and tables ffmpeg reads; removed at exit.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "celluvia-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

Scratch& scratch()
{
    static Scratch folder;
    return folder;
}

// The film-like curve both 1D tables hold: a gentle S of the unit range.
float curve(float v) { return v * v * (3.0f - 2.0f * v) * 0.6f + v * 0.4f; }

void write_tables(const std::filesystem::path& folder)
{
    std::ofstream one(folder / "curve.cube");
    const int points = 1024;
    one << "LUT_1D_SIZE " << points << "\n";
    for (int i = 0; i < points; ++i) {
        const float v = curve(float(i) / float(points - 1));
        one << v << ' ' << v << ' ' << v << '\n';
    }
    // 65 points per axis, red fastest: a mild cross-talk of the three channels.
    std::ofstream three(folder / "look.cube");
    const int n = 65;
    three << "LUT_3D_SIZE " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float R = float(r) / float(n - 1), G = float(g) / float(n - 1), B = float(b) / float(n - 1);
                three << 0.85f * R + 0.1f * G + 0.05f * B << ' ' << 0.05f * R + 0.85f * G + 0.1f * B << ' '
                      << 0.1f * R + 0.05f * G + 0.85f * B << '\n';
            }
}

// The benchmark's frame as ffmpeg's planar float RGB: the green, blue and red planes in that order.
std::filesystem::path write_planar_frame(const std::filesystem::path& folder, const Size& size)
{
    const Image& image = source_frame(size);
    const size_t texels = size_t(size.width) * size_t(size.height);
    std::vector<float> planes(texels * 3);
    const int channel_of_plane[3] = {1, 2, 0};
    for (size_t plane = 0; plane < 3; ++plane)
        for (size_t i = 0; i < texels; ++i)
            planes[plane * texels + i] = image.pixels[i * 4 + size_t(channel_of_plane[plane])];
    const auto path = folder / ("frame-" + size.name() + ".raw");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(planes.data()), std::streamsize(planes.size() * sizeof(float)));
    return path;
}

// Runs ffmpeg with its output thrown away; the wall time in seconds, or a negative value when it
// could not be started or failed.
double run_ffmpeg(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::vector<std::string> words = arguments;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1.0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1.0;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed.count() : -1.0;
}

// ffmpeg's equivalent of the look, on 8 threads in planar float RGB: a 1D curve, a colour matrix, a
// noise layer made anew for every frame, softened and laid over the picture, a 65-point 3D LUT, a
// colour matrix and a 1D curve. Only the filtering is counted: the time of the same frames passed
// through without filters is taken off, and the rest is divided by the number of frames.
void ffmpeg_chain(benchmark::State& state, Size size)
{
    const auto& folder = scratch().path();
    if (folder.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    if (!std::filesystem::exists(folder / "look.cube"))
        write_tables(folder);
    const auto frame = folder / ("frame-" + size.name() + ".raw");
    if (!std::filesystem::exists(frame))
        write_planar_frame(folder, size);
    const int count = size.width > 2000 ? 8 : 16;
    const std::string dims = size.name();
    const std::vector<std::string> input = {"ffmpeg", "-hide_banner", "-nostdin", "-filter_threads", "8",
                                            "-filter_complex_threads", "8", "-f", "rawvideo", "-pix_fmt",
                                            "gbrpf32le", "-s", dims, "-r", "25", "-stream_loop",
                                            std::to_string(count - 1), "-i", frame.string()};
    const std::string curve_file = (folder / "curve.cube").string();
    const std::string look_file = (folder / "look.cube").string();
    auto chain_args = input;
    for (const std::string& word :
         {std::string("-f"), std::string("lavfi"), std::string("-i"),
          "color=gray:s=" + dims + ":r=25,format=gbrp", std::string("-filter_complex"),
          "[0:v]lut1d=file=" + curve_file + ":interp=linear,"
              "colorchannelmixer=rr=0.9:rg=0.1:gg=0.9:gb=0.1:bb=0.9:br=0.1[pic];"
              "[1:v]noise=alls=24:allf=t,format=gbrpf32le,gblur=sigma=1[grain];"
              "[pic][grain]blend=all_mode=overlay:all_opacity=0.3,"
              "lut3d=file=" + look_file + ":interp=trilinear,"
              "colorchannelmixer=rr=1.1:rg=-0.1:gg=1.1:gb=-0.1:bb=1.1:br=-0.1,"
              "lut1d=file=" + curve_file + ":interp=linear",
          std::string("-frames:v"), std::to_string(count), std::string("-f"), std::string("null"), std::string("-")})
        chain_args.push_back(word);
    auto pass_args = input;
    for (const char* word : {"-vf", "null", "-f", "null", "-"})
        pass_args.push_back(word);
    for (auto _ : state) {
        const double cpu_start = cpu_ms(RUSAGE_CHILDREN);
        const double chain = run_ffmpeg(chain_args);
        const double cpu_chain = cpu_ms(RUSAGE_CHILDREN);
        const double pass = run_ffmpeg(pass_args);
        state.counters["cpu_ms"] = std::max((cpu_chain - cpu_start) - (cpu_ms(RUSAGE_CHILDREN) - cpu_chain), 0.0) / count;
        if (chain < 0 || pass < 0) {
            state.SkipWithError("ffmpeg failed or is not installed");
            return;
        }
        state.SetIterationTime(std::max(chain - pass, 0.0) / count);
    }
}

// stages < 0 with the shipped bundle: its defaults; else the benchmark bundle's stage switch. A
// scale below 1 renders the frame as a host's proxy: an image that much smaller, to an instance of
// the full frame's size. A premultiplied source is made straight and premultiplied again.
void render_frames(benchmark::State& state, Size size, bool use_shipped, int stages, double scale = 1.0,
                   bool premultiplied = false)
{
    std::string error;
    try {
        Bundle& bundle = use_shipped ? shipped() : every_bit();
        Instance& instance = bundle.instance(size);
        const Size image{int(size.width * scale), int(size.height * scale)};
        if (!use_shipped)
            if (auto r = instance.set_value(celluvia::bench::stages_param, Value{{double(stages)}, {}}); !r)
                throw std::runtime_error(r.error().message());
        if (auto r = instance.set_premultiplication(kOfxImageEffectSimpleSourceClipName,
                                                    premultiplied ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied);
            !r)
            throw std::runtime_error(r.error().message());
        bundle.host().clear_messages();
        // The first render of a case builds the programs and the caches; it is not measured, and
        // later repetitions of the case skip it.
        static std::set<std::string> warm;
        const std::string key = std::to_string(use_shipped) + "/" + std::to_string(stages) + "/" + size.name() + "/" +
            std::to_string(scale) + "/" + std::to_string(premultiplied);
        if (warm.insert(key).second)
            error = render(bundle, instance, image, scale);
        bundle.device_frames(image);
        reset_peak_resident();
        const long start_kb = status_kb("VmRSS");
        const double start_cpu = cpu_ms();
        for (auto _ : state)
            if (error.empty())
                error = render(bundle, instance, image, scale);
        count_memory(state, size, start_kb, start_cpu);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty())
        state.SkipWithError(error.c_str());
}

// ---- the table

struct Result {
    double ms = 0;
    double peak_mb = 0;
    double frames = 0;
    double cpu_ms = 0;
    double ops = 0; // lane operations per run (the throughput case)
    std::string error;
    bool present = false;
};

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            Result& r = results[run.run_name.function_name];
            if (run.error_occurred) {
                r.error = run.error_message;
                r.present = true;
                continue;
            }
            // With one repetition there is no aggregate: the run itself is the median.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && !(run.run_type == Run::RT_Iteration && run.repetitions <= 1))
                continue;
            r.ms = run.GetAdjustedRealTime();
            if (auto it = run.counters.find("peak_MB"); it != run.counters.end())
                r.peak_mb = it->second.value;
            if (auto it = run.counters.find("frames"); it != run.counters.end())
                r.frames = it->second.value;
            if (auto it = run.counters.find("cpu_ms"); it != run.counters.end())
                r.cpu_ms = it->second.value;
            if (auto it = run.counters.find("ops"); it != run.counters.end())
                r.ops = it->second.value;
            r.present = true;
        }
    }

    std::map<std::string, Result> results;
};

std::string case_name(const std::string& what, const Size& size) { return what + "/" + size.name(); }

const char* const case_labels[][2] = {
    {"floor", "floor: device copy kernel"},
    {"every stage off", "plug-in, every stage off"},
    {"default chain", "plug-in, shipped defaults"},
    {"proxy at 0.5", "  as a proxy at scale 0.5"},
    {"premultiplied", "  on a premultiplied source"},
    {"every stage on", "plug-in, every stage on"},
    {"ffmpeg chain", "ffmpeg chain, 8 threads"},
};

std::string cell(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One line: the shipped defaults over ffmpeg's chain at each size, by the given measure.
void print_ratio(const std::map<std::string, Result>& results, const char* label, double Result::* measure)
{
    std::printf("%s", label);
    const char* separator = " ";
    for (const Size& size : sizes) {
        auto ours = results.find(case_name("default chain", size));
        auto theirs = results.find(case_name("ffmpeg chain", size));
        const bool both = ours != results.end() && ours->second.present && ours->second.error.empty()
            && theirs != results.end() && theirs->second.present && theirs->second.error.empty()
            && theirs->second.*measure > 0;
        std::printf("%s%s at %s", separator,
                    both ? cell("%.2f", ours->second.*measure / theirs->second.*measure).c_str() : "-",
                    size.name().c_str());
        separator = ", ";
    }
    std::printf("\n");
}

// The CPU's widest vectors, so that figures from two machines can be told apart.
const char* cpu_vectors()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return "AVX-512 (16 float lanes)";
    if (__builtin_cpu_supports("avx2"))
        return "AVX2, no AVX-512 (8 float lanes)";
    if (__builtin_cpu_supports("avx"))
        return "AVX, no AVX-512 (8 float lanes)";
    return "SSE, no AVX (4 float lanes)";
#else
    return "not x86-64";
#endif
}

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', colon + 1));
        }
    return "";
}

// The CPU PoCL compiles for, out of its device name "<driver>-<target>-<CPU model>"; the whole
// name for any other device.
std::string device_target(const std::string& device)
{
    const std::string model = "-" + cpu_model();
    const auto dash = device.find('-');
    if (dash == std::string::npos || model.size() < 2 || device.size() <= model.size()
        || device.compare(device.size() - model.size(), model.size(), model) != 0)
        return device;
    return device.substr(dash + 1, device.size() - model.size() - dash - 1);
}

// Operations per texel of the grain generator at the shipped defaults (clustered, coloured grain):
// its vector arithmetic instructions as PoCL 3.1 compiles it for AVX-512, where one instruction
// makes one step of a run's sixteen texels: 485 in the kernel (48 fewer since its three noises on the
// timer's hashes are made together), 100 in its sine and cosine, and about 35 more as the luma's
// column loop repeats. Moves, loads, stores and spills (about 290) are not counted, as the
// throughput case counts multiply-adds only: a lower bound on its work.
constexpr double grain_ops_per_texel = 622.0;

// Texels of the grain the generator makes for a frame: the default film canvas of 5200 x 3100
// scaled by one factor to cover the frame.
double grain_texels(const Size& size)
{
    const double k = std::max(5200.0 / size.width, 3100.0 / size.height);
    return std::trunc(size.width * k) * std::trunc(size.height * k);
}

void print_limit(const std::map<std::string, Result>& results)
{
    auto it = results.find("vector throughput");
    if (it == results.end() || !it->second.present || !it->second.error.empty() || it->second.ms <= 0)
        return;
    const double per_ms = it->second.ops / it->second.ms;
    std::printf("\nVector throughput (multiply-adds on float16 vectors, all cores): %.1f G lane ops/s\n",
                per_ms / 1e6);
    std::printf("Grain generator at the arithmetic limit (%.0f ops per texel x its texels / throughput):",
                grain_ops_per_texel);
    const char* separator = " ";
    for (const Size& size : sizes) {
        const double limit = grain_ops_per_texel * grain_texels(size) / per_ms;
        auto grain = results.find(case_name("stage grain", size));
        auto off = results.find(case_name("every stage off", size));
        std::string measured;
        if (grain != results.end() && grain->second.present && grain->second.error.empty() && off != results.end()
            && off->second.present && off->second.error.empty())
            measured = cell(", grain stage %.2fx", (grain->second.ms - off->second.ms) / limit);
        std::printf("%s%.1f ms at %s (%.1f M texels%s)", separator, limit, size.name().c_str(),
                    grain_texels(size) / 1e6, measured.c_str());
        separator = "; ";
    }
    std::printf("\n");
    // The generator makes as many texels at both sizes, while the rest of the stage (softening and
    // laying the grain over the picture) grows with the pixels: two sizes part the two.
    double stage[std::size(sizes)] = {};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto grain = results.find(case_name("stage grain", sizes[i]));
        auto off = results.find(case_name("every stage off", sizes[i]));
        if (grain == results.end() || !grain->second.present || !grain->second.error.empty() || off == results.end()
            || !off->second.present || !off->second.error.empty())
            return;
        stage[i] = grain->second.ms - off->second.ms;
    }
    const double pixels = double(sizes[1].width) * sizes[1].height / (double(sizes[0].width) * sizes[0].height);
    const double generator = (pixels * stage[0] - stage[1]) / (pixels - 1.0);
    std::printf("Grain generator alone, parted from the stage at both sizes: %.1f ms, %.2fx its limit\n", generator,
                generator / (grain_ops_per_texel * grain_texels(sizes[0]) / per_ms));
}

void print_table(const std::map<std::string, Result>& results, int repetitions)
{
    std::string device = "?";
    if (auto runtime = shipped().host().opencl())
        device = (*runtime)->device_name();
    std::printf("\nRender benchmark: OpenCL device %s, %u cores, float RGBA, median of %d repetitions\n",
                device.c_str(), std::thread::hardware_concurrency(), repetitions);
    const char* kernellib = std::getenv("POCL_KERNELLIB_NAME");
    std::printf("Vectors: CPU %s; device compiles for %s%s%s%s\n", cpu_vectors(), device_target(device).c_str(),
                kernellib ? " (POCL_KERNELLIB_NAME=" : "",
                kernellib ? kernellib : "", kernellib ? ")" : "");
    std::printf("ms: median per frame; x floor: ratio to one copy of the frame by a device kernel; peak MB: peak\n"
                "resident memory; +frames: peak above the resident size at the start (which holds the frames\n"
                "the host keeps on the device), in float RGBA frames (the ffmpeg row: filtering only, ffmpeg's\n"
                "own memory not counted); the proxy row: the shipped defaults on an image half the frame's\n"
                "size each way, handed to the plug-in with render scale 0.5, as a host's preview renders; the\n"
                "premultiplied row: the shipped defaults on the frame handed over premultiplied\n\n");

    std::printf("%-28s", "case");
    for (const Size& size : sizes)
        std::printf(" | %-38s", size.name().c_str());
    std::printf("\n%-28s", "");
    for (size_t i = 0; i < std::size(sizes); ++i)
        std::printf(" | %9s %8s %9s %8s", "ms", "x floor", "peak MB", "+frames");
    std::printf("\n");
    for (const auto& label : case_labels) {
        std::printf("%-28s", label[1]);
        for (const Size& size : sizes) {
            auto it = results.find(case_name(label[0], size));
            auto floor = results.find(case_name("floor", size));
            if (it == results.end() || !it->second.present) {
                std::printf(" | %-38s", "not run");
                continue;
            }
            const Result& r = it->second;
            if (!r.error.empty()) {
                std::printf(" | failed: %-30.30s", r.error.c_str());
                continue;
            }
            const bool has_floor = floor != results.end() && floor->second.error.empty() && floor->second.ms > 0;
            std::printf(" | %9.2f %8s %9.0f %8.1f", r.ms,
                        has_floor ? cell("%.1f", r.ms / floor->second.ms).c_str() : "-", r.peak_mb, r.frames);
        }
        std::printf("\n");
    }

    std::printf("\n%-28s", "stage alone on, ms");
    for (const Size& size : sizes)
        std::printf(" | %-38s", size.name().c_str());
    std::printf("\n");
    for (const char* stage : celluvia::bench::stage_names) {
        std::printf("%-28s", stage);
        for (const Size& size : sizes) {
            auto it = results.find(case_name(std::string("stage ") + stage, size));
            auto off = results.find(case_name("every stage off", size));
            if (it == results.end() || !it->second.present || off == results.end() || !off->second.present) {
                std::printf(" | %-38s", "not run");
                continue;
            }
            if (!it->second.error.empty()) {
                std::printf(" | failed: %-30.30s", it->second.error.c_str());
                continue;
            }
            std::printf(" | %9.2f   (alone on: %9.2f)%10s", it->second.ms - off->second.ms, it->second.ms, "");
        }
        std::printf("\n");
    }
    std::printf("\n%-28s", "CPU ms per frame, all threads");
    for (const Size& size : sizes)
        std::printf(" | %-38s", size.name().c_str());
    std::printf("\n");
    for (const auto& label : case_labels) {
        std::printf("%-28s", label[1]);
        for (const Size& size : sizes) {
            auto it = results.find(case_name(label[0], size));
            if (it == results.end() || !it->second.present || !it->second.error.empty())
                std::printf(" | %-38s", "-");
            else
                std::printf(" | %9.1f%29s", it->second.cpu_ms, "");
        }
        std::printf("\n");
    }
    print_ratio(results, "shipped defaults / ffmpeg chain, CPU time:", &Result::cpu_ms);
    std::printf("\n");
    print_ratio(results, "shipped defaults / ffmpeg chain:", &Result::ms);
    print_limit(results);
    std::printf("\nA stage's time is its render with that stage alone on minus the render with every stage off.\n"
                "The output blend has no switch and stays in every render; the colour head too, as the time\n"
                "curves give it back its default record, switch included, whenever film breath is off.\n");
}

int flag_value(int argc, char** argv, const std::string& flag, int fallback)
{
    int value = fallback;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(flag + "=", 0) == 0)
            value = std::stoi(arg.substr(flag.size() + 1));
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults first, so the caller's flags, read later, win.
    std::vector<char*> args{argv[0]};
    std::string repetitions_flag = "--benchmark_repetitions=5";
    std::string aggregates_flag = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions_flag.data());
    args.push_back(aggregates_flag.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    const int repetitions = flag_value(count, args.data(), "--benchmark_repetitions", 5);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;

    auto add = [](const std::string& name, auto&& fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    for (const Size& size : sizes) {
        add(case_name("floor", size), [size](benchmark::State& s) { floor_copy(s, size); });
        add(case_name("every stage off", size),
            [size](benchmark::State& s) { render_frames(s, size, false, celluvia::bench::every_stage_off); });
        add(case_name("default chain", size),
            [size](benchmark::State& s) { render_frames(s, size, true, celluvia::bench::keep_stages); });
        add(case_name("proxy at 0.5", size),
            [size](benchmark::State& s) { render_frames(s, size, true, celluvia::bench::keep_stages, 0.5); });
        add(case_name("premultiplied", size),
            [size](benchmark::State& s) { render_frames(s, size, true, celluvia::bench::keep_stages, 1.0, true); });
        add(case_name("every stage on", size),
            [size](benchmark::State& s) { render_frames(s, size, false, celluvia::bench::every_stage_on); });
        // One iteration per repetition: each runs ffmpeg over a sequence of frames and times itself.
        benchmark::RegisterBenchmark(case_name("ffmpeg chain", size).c_str(),
                                     [size](benchmark::State& s) { ffmpeg_chain(s, size); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    add("vector throughput", [](benchmark::State& s) { vector_throughput(s); });
    for (const Size& size : sizes)
        for (int stage = 0; stage < celluvia::bench::stage_count; ++stage)
            add(case_name(std::string("stage ") + celluvia::bench::stage_names[stage], size),
                [size, stage](benchmark::State& s) { render_frames(s, size, false, stage); });

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(reporter.results, repetitions);
    benchmark::Shutdown();
    return 0;
}
