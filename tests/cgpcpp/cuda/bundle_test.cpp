// The CUDA plug-in loads where no NVIDIA driver is installed, exports only the OpenFX entry
// points and NvOptimusEnablementCuda, and carries its device code inside the bundle.

#include "celluvia/cuda/library_path.hpp"

#include <cuda_runtime_api.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

// Path of the plug-in binary, fixed at build time by a macro; every test here reads or runs that
// file.
const std::string bundle_binary = CELLUVIA_TEST_CUDA_BUNDLE_BINARY;

// Standard output and error of a command, and its exit status.
std::string run(const std::string& command, int* status = nullptr)
{
    // The shell redirect merges standard error into the captured text; if popen fails the result
    // is empty and status is left as the caller set it.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    std::array<char, 4096> buffer{};
    // fread returns 0 at end of output, which ends the loop; chunks of up to 4096 bytes are
    // appended as read.
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    // pclose gives the raw wait status, which callers decode with WIFEXITED and WEXITSTATUS.
    const int result = pclose(pipe);
    if (status)
        *status = result;
    return out;
}

// nm -D --defined-only lists the dynamic symbols the binary defines; the sets are compared
// exactly, so any extra export fails the test as much as a missing one.
TEST(CudaBundle, ExportsOnlyTheEntryPointsAndOptimus)
{
    const std::string listing = run("nm -D --defined-only '" + bundle_binary + "'");
    ASSERT_FALSE(listing.empty()) << "nm could not read " << bundle_binary;
    std::set<std::string> names;
    std::istringstream lines(listing);
    std::string address, kind, name;
    // Each line is read as address, kind and name; with three fields per line the third word is
    // the symbol name.
    while (lines >> address >> kind >> name)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"NvOptimusEnablementCuda", "OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

TEST(CudaBundle, LoadsWithoutADriverAndAsksForTheNvidiaGpu)
{
    // RTLD_NOW resolves every symbol at load time, so a hard dependency on a missing driver
    // library would make dlopen return null here instead of failing later.
    void* library = dlopen(bundle_binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto* optimus = static_cast<const int32_t*>(dlsym(library, "NvOptimusEnablementCuda"));
    ASSERT_NE(optimus, nullptr);
    // The exported flag must hold 1 for the process to ask for the NVIDIA GPU.
    EXPECT_EQ(*optimus, 1);
    using Count = int (*)();
    const auto count = reinterpret_cast<Count>(dlsym(library, "OfxGetNumberOfPlugins"));
    ASSERT_NE(count, nullptr);
    // The bundle registers exactly one plug-in.
    EXPECT_EQ(count(), 1);
    // Left loaded, as hosts leave plug-ins: its registration lives until the process ends, and
    // unloading it would leave that memory unreachable.
}

// Skipped unless the bundle lies in the build tree, since gpu_library_path names a fixed location.
TEST(CudaBundle, DeviceCodeLiesWhereTheBackEndLoadsIt)
{
#ifndef CELLUVIA_TEST_BUNDLE_ROOT_IN_BUILD_TREE
    GTEST_SKIP() << "the bundle root is not the build tree's, so the fixed path names an installed file";
#endif
    const std::filesystem::path fatbin = celluvia::gpu_library_path();
    // The device code is expected two levels above the binary, under Resources as default.fatbin.
    EXPECT_EQ(std::filesystem::path(bundle_binary).parent_path().parent_path() / "Resources" / "default.fatbin", fatbin);
    EXPECT_TRUE(std::filesystem::is_regular_file(fatbin)) << fatbin;
}

} // namespace

#ifdef CELLUVIA_TEST_RENDER_COMMAND
// Three levels above the binary is the bundle's own folder, which the render command takes with
// --bundle.
std::string bundle_folder()
{
    return std::filesystem::path(bundle_binary).parent_path().parent_path().parent_path().string();
}

TEST(CudaBundle, HostDescribesTheEffectWithItsCudaProperties)
{
    int status = -1;
    // The command is quoted so paths with spaces survive the shell; the describe output is checked
    // only for JSON-like substrings.
    const std::string out = run(std::string("'") + CELLUVIA_TEST_RENDER_COMMAND + "' --bundle '" + bundle_folder() + "' --describe", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"id\": \"com.celluvia.film_tavo.v5\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"cuda_render\": \"true\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"cuda_stream\": \"true\""), std::string::npos) << out;
}

TEST(CudaBundle, RenderWithoutACudaDeviceSaysSoAndFailsCleanly)
{
    int count = 0;
    // Only meaningful without a device: with one, the render could succeed and the expected texts
    // would not appear.
    if (cudaGetDeviceCount(&count) == cudaSuccess && count > 0)
        GTEST_SKIP() << "a CUDA device is present on this machine";
    // The process id in the file name keeps concurrent runs from writing the same output file.
    const auto output = std::filesystem::temp_directory_path() / ("celluvia-cuda-render-" + std::to_string(getpid()) + ".exr");
    int status = -1;
    const std::string out = run(std::string("'") + CELLUVIA_TEST_RENDER_COMMAND + "' --bundle '" + bundle_folder()
                                + "' --host-memory '" + output.string() + "'", &status);
    // Removed before the checks, so a failing assertion does not leave the file behind.
    std::filesystem::remove(output);
    // WIFEXITED is false when the host was ended by a signal, which counts as a crash.
    ASSERT_TRUE(WIFEXITED(status)) << "the host must not crash: " << out;
    EXPECT_NE(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("No CUDA device: "), std::string::npos) << out;
    EXPECT_NE(out.find("Celluvia error: GPU processing mode should be enabled with CUDA"), std::string::npos) << out;
}
#endif
