#include "opencl/Function.hpp"
#include "opencl/CommandEncoder.hpp"
#include "opencl/Holders.hpp"
#include "opencl/LiveObjects.hpp"
#include "opencl/clHelper.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/Backend.hpp"
#include "celluvia/hash.hpp"
#include "celluvia/log.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

// The device program of this binary, written by the build (celluvia_embed_device_program);
// DefaultProgram.cpp gives an empty one to binaries that embed none.
extern "C" const char celluvia_device_program[];
extern "C" const uint32_t celluvia_device_program_len;

namespace celluvia {
namespace opencl {

namespace {

// One lock over the cache, held through every function construction and every launch: kernel
// objects are shared by all functions of a name on a queue, and their arguments live in them.
std::mutex function_mutex;

// The programs and kernels built for one context and device, kept in its device-store entry and
// released with it. Kernel objects are shared by every queue of the context; their arguments are
// set under function_mutex.
struct ProgramCache {
    cl_context context = nullptr;
    std::unordered_map<std::string, cl_kernel> kernels;
    std::unordered_map<uint64_t, cl_program> programs;

    ProgramCache() = default;
    ProgramCache(const ProgramCache&) = delete;
    ProgramCache& operator=(const ProgramCache&) = delete;
    ~ProgramCache()
    {
        for (auto& [name, kernel] : kernels)
            if (kernel) clReleaseKernel(kernel);
        for (auto& [key, program] : programs) {
            if (!program) continue;
            count_object(context, -1);
            clReleaseProgram(program);
        }
    }
};

size_t round_up(size_t extent, size_t multiple) { return (extent + multiple - 1) / multiple * multiple; }

// Work items a group aims at.
constexpr size_t group_items = 64;

} // namespace

LaunchGeometry launch_geometry(const celluvia::CommandEncoder::Size& size, size_t preferred_multiple,
                               size_t max_group_items)
{
    LaunchGeometry g;
    g.dimensions = size.depth == 1 ? 2 : 3;
    // Rows of the preferred multiple, stacked to about 64 items a group: on PoCL a group costs a
    // dispatch of its own, and square-ish groups measured faster than long rows.
    const size_t multiple = std::max<size_t>(preferred_multiple, 1);
    size_t lx = multiple >= size.width ? 1 : multiple;
    size_t ly = size.height == 1 ? 1 : std::max<size_t>(group_items / multiple, 1);
    if (ly >= size.height) ly = 1;
    while (lx * ly > max_group_items && ly > 1) ly /= 2;
    while (lx * ly > max_group_items && lx > 1) lx /= 2;
    g.local[0] = lx;
    g.local[1] = ly;
    g.local[2] = 1;
    // Groups must be whole, so each extent is covered by whole groups and the kernels' own bounds
    // send the few extra items back.
    g.global[0] = round_up(size.width, lx);
    g.global[1] = round_up(size.height, ly);
    g.global[2] = size.depth;
    return g;
}

std::string_view device_program_text()
{
    return std::string_view(celluvia_device_program, celluvia_device_program_len);
}

std::string get_embedded_source(const std::string& program_name)
{
    auto fail = [&](const char* reason) {
        return std::runtime_error("could not find embedded opencl code for '" + program_name + "' error: " + reason);
    };
    // Room for "_len" and the terminating zero in 10,000 bytes.
    if (program_name.size() > 9995) throw fail("kernel source is not found");
    auto symbol = program_name;
    std::replace(symbol.begin(), symbol.end(), '.', '_');
    std::replace(symbol.begin(), symbol.end(), '/', '_');
    const std::string length_symbol = symbol + "_len";

    void* self = dlopen(nullptr, RTLD_NOW);
    if (!self) throw fail("embedding source is corrupted");
    const void* text = dlsym(self, symbol.c_str());
    if (!text) {
        dlclose(self);
        throw fail("kernel source is not found");
    }
    const void* length = dlsym(self, length_symbol.c_str());
    if (!length) {
        dlclose(self);
        throw fail("kernel source size is wrong");
    }
    std::string result(static_cast<const char*>(text), *static_cast<const uint32_t*>(length));
    dlclose(self);
    return result;
}

} // namespace opencl

std::string gpu_library_path() { return {}; }

namespace impl {

Function::Function(Command* command, const std::string& kernel_name, const std::string& library_path)
    : command_(command), kernel_name_(kernel_name), library_path_(library_path)
{
    std::lock_guard lock(opencl::function_mutex);
    const cl_command_queue queue = command_->get_command_queue();

    buffer_textures_ = opencl::texture_storage(command_->get_device()) == opencl::TextureStorage::buffer;
    // Each storage has its own build of the program, so both keep their kernels apart too.
    const std::string kernel_key = buffer_textures_ ? kernel_name_ + "\n" + opencl::buffer_textures_option : kernel_name_;

    const auto cache = DeviceStore::instance().entry(queue)->record<opencl::ProgramCache>();
    auto& kernels = cache->kernels;
    if (auto hit = kernels.find(kernel_key); hit != kernels.end()) {
        kernel_ = hit->second;
        if (kernel_) clRetainKernel(kernel_);
        encoder_ = std::make_shared<opencl::CommandEncoder>(kernel_, this);
        return;
    }

    const std::string shown_path = library_path_.empty() ? gpu_library_path() : library_path_;
    std::string_view text;
    uint64_t key = 0;
    if (!library_path_.empty()) {
        key = fnv1a_64(library_path_);
    } else {
        text = opencl::device_program_text();
        if (text.empty())
            throw std::runtime_error("Could not find embedded opencl source code for '" + kernel_name_ + "'");
        key = fnv1a_64(text.data(), text.size());
    }
    if (buffer_textures_) key = fnv1a_64(std::to_string(key) + opencl::buffer_textures_option);

    auto& programs = cache->programs;
    cl_program program = nullptr;
    if (auto hit = programs.find(key); hit != programs.end()) program = hit->second;
    if (!program) {
        std::string named_text;
        if (!library_path_.empty()) {
            named_text = opencl::get_embedded_source(library_path_);
            text = named_text;
        }
        const char* source = text.data();
        const size_t length = text.size();
        cl_int result = CL_SUCCESS;
        program = clCreateProgramWithSource(command_->get_command_context(), 1, &source, &length, &result);
        // The device cannot serve without its program: a failure here is the device's, unless the
        // driver was short of resources, which passes.
        if (result != CL_SUCCESS || !program) {
            if (program) clReleaseProgram(program);
            if (clHelper::want_of_resources(result))
                throw device_error("Unable to create OpenCL program from exampleKernel.cl: error " +
                                       std::to_string(result) + clHelper::named(command_->get_device()),
                                   "its program was refused (error " + std::to_string(result) + ")", true);
            throw device_error("Unable to create OpenCL program from exampleKernel.cl" +
                                   clHelper::named(command_->get_device()),
                               "its program cannot be made");
        }
        cache->context = command_->get_command_context();
        opencl::count_object(cache->context, 1);
        cl_device_id device = command_->get_device();
        const std::string options = buffer_textures_
                                        ? std::string(opencl::build_options) + " " + opencl::buffer_textures_option
                                        : std::string(opencl::build_options);
        result = clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr);
        if (result != CL_SUCCESS) {
            size_t log_size = 0;
            clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &log_size);
            std::string build_log(log_size, '\0');
            if (log_size) clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, log_size, build_log.data(), nullptr);
            // The log's terminating zero would end the text before the device is named.
            while (!build_log.empty() && build_log.back() == '\0') build_log.pop_back();
            opencl::count_object(cache->context, -1);
            clReleaseProgram(program);
            // A build refused again and again (a driver short of resources) is logged with a count.
            static std::atomic<unsigned long long> failed_builds{0};
            const unsigned long long failed = ++failed_builds;
            if (failed == 1)
                log_error(true, "OpenCL Function build Error[%i]: %s", result, build_log.c_str());
            else if ((failed & (failed - 1)) == 0)
                log_error(true, "OpenCL Function build Error[%i]: %s (%llu builds have failed so far)", result,
                          build_log.c_str(), failed);
            // Refused for want of resources, the build is asked for again later; a compile error or an
            // invalid binary is the program's on this device.
            const bool passing = clHelper::want_of_resources(result);
            throw device_error("Unable to build OpenCL program from: '" + shown_path + "' on: " + kernel_name_ +
                                   ": \n[" + std::to_string(log_size) + "] " + build_log + " error code: " +
                                   std::to_string(result) + clHelper::named(device),
                               passing ? "its program build was refused (error " + std::to_string(result) + ")"
                                       : "its program does not build",
                               passing);
        }
        programs[key] = program;
    }

    cl_int result = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program, kernel_name_.c_str(), &result);
    // Only a kernel made is kept: a refusal (a driver short of resources) costs this function alone,
    // and the next function of the name asks again.
    if (result != CL_SUCCESS || !kernel) {
        if (kernel) clReleaseKernel(kernel);
        throw std::runtime_error("Unable to create kernel for: " + kernel_name_ + " error code: " +
                                 std::to_string(result) + clHelper::named(command_->get_device()));
    }
    kernels[kernel_key] = kernel;
    kernel_ = kernel;
    clRetainKernel(kernel_);
    encoder_ = std::make_shared<opencl::CommandEncoder>(kernel_, this);
}

// The function's own reference keeps its kernel valid even after the store let go of its context.
Function::~Function()
{
    if (kernel_) clReleaseKernel(kernel_);
}

void Function::execute(const EncodeCallback& callback)
{
    std::lock_guard lock(opencl::function_mutex);
    if (!callback) throw std::bad_function_call();
    const celluvia::CommandEncoder::Size size = callback(*encoder_);

    // A failing query leaves the defaults.
    size_t preferred = 8;
    size_t max_items = SIZE_MAX;
    size_t queried = 0;
    if (kernel_ && clGetKernelWorkGroupInfo(kernel_, command_->get_device(), CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                            sizeof(queried), &queried, nullptr) == CL_SUCCESS)
        preferred = queried;
    if (kernel_ && clGetKernelWorkGroupInfo(kernel_, command_->get_device(), CL_KERNEL_WORK_GROUP_SIZE, sizeof(queried),
                                            &queried, nullptr) == CL_SUCCESS)
        max_items = queried;
    const opencl::LaunchGeometry g = opencl::launch_geometry(size, preferred, max_items);

    cl_event event = nullptr;
    cl_int result = clEnqueueNDRangeKernel(command_->get_command_queue(), kernel_, g.dimensions, nullptr, g.global,
                                           g.local, 0, nullptr, &event);
    if (result != CL_SUCCESS)
        throw std::runtime_error("Unable to enqueue kernel: " + kernel_name_ + " error code: " +
                                 std::to_string(result) + clHelper::named(command_->get_device()));
    if (command_->wait_until_completed) {
        result = clWaitForEvents(1, &event);
        clReleaseEvent(event);
        if (result != CL_SUCCESS)
            throw std::runtime_error("Unable to waiting execution of kernel: " + kernel_name_ + " error code: " +
                                     std::to_string(result) + clHelper::named(command_->get_device()));
    } else {
        clReleaseEvent(event);
    }
}

std::shared_ptr<Function> make_function(const std::shared_ptr<Command>& command, const std::string& kernel_name,
                                        const std::string& library_path)
{
    return std::make_shared<Function>(command.get(), kernel_name, library_path);
}

void execute(Function& function, const EncodeCallback& callback) { function.execute(callback); }

const std::string& get_kernel_name(const Function& function) { return function.kernel_name_; }

const std::string& get_library_path(const Function& function) { return function.library_path_; }

} // namespace impl
} // namespace celluvia
