#pragma once
// Images OpenCV refuses for the size their header declares, and an empty folder for the temporary
// files its decoders write.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace celluvia::test {

// One more than the widest image OpenCV decodes by default.
constexpr int32_t too_wide_to_decode = (1 << 20) + 1;

// A 3 x 2 OpenEXR image of BGR (0.25, 0.5, 1.0) whose header declares a width of `width`.
inline std::vector<uint8_t> exr_of_width(int32_t width)
{
    std::vector<uint8_t> exr;
    EXPECT_TRUE(cv::imencode(".exr", cv::Mat(2, 3, CV_32FC3, cv::Scalar(0.25, 0.5, 1.0)), exr));
    // The attribute's name, its type and its size, then x min, y min, x max and y max.
    const std::string_view window("dataWindow\0box2i\0\x10\0\0\0", 21);
    const auto at = std::search(exr.begin(), exr.end(), window.begin(), window.end());
    EXPECT_NE(at, exr.end());
    if (at == exr.end())
        return exr;
    int32_t box[4];
    std::memcpy(box, &*(at + 21), sizeof box);
    box[2] = box[0] + width - 1;
    std::memcpy(&*(at + 21), box, sizeof box);
    return exr;
}

// OpenCV's temporary folder pointed at an empty folder of this process for the scope; the
// environment is put back afterwards. (Its size limits are read when the library loads.)
class OpenCvTempFolder {
public:
    OpenCvTempFolder()
    {
        const char* tmp = std::getenv("TEST_TMPDIR");
        folder_ = std::filesystem::path(tmp ? tmp : std::filesystem::temp_directory_path().string())
            / ("opencv-temp-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        if (const char* old = std::getenv("OPENCV_TEMP_PATH"))
            kept_ = old;
        setenv("OPENCV_TEMP_PATH", folder_.c_str(), 1);
    }
    ~OpenCvTempFolder()
    {
        kept_ ? setenv("OPENCV_TEMP_PATH", kept_->c_str(), 1) : unsetenv("OPENCV_TEMP_PATH");
        std::filesystem::remove_all(folder_);
    }
    OpenCvTempFolder(const OpenCvTempFolder&) = delete;
    OpenCvTempFolder& operator=(const OpenCvTempFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    // Whether OpenCV takes its temporary folder from the environment, as the tests need.
    bool in_use() const { return std::filesystem::path(cv::tempfile()).parent_path() == folder_; }
    std::ptrdiff_t files() const
    {
        return std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator{});
    }

private:
    std::filesystem::path folder_;
    std::optional<std::string> kept_; // the setting before, if any
};

} // namespace celluvia::test
