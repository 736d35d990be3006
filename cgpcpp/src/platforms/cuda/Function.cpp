/*
 * Loads CUDA modules, resolves kernels in them and launches those kernels on a command's stream.
 * One process-wide cache under one mutex keeps, per stream, the loaded modules by a key derived
 * from the library path, the resolved kernels by name, and each kernel's parameter count, so a
 * second Function for the same stream and name costs only a lookup. execute asks the caller's
 * callback to set arguments and a work size, checks both, and launches with a grid and block from
 * launch_geometry, waiting on events when the command asks for it. The impl functions at the end
 * expose Command and Function to the framework.
 */
#include "celluvia/cuda/Function.hpp"

#include "celluvia/cuda/check.hpp"
#include "celluvia/cuda/driver.hpp"
#include "celluvia/cuda/launch_geometry.hpp"
#include "celluvia/cuda/library_path.hpp"
#include "celluvia/gpu/Backend.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/hash.hpp"

#include <cuda_runtime_api.h>

#include <mutex>
#include <stdexcept>
#include <unordered_map>

CELLUVIA_CUDA_CHECK_FILE("cgpcpp/src/platforms/cuda/Function")

namespace celluvia {

// Leaves source empty, so a Function with no library path always ends in the constructor's "Could
// not find path" error.
uint64_t embedded_default_source(std::string& source)
{
    // The CUDA build carries no device code of its own: it loads its fatbin.
    source.clear();
    return fnv1a_64(source);
}

namespace impl {
namespace {

// Keyed by stream pointer, so each stream loads its own module even for the same path; entries are
// only ever added.
struct FunctionCache {
    std::mutex mutex;
    std::unordered_map<const void*, std::unordered_map<uint64_t, CUmodule>> modules;
    std::unordered_map<const void*, std::unordered_map<std::string, CUfunction>> functions;
    std::unordered_map<CUfunction, size_t> parameter_counts;
};

FunctionCache& function_cache()
{
    static FunctionCache cache;
    return cache;
}

// The number of parameters of a kernel, or unknown_parameter_count where the driver cannot say.
constexpr size_t unknown_parameter_count = ~size_t{0};
// Probes parameter indices from 0 until the driver answers CUDA_ERROR_INVALID_VALUE, the first
// index past the end: for a three-parameter kernel, 0 to 2 succeed and index 3 yields 3. Any other
// error, or 4096 indices without an end, gives unknown_parameter_count, which turns off execute's
// argument count check.
size_t count_parameters(CUfunction kernel)
{
    size_t count = 0;
    for (; count < 4096; ++count) {
        size_t offset = 0;
        size_t size = 0;
        const CUresult result = cuda::driver::func_get_param_info(kernel, count, &offset, &size);
        if (result == CUDA_ERROR_INVALID_VALUE)
            return count;
        if (result != CUDA_SUCCESS)
            return unknown_parameter_count;
    }
    return unknown_parameter_count;
}

// Destroys the events of a waited launch on every way out, while their context is still current.
struct Events {
    cudaEvent_t start = nullptr;
    cudaEvent_t stop = nullptr;
    void destroy()
    {
        if (start)
            (void)cudaEventDestroy(start);
        if (stop)
            (void)cudaEventDestroy(stop);
        start = stop = nullptr;
    }
    ~Events() { destroy(); }
};

} // namespace

Function::Function(Command& command, const std::string& kernel_name, const std::string& library_path)
    : command_(&command), kernel_name_(kernel_name), library_path_(library_path)
{
    // The command's context stays current for the whole constructor, and every return and throw
    // below pops it first.
    cuda::ContextScope scope(*command_);
    max_threads_per_block = command_->get_max_threads_per_block();

    FunctionCache& cache = function_cache();
    // The lock is held through the module load, so two Functions on the same stream cannot both
    // load one module.
    std::lock_guard lock(cache.mutex);
    const void* stream = command_->get_command_queue();
    if (auto per_stream = cache.functions.find(stream); per_stream != cache.functions.end()) {
        if (auto found = per_stream->second.find(kernel_name_); found != per_stream->second.end()) {
            kernel_ = found->second;
            parameter_count = cache.parameter_counts[kernel_];
            scope.pop();
            return;
        }
    }

    // An empty library path falls back to gpu_library_path, and the key hashes the path actually
    // used, so kernels from one file share one module per stream.
    const std::string p_path = library_path_.empty() ? gpu_library_path() : library_path_;
    uint64_t key = fnv1a_64(p_path);
    std::string library_source;
    if (p_path.empty()) {
        key = embedded_default_source(library_source);
        if (library_source.empty()) {
            scope.pop();
            throw std::runtime_error("Could not find path to CUDA module for '" + kernel_name_ + "'");
        }
    }

    CUmodule module = nullptr;
    auto& modules = cache.modules[stream];
    if (auto found = modules.find(key); found != modules.end()) {
        module = found->second;
    } else {
        // loaded keeps the driver's result when check_cuda_call throws, letting the handler tell
        // an out-of-memory refusal from any other.
        CUresult loaded = CUDA_SUCCESS;
        try {
            if (!p_path.empty()) {
                loaded = cuda::driver::module_load(&module, p_path.c_str());
                check_cuda_call(loaded, "cuModuleLoad(&module, p_path.c_str())", 167);
            } else {
                loaded = cuda::driver::module_load_data(&module, library_source.data());
                check_cuda_call(loaded, "cuModuleLoadData(&module, library_source.data())", 169);
            }
        } catch (const std::runtime_error& e) {
            scope.pop();
            // The device cannot serve without its device code, unless the driver was short of memory
            // for it: that passes, and the load is asked for again later.
            if (loaded == CUDA_ERROR_OUT_OF_MEMORY)
                throw device_error(std::string(e.what()) + " module: " + p_path,
                                   "its device code load was refused (out of memory)", true);
            throw device_error(std::string(e.what()) + " module: " + p_path, "its device code does not load");
        }
        // Only a module that loaded is cached; a failed load is tried again by the next Function.
        modules.emplace(key, module);
    }

    try {
        check_cuda_call(cuda::driver::module_get_function(&kernel_, module, kernel_name_.c_str()),
                        "cuModuleGetFunction(&kernel_, module, kernel_name_.c_str())", 181);
    } catch (const std::runtime_error& e) {
        // The module stays cached, so other kernel names can still be looked up in it.
        kernel_ = nullptr;
        scope.pop();
        throw std::runtime_error(std::string(e.what()) + " kernel: " + kernel_name_);
    }
    parameter_count = count_parameters(kernel_);
    cache.parameter_counts[kernel_] = parameter_count;
    cache.functions[stream].emplace(kernel_name_, kernel_);
    scope.pop();
}

void Function::execute(const EncodeCallback& callback)
{
    // The context stays current through encoding and launch; on a throw, the scope's destructor
    // pops it.
    cuda::ContextScope scope(*command_);
    auto encoder = std::make_shared<cuda::CommandEncoder>(kernel_, this);
    if (!callback)
        throw std::bad_function_call();
    const CommandEncoder::Size size = callback(*encoder);

    // A zero in any dimension is refused before anything reaches the driver.
    if (size.width == 0 || size.height == 0 || size.depth == 0)
        throw std::runtime_error("Kernel " + kernel_name_ + " cannot be launched over an empty work size");
    // The driver would read through a missing argument: refuse the launch instead.
    if (parameter_count != unknown_parameter_count && encoder->args_.size() != parameter_count)
        throw std::runtime_error("Kernel " + kernel_name_ + " takes " + std::to_string(parameter_count) + " arguments, "
                                 + std::to_string(encoder->args_.size()) + " were set");
    // args_ holds pointers to argument values, as cuLaunchKernel takes them; a null entry is
    // refused by its index.
    for (size_t i = 0; i < encoder->args_.size(); ++i) {
        if (!encoder->args_[i])
            throw std::runtime_error("Kernel " + kernel_name_ + " has no value for argument " + std::to_string(i));
    }

    // Grid and block come from launch_geometry over the work size, bounded by the
    // max_threads_per_block read from the command.
    const cuda::LaunchGeometry geometry = cuda::launch_geometry(size.width, size.height, size.depth, max_threads_per_block);
    struct {
        unsigned int x, y, z;
    } grid_size{static_cast<unsigned int>(geometry.grid[0]), static_cast<unsigned int>(geometry.grid[1]),
                static_cast<unsigned int>(geometry.grid[2])},
        block_size{geometry.block[0], geometry.block[1], geometry.block[2]};

    Events events;
    // Only a waited launch makes events. start is recorded before the launch and the host blocks
    // on stop after it, so execute returns only once the stop event has completed.
    if (command_->wait_until_completed) {
        check_cuda_call(cudaEventCreate(&events.start), "cudaEventCreate(&start)", 74, kernel_name_);
        check_cuda_call(cudaEventCreate(&events.stop), "cudaEventCreate(&stop)", 75, kernel_name_);
        check_cuda_call(cudaEventRecord(events.start, nullptr), "cudaEventRecord(start, nullptr)", 76, kernel_name_);
    }
    check_cuda_call(cuda::driver::launch_kernel(kernel_, grid_size.x, grid_size.y, grid_size.z, block_size.x, block_size.y,
                                                block_size.z, 0, static_cast<CUstream>(const_cast<void*>(command_->get_command_queue())),
                                                encoder->args_.data(), nullptr),
                    "cuLaunchKernel( kernel_, grid_size.x, grid_size.y, grid_size.z, block_size.x, block_size.y, "
                    "block_size.z, 0, command_->get_command_queue(), encoder->args_.data(), nullptr)",
                    87, kernel_name_);
    if (command_->wait_until_completed) {
        check_cuda_call(cudaEventRecord(events.stop, nullptr), "cudaEventRecord(stop, nullptr)", 90, kernel_name_);
        check_cuda_call(cudaEventSynchronize(events.stop), "cudaEventSynchronize(stop)", 91, kernel_name_);
    }
    // A runtime call without a current context would make the device's primary context current.
    events.destroy();
    scope.pop();
}

// The back end's side of the framework seam.

std::shared_ptr<Command> make_command(const void* command_queue, bool wait_until_completed)
{
    return std::make_shared<Command>(command_queue, wait_until_completed);
}

const void* get_command_queue(const Command& command) { return command.get_command_queue(); }
bool get_wait_completed(const Command& command) { return command.wait_until_completed; }
void set_wait_completed(Command& command, bool wait) { command.wait_until_completed = wait; }

std::shared_ptr<Function> make_function(const std::shared_ptr<Command>& command, const std::string& kernel_name,
                                        const std::string& library_path)
{
    // The Function keeps a pointer to the Command, not the shared pointer, so the caller must keep
    // the Command alive while the Function is used.
    return std::make_shared<Function>(*command, kernel_name, library_path);
}

void execute(Function& function, const EncodeCallback& callback) { function.execute(callback); }
const std::string& get_kernel_name(const Function& function) { return function.kernel_name_; }
const std::string& get_library_path(const Function& function) { return function.library_path_; }

} // namespace impl
} // namespace celluvia
