// On a machine without an NVIDIA driver or device the back end loads, and every first CUDA call
// fails with the call check's text instead of crashing.

#include "celluvia/cuda/Context.hpp"
#include "celluvia/cuda/check.hpp"
#include "celluvia/cuda/DeviceCache.hpp"
#include "celluvia/cuda/library_path.hpp"
#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/hash.hpp"

#include <cuda_runtime_api.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Tests of this file need a machine where CUDA is unusable (the CI machines have no GPU).
bool cuda_unusable()
{
    int count = 0;
    // CUDA counts as unusable when the device count call fails or reports zero devices.
    return cudaGetDeviceCount(&count) != cudaSuccess || count == 0;
}

// Skips on a machine with a working device, since the tests below expect their first CUDA call to
// fail. GTEST_SKIP returns from the test body, so the macro must be used as a statement there.
#define REQUIRE_NO_CUDA()                                        \
    if (!cuda_unusable())                                        \
        GTEST_SKIP() << "a CUDA device is present on this machine"

// A made-up, non-null stream handle that these tests pass to constructors and the stream pool
// without dereferencing it.
const void* const some_stream = reinterpret_cast<const void*>(uintptr_t{0x5000});

// The runtime's reason for the failed first call, as the check writes it.
std::string reason()
{
    int count = 0;
    // Asking the runtime again makes the expected text carry whatever error this machine gives,
    // written as the number then the name in parentheses, e.g. "35(cudaErrorInsufficientDriver)".
    const cudaError_t result = cudaGetDeviceCount(&count);
    return std::to_string(static_cast<int>(result)) + "(" + cudaGetErrorName(result) + ")";
}

std::string stream_failure() { return "CUDA error at cgpcpp/src/platforms/cuda/Context:25 " + reason() + ", kernel: ; : cuStreamGetCtx(get_command_queue(), &device_ref_.context)"; }

TEST(CudaCallCheck, TextNamesFileLineResultKernelAndCall)
{
    // The arguments come in the order file, result, call, line, kernel, while the text puts the
    // line right after the file, then "result(name)", then the kernel, then the call.
    EXPECT_EQ(celluvia::cuda::call_error_text("cgpcpp/src/platforms/cuda/Function", 400, "cuLaunchKernel(x)", 87, "kernel_celluvia_pass"),
              "CUDA error at cgpcpp/src/platforms/cuda/Function:87 400(cudaErrorInvalidResourceHandle), kernel: kernel_celluvia_pass; : cuLaunchKernel(x)");
    EXPECT_EQ(celluvia::cuda::call_error_text("cgpcpp/src/platforms/cuda/Context", 35, "call", 25, ""),
              "CUDA error at cgpcpp/src/platforms/cuda/Context:25 35(cudaErrorInsufficientDriver), kernel: ; : call");
    // A result of 0 is cudaSuccess and throws nothing.
    EXPECT_NO_THROW(celluvia::cuda::check_call("f", 0, "call", 1));
    try {
        // Left without a kernel argument, the kernel field of the text is empty.
        celluvia::cuda::check_call("cgpcpp/src/platforms/cuda/Memory", 2, "cudaMalloc((void**)&memobj_, length_)", 26);
        FAIL() << "a non-zero result throws";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CUDA error at cgpcpp/src/platforms/cuda/Memory:26 2(cudaErrorMemoryAllocation), kernel: ; : cudaMalloc((void**)&memobj_, length_)");
    }
}

TEST(CudaWithoutDriver, StreamResolutionFailsWithTheCheckTextAndKeepsNoEntry)
{
    REQUIRE_NO_CUDA();
    // A second attempt that fails with the same text shows the first left nothing behind, and the
    // count below confirms that no stream entry was kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            celluvia::cuda::Context context(some_stream);
            FAIL() << "no context without a driver";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), stream_failure());
        }
    }
    EXPECT_EQ(celluvia::cuda::resolved_stream_count(), 0u);
}

TEST(CudaWithoutDriver, CommandsAndFunctionsReportTheFailure)
{
    REQUIRE_NO_CUDA();
    try {
        celluvia::Function function(some_stream, "kernel_celluvia_pass", false, "");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), stream_failure());
    }
    // Commands on the same stream fail as well, only the exception type is checked here.
    EXPECT_THROW(celluvia::Command(some_stream, true), std::runtime_error);
}

TEST(CudaWithoutDriver, TexturesFailAsMemoryExceptionsAndBuffersAsRuntimeErrors)
{
    REQUIRE_NO_CUDA();
    celluvia::TextureDesc desc;
    desc.width = 16;
    desc.height = 16;
    try {
        celluvia::TextureHolder::Make(some_stream, desc);
        FAIL();
    } catch (const celluvia::texture::memory_exception& e) {
        EXPECT_EQ(e.what(), stream_failure());
    }
    EXPECT_THROW(celluvia::MemoryHolder::Make(some_stream, nullptr, size_t{64}), std::runtime_error);
    EXPECT_THROW(celluvia::MemoryHolder::Make(some_stream, reinterpret_cast<void*>(uintptr_t{0x1000})), std::runtime_error);
}

TEST(CudaWithoutDriver, DeviceCacheIsEmpty)
{
    REQUIRE_NO_CUDA();
    celluvia::gpu_device_cache cache;
    // The first list request prints why there is no device, so stdout is captured around it.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(cache.get_device_list(2).empty());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed.starts_with("No CUDA device: ")) << printed;
    EXPECT_TRUE(cache.get_device_list().empty());
    EXPECT_EQ(cache.get_default_device(), nullptr);
    EXPECT_EQ(cache.get_default_command_queue(), nullptr);
    EXPECT_EQ(cache.get_command_queue(0), nullptr);
    // The all-ones id is the same value get_device_id returns for a null device, checked below.
    EXPECT_EQ(cache.get_command_queue(~uint64_t{0}), nullptr);
    EXPECT_EQ(cache.get_device(0), nullptr);
    cache.return_command_queue(some_stream); // unknown streams change nothing
    EXPECT_EQ(celluvia::get_device_id(nullptr), ~uint64_t{0});

    const std::string status = celluvia::cuda::device_status();
    EXPECT_TRUE(status.starts_with("No CUDA device: ")) << status;
    int count = 0;
    // The status text names the same runtime error that the device count call gives on this
    // machine.
    EXPECT_NE(status.find(cudaGetErrorName(cudaGetDeviceCount(&count))), std::string::npos) << status;
}

TEST(CudaDeviceCode, LoadsTheFatbinOfTheFixedBundlePath)
{
    const std::string path = celluvia::gpu_library_path();
    // The fatbin sits at a fixed place inside the test's bundle path.
    EXPECT_EQ(path, std::string(CELLUVIA_TEST_CUDA_BUNDLE_PATH) + "/Contents/Resources/default.fatbin");
    EXPECT_TRUE(path.ends_with("/CelluviaTavoCuda_x86_64_v5.ofx.bundle/Contents/Resources/default.fatbin"));

    std::string source = "stale";
    // The passed string is cleared, and the result is the bare FNV-1a basis, the value a hash over
    // no bytes keeps.
    EXPECT_EQ(celluvia::embedded_default_source(source), celluvia::fnv1a_64_basis);
    EXPECT_TRUE(source.empty());
}

} // namespace

namespace {

// An item with 16 stand-in streams; without a driver its destructor's destroy calls fail quietly.
std::shared_ptr<celluvia::cuda::gpu_device_item> stand_in_item(uintptr_t first_stream)
{
    auto item = std::make_shared<celluvia::cuda::gpu_device_item>();
    // Handles run first_stream, first_stream + 1 and onward, so each test can predict which handle
    // is lent; every entry starts with its flag false.
    for (uintptr_t i = 0; i < celluvia::cuda::streams_per_item; ++i)
        item->command_queue_cache.push_back(std::make_shared<celluvia::cuda::gpu_command_queue_item>(
            celluvia::cuda::gpu_command_queue_item{false, reinterpret_cast<CUstream>(first_stream + i)}));
    return item;
}

TEST(CudaStreamPool, LendsSixteenStreamsInOrderAndTheFirstReturnedOneAgain)
{
    REQUIRE_NO_CUDA();
    using celluvia::cuda::release_stream;
    using celluvia::cuda::take_free_stream;
    auto item = stand_in_item(0x100);
    for (uintptr_t i = 0; i < 16; ++i)
        EXPECT_EQ(take_free_stream(*item), reinterpret_cast<const void*>(0x100 + i));
    EXPECT_EQ(take_free_stream(*item), nullptr); // all lent: the cache then makes a further item

    // Release reports true for any stream of this item, even one already free, and false for a
    // stream the item does not hold.
    EXPECT_TRUE(release_stream(*item, reinterpret_cast<const void*>(0x109)));
    EXPECT_TRUE(release_stream(*item, reinterpret_cast<const void*>(0x103)));
    EXPECT_TRUE(release_stream(*item, reinterpret_cast<const void*>(0x103))); // already free: stays free
    EXPECT_FALSE(release_stream(*item, reinterpret_cast<const void*>(0x999)));
    // 0x109 came back first, yet 0x103 is lent first, so a free stream is found by its place in
    // the cache, not by the order it was returned.
    EXPECT_EQ(take_free_stream(*item), reinterpret_cast<const void*>(0x103));
    EXPECT_EQ(take_free_stream(*item), reinterpret_cast<const void*>(0x109));
    // With both returned streams lent again, every stream is out once more.
    EXPECT_EQ(take_free_stream(*item), nullptr);
}

} // namespace
