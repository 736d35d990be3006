// The CUDA plug-in loads where no NVIDIA driver is installed, exports only the OpenFX entry
// points and NvOptimusEnablementCuda, and carries its device code inside the bundle.

#include "celluvia/cuda/library_path.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string bundle_binary = CELLUVIA_TEST_CUDA_BUNDLE_BINARY;

std::string run(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string out;
    std::array<char, 4096> buffer{};
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

TEST(CudaBundle, ExportsOnlyTheEntryPointsAndOptimus)
{
    const std::string listing = run("nm -D --defined-only '" + bundle_binary + "'");
    ASSERT_FALSE(listing.empty()) << "nm could not read " << bundle_binary;
    std::set<std::string> names;
    std::istringstream lines(listing);
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"NvOptimusEnablementCuda", "OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

TEST(CudaBundle, LoadsWithoutADriverAndAsksForTheNvidiaGpu)
{
    void* library = dlopen(bundle_binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto* optimus = static_cast<const int32_t*>(dlsym(library, "NvOptimusEnablementCuda"));
    ASSERT_NE(optimus, nullptr);
    EXPECT_EQ(*optimus, 1);
    using Count = int (*)();
    const auto count = reinterpret_cast<Count>(dlsym(library, "OfxGetNumberOfPlugins"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 1);
    dlclose(library);
}

TEST(CudaBundle, DeviceCodeLiesWhereTheBackEndLoadsIt)
{
#ifndef CELLUVIA_TEST_BUNDLE_ROOT_IN_BUILD_TREE
    GTEST_SKIP() << "the bundle root is not the build tree's, so the fixed path names an installed file";
#endif
    const std::filesystem::path fatbin = celluvia::gpu_library_path();
    EXPECT_EQ(std::filesystem::path(bundle_binary).parent_path().parent_path() / "Resources" / "default.fatbin", fatbin);
    EXPECT_TRUE(std::filesystem::is_regular_file(fatbin)) << fatbin;
}

} // namespace
