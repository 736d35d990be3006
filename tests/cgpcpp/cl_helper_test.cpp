// Platform and device enumeration, and the context's call checks.
#include "gpu_test_support.hpp"
#include "opencl/Context.hpp"
#include "opencl/clHelper.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

// The ICD loader reads its vendor list once, so the machine without platforms is a child process.
TEST(ClHelper, NoPlatformReportsThePlatformCountQuery)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto empty = std::filesystem::temp_directory_path() / "celluvia-no-icd-vendors";
    std::filesystem::create_directories(empty);
    EXPECT_EXIT(
        {
            setenv("OCL_ICD_VENDORS", empty.c_str(), 1);
            try {
                clHelper::GetAllDevices();
            } catch (const std::runtime_error& e) {
                std::cerr << e.what() << std::endl;
                std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(3),
        "opencl call returned error -[0-9]+ in GetPlatformIDs\\(0,0,&numPlatforms\\)");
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
