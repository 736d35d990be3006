// Platform and device enumeration, and the context's call checks.
#include "gpu_test_support.hpp"
#include "opencl/Context.hpp"
#include "opencl/clHelper.hpp"
#include "opencl_vendors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <iostream>

using namespace celluvia;

TEST(ClHelper, EnumeratesEveryDeviceWithItsPlatformIndexAndFilledFields)
{
    const uint32_t platforms = clHelper::GetPlatformIDs();
    ASSERT_GE(platforms, 1u);
    auto devices = clHelper::GetAllDevices();
    ASSERT_FALSE(devices.empty());
    size_t expected = 0;
    for (uint32_t p = 0; p < platforms; ++p) expected += clHelper::GetPlatform(p)->devices.size();
    EXPECT_EQ(devices.size(), expected);
    const auto& first = *devices.front();
    EXPECT_EQ(first.platformIndex, 0u);
    EXPECT_NE(first.clDeviceID, nullptr);
    EXPECT_FALSE(first.name.empty());
    EXPECT_GT(first.globalMemSize, 0);
    EXPECT_GT(first.maxWorkGroupSize, 0);
    // Clock in MHz times 2^20.
    EXPECT_EQ(std::fmod(first.maxClockFrequency, 1048576.0), 0.0);
    EXPECT_FALSE(clHelper::GetPlatform(0)->name.empty());
}

TEST(ClHelper, FailingCallsThrowTheirCallSiteText)
{
    try {
        clHelper::GetPlatform(clHelper::GetPlatformIDs());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid platform ID");
    }
    try {
        clHelper::GetDeviceInfo(nullptr, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "opencl call returned error -33 in GetDeviceInfo(clDeviceID,0x101F, "
                               "sizeof(device->globalMemSize),&device->globalMemSize,0)");
    }
}

// The driver loader reads its vendor list once, so each machine layout is a child process. A
// machine without platforms, or with one that has no device, has no device; a platform without
// devices, or one whose driver fails, beside a working one takes none of its devices away: it adds
// its devices that can be read, and each failure is logged once with the call and its code. The
// stub driver's GPU sorts before PoCL's CPU when the loader counts it.
TEST(ClHelper, PlatformsThatFailOrListNoDeviceAddNoneAndHideNone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string device_left_out = "OpenCL device left out (";
    const std::string platform_left_out = "OpenCL platform left out (";
    const struct {
        const char* name;
        test::OpenCLVendors vendors;
        const char* fault;
        bool stub_listed;    // the stub's GPU comes first, then the machine's devices
        std::string logged;  // the one line logged, or none
    } layouts[] = {
        {"machine", {.machine = true}, "", false, ""},
        {"none", {}, "", false, ""},
        {"no-device", {.stub = true}, "", false, ""},
        {"beside", {.machine = true, .stub = true}, "", false, ""},
        {"context", {.machine = true, .stub = true}, "context", true, ""},
        {"build", {.machine = true, .stub = true}, "build", true, ""},
        // Texts of any length are read whole.
        {"long-texts", {.machine = true, .stub = true}, "long-texts", true, ""},
        {"device-info", {.machine = true, .stub = true}, "device-info", false,
         device_left_out + "device name unavailable, platform \"Stub platform\"): opencl call returned error -5 in "
                           "GetDeviceInfo(clDeviceID,0x102B, 10000,buffer,0)"},
        {"platform-info", {.machine = true, .stub = true}, "platform-info", false,
         platform_left_out + "platform name unavailable): opencl call returned error -6 in "
                             "GetPlatformInfo(clPlatformID,0x0902,10000,buffer,0)"},
        {"device-list", {.machine = true, .stub = true}, "device-list", false,
         platform_left_out + "platform \"Stub platform\"): opencl call returned error -6 in "
                             "GetDeviceIDs(clPlatformID,0xFFFFFFFF,numDevices,clDeviceIDs,0)"},
        {"count", {.machine = true, .stub = true}, "count", false,
         platform_left_out + "platform \"Stub platform\"): opencl call returned error -6 in "
                             "GetDeviceIDs(clPlatformID,0xFFFFFFFF,0,0,&numDevices)"},
        {"empty", {.machine = true, .stub = true}, "empty", false,
         platform_left_out + "platform \"Stub platform\"): opencl call returned no device and no error in "
                             "GetDeviceIDs(clPlatformID,0xFFFFFFFF,0,0,&numDevices)"},
    };
    const auto root = std::filesystem::path(testing::TempDir()) / "cl-helper-vendors";
    std::map<std::string, std::string> found; // the names of the devices of each layout
    for (const auto& layout : layouts) {
        const std::string folder = test::opencl_vendor_folder(root / layout.name, layout.vendors);
        const std::string names_file = folder + ".names";
        const std::string log_file = folder + ".log";
        std::filesystem::remove(log_file);
        // The child's log goes where its environment says when it starts.
        setenv("CELLUVIA_LOGFILE", log_file.c_str(), 1);
        setenv("CELLUVIA_STUB_ICD_FAULT", layout.fault, 1);
        setenv("OCL_ICD_VENDORS", folder.c_str(), 1);
        EXPECT_EXIT(
            {
                std::ofstream names(names_file);
                for (const auto& device : clHelper::GetAllDevices()) names << device->name << ";";
                names.close();
                std::exit(names ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << layout.name;
        std::ifstream names(names_file);
        found[layout.name].assign(std::istreambuf_iterator<char>(names), {});
        if (std::string(layout.name) != "machine" && layout.vendors.machine) {
            EXPECT_EQ(found[layout.name], (layout.stub_listed ? "Stub GPU;" : "") + found["machine"]) << layout.name;
        }
        std::ifstream log(log_file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            if (line.find(" left out (") != std::string::npos) lines.push_back(line);
        // Child processes run the loop again up to their own row: nothing here may end it early.
        EXPECT_EQ(lines.size(), layout.logged.empty() ? 0u : 1u) << layout.name;
        if (!layout.logged.empty() && !lines.empty()) {
            EXPECT_NE(lines.front().find(layout.logged), std::string::npos) << lines.front();
        }
    }
    unsetenv("OCL_ICD_VENDORS");
    unsetenv("CELLUVIA_STUB_ICD_FAULT");
    EXPECT_NE(found["machine"], "");
    EXPECT_EQ(found["none"], "");
    EXPECT_EQ(found["no-device"], "");
    // Asked directly, the platform count and a platform's device list still report the driver's failure.
    const std::string none = test::opencl_vendor_folder(root / "count", {});
    EXPECT_EXIT(
        {
            setenv("OCL_ICD_VENDORS", none.c_str(), 1);
            try {
                clHelper::GetPlatformIDs();
            } catch (const std::runtime_error& e) {
                std::cerr << e.what() << std::endl;
                std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(3), "opencl call returned error -1001 in GetPlatformIDs\\(0,0,&numPlatforms\\)");
    const std::string stub = test::opencl_vendor_folder(root / "stub", {.stub = true});
    EXPECT_EXIT(
        {
            setenv("OCL_ICD_VENDORS", stub.c_str(), 1);
            setenv("CELLUVIA_STUB_ICD_FAULT", "device-list", 1);
            try {
                clHelper::GetPlatform(0);
            } catch (const std::runtime_error& e) {
                std::cerr << e.what() << std::endl;
                std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(3),
        "opencl call returned error -6 in GetDeviceIDs\\(clPlatformID,0xFFFFFFFF,numDevices,clDeviceIDs,0\\)");
}

TEST(Context, RejectedQueueFailsBeforeTheContextQuery)
{
    try {
        opencl::Context context(nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to get OpenCL the device");
    }
}

TEST(Context, ObjectsOfOneQueueShareDeviceAndContext)
{
    opencl::Context a(test::queue());
    opencl::Context b(test::queue());
    EXPECT_EQ(a.get_device(), b.get_device());
    EXPECT_EQ(a.get_command_context(), b.get_command_context());
    EXPECT_EQ(a.last_error, CL_SUCCESS);
    EXPECT_EQ(a.get_command_queue(), test::shared_queue());
}

TEST(Context, DeviceIdOfNullHasAllBitsSet)
{
    EXPECT_EQ(get_device_id(nullptr), ~uint64_t{0});
    auto devices = clHelper::GetAllDevices();
    EXPECT_EQ(get_device_id(devices.front().get()), reinterpret_cast<uint64_t>(devices.front()->clDeviceID));
}
