// The tests' own temporary files stay in the build tree, GoogleTest's included.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

TEST(TestFolder, CapturedStreamsStayInTheTestsTemporaryFolder)
{
    const std::string folder = testing::TempDir();
    ASSERT_NE(folder, "/tmp/") << "the tests run with TEST_TMPDIR in the build tree";
    testing::internal::CaptureStderr();
    char target[4096] = {};
    // While stderr is captured, descriptor 2 is the capture file, so its link names the file
    // GoogleTest made.
    const ssize_t size = ::readlink("/proc/self/fd/2", target, sizeof target - 1);
    std::fputs("captured", stderr);
    const std::string captured = testing::internal::GetCapturedStderr();
    ASSERT_GT(size, 0);
    EXPECT_EQ(captured, "captured");
    EXPECT_TRUE(std::string(target).starts_with(folder + "gtest_captured_stream.")) << target;
    // GetCapturedStderr has run by now, so the file must already be gone.
    EXPECT_FALSE(std::filesystem::exists(target)) << "left behind: " << target;
}
