// The back end over stand-in driver entry points: what it asks of the driver, the texts of its
// failures and the thread's current context afterwards. The runtime stays the real one, so every
// runtime call fails as it does without a driver. Needs a machine without a CUDA device.

#include "celluvia/cuda/Context.hpp"
#include "celluvia/cuda/DeviceCache.hpp"
#include "celluvia/cuda/Function.hpp"
#include "celluvia/cuda/driver.hpp"
#include "celluvia/cuda/library_path.hpp"
#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/log.hpp"

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One call to launch_kernel: its grid and block sizes, the stream, the raw parameter pointers and
// copies of the bytes they pointed at.
struct Launch {
    unsigned grid[3];
    unsigned block[3];
    CUstream stream;
    std::vector<void*> params;
    // Copied at launch, as a driver copies them: the encoder's storage is gone afterwards.
    std::vector<std::vector<unsigned char>> values;
};

// What the stand-in driver has seen; one test thread, so plain globals.
struct Seen {
    // The thread's context stack as the test driver keeps it; push, pop, create and get_current
    // all work on it, and expect_callers_context_only compares it whole.
    std::vector<CUcontext> current; // the thread's context stack, innermost last
    int stream_queries = 0;
    std::vector<std::string> module_loads;
    std::vector<std::string> function_lookups;
    std::vector<Launch> launches;
    int contexts_destroyed = 0;
    // The argument count the driver reports through param_info and the number of parameters launch
    // reads; the refusal texts of the argument tests depend on its value of 2.
    size_t kernel_parameters = 2;
    // Zero by default, so launch copies no bytes unless a test knows its argument sizes.
    size_t copied_parameter_bytes = 0; // per parameter, set by a test that knows its argument sizes
    std::vector<cudaTextureDesc> texture_settings;
    int arrays_freed = 0;
};
// Reset in SetUp, so counts never carry over from one test to the next.
Seen seen;

// Three distinct handle values, compared only by identity: the first makes stream_get_ctx fail,
// the third is the context every other stream resolves to.
const CUstream rejected_stream = reinterpret_cast<CUstream>(uintptr_t{0xBAD});
const CUstream deviceless_stream = reinterpret_cast<CUstream>(uintptr_t{0xDE1});
const CUcontext stream_context = reinterpret_cast<CUcontext>(uintptr_t{0xC0});

// Counts each query, which is how the tests see that a stream is resolved only once.
CUresult stream_get_ctx(CUstream stream, CUcontext* context)
{
    ++seen.stream_queries;
    if (stream == rejected_stream)
        return CUDA_ERROR_INVALID_HANDLE;
    *context = stream_context;
    return CUDA_SUCCESS;
}
CUresult push(CUcontext context)
{
    seen.current.push_back(context);
    return CUDA_SUCCESS;
}
// Popping an empty stack fails with CUDA_ERROR_INVALID_CONTEXT, so an extra pop surfaces as an
// error.
CUresult pop(CUcontext* context)
{
    if (seen.current.empty())
        return CUDA_ERROR_INVALID_CONTEXT;
    *context = seen.current.back();
    seen.current.pop_back();
    return CUDA_SUCCESS;
}
CUresult get_current(CUcontext* context)
{
    *context = seen.current.empty() ? nullptr : seen.current.back();
    return CUDA_SUCCESS;
}
// When this context is on top of the stack, get_device fails, giving a context without a device.
const CUcontext no_device_context = reinterpret_cast<CUcontext>(uintptr_t{0xC1});
CUresult get_device(CUdevice* device)
{
    if (!seen.current.empty() && seen.current.back() == no_device_context)
        return CUDA_ERROR_INVALID_CONTEXT;
    *device = 0;
    return CUDA_SUCCESS;
}
// The new context is pushed, so the back end has to pop it again to leave only the caller's
// context.
CUresult create(CUcontext* context, CUctxCreateParams*, unsigned int, CUdevice)
{
    *context = reinterpret_cast<CUcontext>(uintptr_t{0xC2});
    seen.current.push_back(*context); // a new context becomes current
    return CUDA_SUCCESS;
}
// Only counts; the destroyed context is not removed from the stack, so a context left pushed would
// still show in seen.current.
CUresult destroy_context(CUcontext)
{
    ++seen.contexts_destroyed;
    return CUDA_SUCCESS;
}
CUresult destroy_stream(CUstream) { return CUDA_SUCCESS; }
// Records each path; any path starting with /nonexistent fails with CUDA_ERROR_FILE_NOT_FOUND,
// every other one yields the same module handle.
CUresult module_load(CUmodule* module, const char* path)
{
    seen.module_loads.push_back(path);
    if (std::string(path).starts_with("/nonexistent"))
        return CUDA_ERROR_FILE_NOT_FOUND;
    *module = reinterpret_cast<CUmodule>(uintptr_t{0x400});
    return CUDA_SUCCESS;
}
// Loading a module from memory always fails with CUDA_ERROR_INVALID_IMAGE.
CUresult module_load_data(CUmodule*, const void*) { return CUDA_ERROR_INVALID_IMAGE; }
// Records each name; kernel_missing fails with CUDA_ERROR_NOT_FOUND, other names get a handle
// within 64 values of a base, chosen by the name's hash.
CUresult get_function(CUfunction* function, CUmodule, const char* name)
{
    seen.function_lookups.push_back(name);
    if (std::string(name) == "kernel_missing")
        return CUDA_ERROR_NOT_FOUND;
    *function = reinterpret_cast<CUfunction>(uintptr_t{0x500} + std::hash<std::string>{}(name) % 64);
    return CUDA_SUCCESS;
}
// Copies copied_parameter_bytes from each of the first kernel_parameters pointers during the call,
// since the encoder's storage may be gone once launching returns.
CUresult launch(CUfunction, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by, unsigned bz, unsigned,
                CUstream stream, void** params, void**)
{
    Launch l{{gx, gy, gz}, {bx, by, bz}, stream, {}, {}};
    for (size_t i = 0; i < seen.kernel_parameters; ++i) {
        l.params.push_back(params[i]);
        const auto* bytes = static_cast<const unsigned char*>(params[i]);
        l.values.emplace_back(bytes, bytes + seen.copied_parameter_bytes);
    }
    seen.launches.push_back(l);
    return CUDA_SUCCESS;
}
// Rounds the pointer down to a 4096-byte boundary and reports 4096 bytes: 0x7000100 gives base
// 0x7000000, so 256 bytes lie before the pointer and 3840 after it.
CUresult address_range(CUdeviceptr* base, size_t* size, CUdeviceptr pointer)
{
    *base = pointer & ~CUdeviceptr{0xFFF};
    *size = 4096;
    return CUDA_SUCCESS;
}
CUresult destroy_texture(CUtexObject) { return CUDA_SUCCESS; }
CUresult destroy_surface(CUsurfObject) { return CUDA_SUCCESS; }
// An index at or past kernel_parameters fails with CUDA_ERROR_INVALID_VALUE, which is how the back
// end learns the argument count; parameters sit 8 bytes apart.
CUresult param_info(CUfunction, size_t index, size_t* offset, size_t* size)
{
    if (index >= seen.kernel_parameters)
        return CUDA_ERROR_INVALID_VALUE;
    *offset = index * 8;
    *size = 8;
    return CUDA_SUCCESS;
}

// Stand-ins for the runtime's array and texture-object calls: fake handles, and what was asked.
cudaError_t malloc_array(cudaArray_t* array, const cudaChannelFormatDesc*, size_t, size_t, unsigned int)
{
    *array = reinterpret_cast<cudaArray_t>(uintptr_t{0x600});
    return cudaSuccess;
}
cudaError_t malloc_3d_array(cudaArray_t* array, const cudaChannelFormatDesc*, cudaExtent, unsigned int)
{
    *array = reinterpret_cast<cudaArray_t>(uintptr_t{0x601});
    return cudaSuccess;
}
cudaError_t create_surface(cudaSurfaceObject_t* surface, const cudaResourceDesc*)
{
    *surface = 0x700;
    return cudaSuccess;
}
// Keeps a copy of the texture settings, so tests can check address and filter modes.
cudaError_t create_texture(cudaTextureObject_t* texture, const cudaResourceDesc*, const cudaTextureDesc* settings,
                           const cudaResourceViewDesc*)
{
    seen.texture_settings.push_back(*settings);
    *texture = 0x800;
    return cudaSuccess;
}
// Counts freed arrays, so a test can see that a destroyed texture releases its array.
cudaError_t free_array(cudaArray_t)
{
    ++seen.arrays_freed;
    return cudaSuccess;
}

class CudaStandInDriver : public testing::Test {
protected:
    // The runtime stays real; with a device present its calls would succeed and the expected
    // failure texts would differ, hence the skip.
    void SetUp() override
    {
        int count = 0;
        if (cudaGetDeviceCount(&count) == cudaSuccess && count > 0)
            GTEST_SKIP() << "a CUDA device is present on this machine";
        table_.stream_get_ctx = stream_get_ctx;
        table_.ctx_push_current = push;
        table_.ctx_pop_current = pop;
        table_.ctx_get_current = get_current;
        table_.ctx_get_device = get_device;
        table_.ctx_create = create;
        table_.ctx_destroy = destroy_context;
        table_.stream_destroy = destroy_stream;
        table_.module_load = module_load;
        table_.module_load_data = module_load_data;
        table_.module_get_function = get_function;
        table_.launch_kernel = launch;
        table_.mem_get_address_range = address_range;
        table_.tex_object_destroy = destroy_texture;
        table_.surf_object_destroy = destroy_surface;
        table_.func_get_param_info = param_info;
        // Reset before the caller's context is pushed; the other order would erase it from the
        // stack.
        seen = Seen{};
        // The caller's own context, which every operation must leave current.
        seen.current.push_back(callers_context);
        // Tests change entries of table_ after SetUp and expect the changes to be used.
        celluvia::cuda::driver::replace_table_for_testing(&table_);
    }
    // Passing null hands the table back before the next test.
    void TearDown() override { celluvia::cuda::driver::replace_table_for_testing(nullptr); }

    // Every operation must leave the stack exactly as SetUp made it: the caller's context alone.
    static void expect_callers_context_only() { EXPECT_EQ(seen.current, std::vector<CUcontext>{callers_context}); }

    // Process-wide caches remember streams: each test takes streams of its own.
    static const void* stream(uintptr_t n) { return reinterpret_cast<const void*>(uintptr_t{0x10000} + n); }

    static inline const CUcontext callers_context = reinterpret_cast<CUcontext>(uintptr_t{0xAA});
    celluvia::cuda::driver::Table table_;
};

// Builds the text "code(name)" of the runtime's failure without a device, the form the back end's
// error texts use, as in 400(cudaErrorInvalidResourceHandle).
std::string runtime_reason()
{
    int count = 0;
    const cudaError_t result = cudaGetDeviceCount(&count);
    return std::to_string(static_cast<int>(result)) + "(" + cudaGetErrorName(result) + ")";
}

TEST_F(CudaStandInDriver, StreamIsResolvedOnceAndTheContextPoppedAgain)
{
    // The first object of stream 1 asks the driver once and gets the context the test driver hands
    // out.
    celluvia::cuda::Context first(stream(1));
    EXPECT_EQ(seen.stream_queries, 1);
    EXPECT_EQ(first.get_command_context(), stream_context);
    // Without a device answering, the limits fall back to one thread and no half textures.
    EXPECT_EQ(first.get_max_threads_per_block(), 1u);
    EXPECT_FALSE(first.supports_half_textures());
    celluvia::cuda::Context second(stream(1));
    EXPECT_EQ(seen.stream_queries, 1) << "the second object of a stream makes no CUDA call";
    EXPECT_EQ(second.get_command_context(), stream_context);
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, RejectedStreamNamesTheCallAndLeavesNoEntry)
{
    // Counts resolved streams before, so the test can see a failed resolution leaves no cache
    // entry.
    const size_t before = celluvia::cuda::resolved_stream_count();
    try {
        celluvia::cuda::Context context(rejected_stream);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CUDA error at cgpcpp/src/platforms/cuda/Context:25 400(cudaErrorInvalidResourceHandle), "
                               "kernel: ; : cuStreamGetCtx(get_command_queue(), &device_ref_.context)");
    }
    EXPECT_EQ(celluvia::cuda::resolved_stream_count(), before);
    // A fresh stream still resolves after the failure, so the rejected one blocks nothing.
    EXPECT_NO_THROW(celluvia::cuda::Context{stream(2)});
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, FailedDeviceQueryPopsTheStreamsContext)
{
    // A capture-free lambda converts to the table's function pointer; here every stream resolves
    // to the context whose device query fails.
    table_.stream_get_ctx = [](CUstream, CUcontext* context) {
        *context = no_device_context;
        return CUDA_SUCCESS;
    };
    // The failure comes after the stream's context was pushed, so the check below proves it was
    // popped on the error path.
    EXPECT_THROW(celluvia::cuda::Context{deviceless_stream}, std::runtime_error);
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, DeviceItemLeavesTheCallersContextCurrent)
{
    // Stream creation is the runtime's and fails here; the context made and pushed for the item
    // must both be gone from the thread, and the context destroyed with the item.
    try {
        // The created context is pushed by create, then the runtime's stream creation fails, so
        // the item must both pop and destroy it.
        celluvia::cuda::make_device_item(0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "CUDA error at cgpcpp/src/platforms/cuda/DeviceCache:152 " + runtime_reason()
                                + ", kernel: ; : cudaStreamCreate(&stream)");
    }
    expect_callers_context_only();
    // Exactly one destroy: the context made for the failed item, not the caller's.
    EXPECT_EQ(seen.contexts_destroyed, 1);
}

TEST_F(CudaStandInDriver, ModulesAndFunctionsAreLookedUpOncePerStream)
{
    const std::string fatbin = celluvia::gpu_library_path();
    // An empty library path means the default fatbin; two Functions on the same stream load it
    // once and look the kernel up once.
    celluvia::Function a(stream(3), "kernel_celluvia_pass", false, "");
    celluvia::Function b(stream(3), "kernel_celluvia_pass", false, "");
    EXPECT_EQ(seen.module_loads, std::vector<std::string>{fatbin});
    EXPECT_EQ(seen.function_lookups, std::vector<std::string>{"kernel_celluvia_pass"});
    // A new stream loads the module again, so the caches are per stream.
    celluvia::Function c(stream(4), "kernel_celluvia_pass", false, "");
    EXPECT_EQ(seen.module_loads, (std::vector<std::string>{fatbin, fatbin}));
    EXPECT_EQ(seen.function_lookups.size(), 2u);
    // The empty path given stays empty in get_library_path rather than becoming the resolved
    // fatbin path.
    EXPECT_EQ(a.get_library_path(), "");
    EXPECT_EQ(c.get_kernel_name(), "kernel_celluvia_pass");
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, MissingKernelAndMissingModuleNameWhatIsMissing)
{
    try {
        // The lookup fails after the module loaded; the error names the kernel.
        celluvia::Function missing(stream(5), "kernel_missing", false, "");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CUDA error at cgpcpp/src/platforms/cuda/Function:181 500(cudaErrorSymbolNotFound), kernel: ; "
                               ": cuModuleGetFunction(&kernel_, module, kernel_name_.c_str()) kernel: kernel_missing");
    }
    // The module stays loaded: a correct name on the same stream loads nothing again.
    celluvia::Function pass(stream(5), "kernel_celluvia_pass", false, "");
    // The count stays 1 after the second Function: the failed lookup did not drop the module
    // loaded for stream 5.
    EXPECT_EQ(seen.module_loads.size(), 1u);

    try {
        // An explicit path is loaded even on a stream that already has the default module, and its
        // failure names the module path.
        celluvia::Function elsewhere(stream(5), "kernel_celluvia_pass_b", false, "/nonexistent/default.fatbin");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CUDA error at cgpcpp/src/platforms/cuda/Function:167 301(cudaErrorFileNotFound), kernel: ; "
                               ": cuModuleLoad(&module, p_path.c_str()) module: /nonexistent/default.fatbin");
    }
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, LaunchPassesGeometryStreamAndArguments)
{
    celluvia::Function function(stream(6), "kernel_launch_test", false, "");
    // Set after construction but before execute, so only the launch copies 4 bytes per parameter.
    seen.copied_parameter_bytes = 4;
    function.execute([](celluvia::CommandEncoder& encoder) {
        encoder.set(1.5f, 0);
        encoder.set(int32_t{7}, 1);
        return celluvia::CommandEncoder::Size{8, 3, 1};
    });
    ASSERT_EQ(seen.launches.size(), 1u);
    const Launch& l = seen.launches[0];
    // A thread limit of 1 (no device answered): one thread per block, a block per work item.
    EXPECT_EQ((std::vector<unsigned>{l.grid[0], l.grid[1], l.grid[2]}), (std::vector<unsigned>{8, 3, 1}));
    EXPECT_EQ((std::vector<unsigned>{l.block[0], l.block[1], l.block[2]}), (std::vector<unsigned>{1, 1, 1}));
    // The stream reaches the driver as the same pointer the Function was given.
    EXPECT_EQ(l.stream, reinterpret_cast<CUstream>(const_cast<void*>(stream(6))));
    float f = 0;
    int32_t i = 0;
    std::memcpy(&f, l.values[0].data(), 4);
    std::memcpy(&i, l.values[1].data(), 4);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(i, 7);
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, LaunchWithMissingArgumentsOrEmptySizeIsRefused)
{
    celluvia::Function function(stream(7), "kernel_refused", false, "");
    // Runs one encoding that must throw with exactly the given text and never launch.
    const auto refused = [&](const celluvia::EncodeCallback& callback, const std::string& text) {
        try {
            function.execute(callback);
            ADD_FAILURE() << "launched: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), text);
        }
    };
    // Only one of the two arguments the driver reports is set, so the count check refuses it.
    refused([](celluvia::CommandEncoder& e) {
        e.set(1.0f, 0);
        return celluvia::CommandEncoder::Size{4, 4, 1};
    }, "Kernel kernel_refused takes 2 arguments, 1 were set");
    // Index 1 makes args_ two slots long, so the count check passes and the empty slot 0 is
    // refused instead.
    refused([](celluvia::CommandEncoder& e) {
        e.set(1.0f, 1); // index 0 never set
        return celluvia::CommandEncoder::Size{4, 4, 1};
    }, "Kernel kernel_refused has no value for argument 0");
    // All arguments are set but the height is 0, so the work size is refused.
    refused([](celluvia::CommandEncoder& e) {
        e.set(1.0f, 0);
        e.set(2.0f, 1);
        return celluvia::CommandEncoder::Size{4, 0, 1};
    }, "Kernel kernel_refused cannot be launched over an empty work size");
    EXPECT_TRUE(seen.launches.empty());
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, WaitedLaunchNamesTheKernelWhenItsEventFails)
{
    // The third argument asks for a waited launch; its event comes from the runtime and fails
    // before any launch, the text naming the kernel.
    celluvia::Function function(stream(8), "kernel_waited", true, "");
    try {
        function.execute([](celluvia::CommandEncoder& e) {
            e.set(1.0f, 0);
            e.set(2.0f, 1);
            return celluvia::CommandEncoder::Size{4, 4, 1};
        });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "CUDA error at cgpcpp/src/platforms/cuda/Function:74 " + runtime_reason()
                                + ", kernel: kernel_waited; : cudaEventCreate(&start)");
    }
    EXPECT_TRUE(seen.launches.empty());
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, WrappedBufferReportsWhatLiesAfterThePointer)
{
    // 256 bytes into an allocation of 4,096 bytes.
    auto buffer = celluvia::MemoryHolder::Make(stream(9), reinterpret_cast<void*>(uintptr_t{0x7000100}));
    EXPECT_EQ(buffer->get_length(), 3840u);
    EXPECT_EQ(buffer->get_memory(), reinterpret_cast<void*>(uintptr_t{0x7000100}));
    ASSERT_NE(buffer->get_pointer_to_memory(), nullptr);
    EXPECT_EQ(*static_cast<const CUdeviceptr*>(buffer->get_pointer_to_memory()), CUdeviceptr{0x7000100});
    std::vector<uint8_t> shorter(3839);
    // A host buffer one byte short of 3840 is refused with code 503 before any copy.
    const celluvia::Error short_read = buffer->get_contents(shorter.data(), shorter.size());
    EXPECT_EQ(short_read.code(), 503);
    EXPECT_EQ(short_read.message(), "Buffer length not enough to copy memory object");
    // The copy itself is the runtime's and fails: an Error 400 with the check's text.
    std::vector<uint8_t> host(3840);
    // With a buffer of the full length the check passes and the runtime's copy fails, giving code
    // 400.
    const celluvia::Error failed = buffer->get_contents(host.data(), host.size());
    EXPECT_EQ(failed.code(), 400);
    EXPECT_TRUE(failed.message().starts_with("CUDA error at cgpcpp/src/platforms/cuda/Memory:98 ")) << failed.message();
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, BufferOfNoBytesIsRefused)
{
    try {
        // A size of 0 is refused with an exception before any driver call.
        celluvia::MemoryHolder::Make(stream(10), nullptr, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Device memory could not be allocated with size: 0");
    }
    expect_callers_context_only();
}

TEST_F(CudaStandInDriver, FailedTextureIsAMemoryExceptionNamingTheDeviceMemory)
{
    celluvia::TextureDesc desc;
    desc.width = 64;
    desc.height = 32;
    // The texture's array comes from the runtime and fails here; the expected message embeds the
    // call's text and reports 0 MB of memory, since no device answers.
    const std::string cause = "CUDA error at cgpcpp/include/celluvia/gpu/kernels/cuda/texture2d:62 " + runtime_reason()
                              + ", kernel: ; : cudaMallocArray(&mem_, &channelDesc, width_, height_, cudaArraySurfaceLoadStore)";
    // What was asked follows the call's text; neither a shortage nor too large, by the runtime's code.
    const std::string message = "GPU runtime error: " + cause + ": the device refused a texture without a label of 1 MB"
                                ". \r\n has total dedicated memory 0 MB and 0 MB is free. \r\n"
                                "Please lower Project resolution, turn on Proxy Mode or upgrade your hardware";
    try {
        celluvia::TextureHolder::Make(stream(11), desc);
        FAIL();
    } catch (const celluvia::texture::memory_exception& e) {
        EXPECT_EQ(e.what(), message);
    }
    expect_callers_context_only();

    // Two lines of the back end, then the framework's.
    std::ifstream log(celluvia::log_file_path());
    std::stringstream text;
    text << log.rdbuf();
    const std::string all = text.str();
    // rfind takes the last occurrence, since the log file may hold earlier lines with the same
    // text.
    const size_t first = all.rfind("ERROR : CUDA make_texture error: " + cause);
    const size_t second = all.rfind("ERROR : CUDA make_texture error desc: " + message);
    const size_t third = all.rfind("ERROR : TextureHolder::Make: memory error: " + message);
    ASSERT_NE(first, std::string::npos) << all;
    ASSERT_NE(second, std::string::npos) << all;
    ASSERT_NE(third, std::string::npos) << all;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

// LUTs are read clamped to their edges, so a colour above 1 reads the top entry instead of folding
// back; float curves are read linearly. 2D images keep their mirrored addressing.
TEST_F(CudaStandInDriver, LutTexturesClampToTheEdgeAndFloatCurvesFilterLinearly)
{
    // A copy of table_ with the runtime array and texture calls filled in is installed; TearDown
    // still resets the table afterwards.
    celluvia::cuda::driver::Table table = table_;
    table.malloc_array = malloc_array;
    table.malloc_3d_array = malloc_3d_array;
    table.create_surface_object = create_surface;
    table.create_texture_object = create_texture;
    table.free_array = free_array;
    celluvia::cuda::driver::replace_table_for_testing(&table);

    const auto clamp = cudaAddressModeClamp, mirror = cudaAddressModeMirror, wrap = cudaAddressModeWrap;
    struct Case {
        const char* what;
        celluvia::TextureDesc::Type type;
        celluvia::TextureDesc::PixelFormat format;
        cudaTextureAddressMode address[3];
        cudaTextureFilterMode filter;
    } cases[] = {
        {"1D float", celluvia::TextureDesc::type_1d, celluvia::TextureDesc::float32, {clamp, clamp, clamp}, cudaFilterModeLinear},
        {"1D uint8", celluvia::TextureDesc::type_1d, celluvia::TextureDesc::uint8, {clamp, clamp, clamp}, cudaFilterModePoint},
        {"3D float", celluvia::TextureDesc::type_3d, celluvia::TextureDesc::float32, {clamp, clamp, clamp}, cudaFilterModeLinear},
        {"3D uint16", celluvia::TextureDesc::type_3d, celluvia::TextureDesc::uint16, {clamp, clamp, clamp}, cudaFilterModePoint},
        {"2D float", celluvia::TextureDesc::type_2d, celluvia::TextureDesc::float32, {mirror, mirror, wrap}, cudaFilterModeLinear},
    };
    // Streams start at 20, above those used earlier, and each case takes its own, because caches
    // remember streams.
    uintptr_t n = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seen.texture_settings.clear();
        seen.arrays_freed = 0;
        celluvia::TextureDesc desc;
        desc.width = 17;
        // 1D textures are one row high and only 3D textures get a depth of 17.
        desc.height = c.type == celluvia::TextureDesc::type_1d ? 1 : 17;
        desc.depth = c.type == celluvia::TextureDesc::type_3d ? 17 : 1;
        desc.type = c.type;
        desc.pixel_format = c.format;
        // reset destroys the holder at once, so each case should free exactly one array.
        celluvia::TextureHolder::Make(stream(n++), desc).reset();
        ASSERT_EQ(seen.texture_settings.size(), 1u);
        const cudaTextureDesc& t = seen.texture_settings[0];
        // LUT types clamp on all three axes; the 2D case mirrors on the first two and wraps on the
        // third.
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(t.addressMode[axis], c.address[axis]) << "axis " << axis;
        // Float formats filter linearly and the integer formats read points.
        EXPECT_EQ(t.filterMode, c.filter);
        // Every case uses normalised coordinates and reads elements as stored.
        EXPECT_EQ(t.normalizedCoords, 1);
        EXPECT_EQ(t.readMode, cudaReadModeElementType);
        EXPECT_EQ(seen.arrays_freed, 1);
    }
    expect_callers_context_only();
}

} // namespace

// The device cache over one stand-in device: a further item, made when all 16 streams are lent,
// lends one stream until a build on it has passed; retired, it goes once its streams are back, its
// streams and then its context destroyed. A retired first item goes too, its device handle staying.
TEST_F(CudaStandInDriver, ARetiredItemGoesOnceItsStreamsAreBack)
{
    // Static, because the capture-free lambdas in the table cannot capture; reset here so repeated
    // runs start from zero.
    static uintptr_t streams_made = 0;
    static int streams_destroyed = 0;
    streams_made = 0;
    streams_destroyed = 0;
    table_.get_device_count = [](int* count) {
        *count = 1;
        return cudaSuccess;
    };
    // Each created stream gets a new handle from 0x50001 upward.
    table_.stream_create = [](cudaStream_t* made) {
        *made = reinterpret_cast<cudaStream_t>(uintptr_t{0x50000} + ++streams_made);
        return cudaSuccess;
    };
    table_.stream_destroy = [](CUstream) {
        ++streams_destroyed;
        return CUDA_SUCCESS;
    };
    celluvia::gpu_device_cache cache;
    const auto devices = cache.get_device_list(celluvia::device_kind_gpu);
    ASSERT_EQ(devices.size(), 1u);
    std::vector<const void*> lent;
    // All 16 streams of the first item are lent, and the first one is reported built before a
    // further stream is asked for.
    for (int i = 0; i < 16; ++i) lent.push_back(cache.get_command_queue(0));
    cache.command_queue_built(lent[0]);
    const void* further = cache.get_command_queue(0);
    ASSERT_NE(further, nullptr);
    // The further item lends only its one stream until a build on it has passed, so the next
    // request throws device_busy.
    EXPECT_THROW(cache.get_command_queue(0), celluvia::device_busy);
    EXPECT_EQ(seen.contexts_destroyed, 0);
    // The retired further item has only its one stream lent, now handed back by retiring it, so
    // its 16 streams and its context go at once.
    cache.retire_command_queue(further, "its device code does not load");
    EXPECT_EQ(seen.contexts_destroyed, 1);
    EXPECT_EQ(streams_destroyed, 16);

    // The first item retired while its other streams are lent: it goes with the last of them.
    cache.retire_command_queue(lent[0], "its device code does not load");
    for (size_t i = 1; i < lent.size(); ++i) {
        EXPECT_EQ(seen.contexts_destroyed, 1);
        cache.return_command_queue(lent[i]);
    }
    // Both items are gone: two contexts and 32 streams destroyed in all.
    EXPECT_EQ(seen.contexts_destroyed, 2);
    EXPECT_EQ(streams_destroyed, 32);
    // The device handle keeps id 0 after its first item is gone.
    EXPECT_EQ(celluvia::get_device_id(devices.front()), 0u);
    EXPECT_EQ(celluvia::get_device_id(cache.get_default_device()), 0u);
    // Nothing lent: a further item at once.
    EXPECT_NE(cache.get_command_queue(0), nullptr);
    expect_callers_context_only();
}
