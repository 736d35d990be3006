// Frames in and out of the command.

#include "image_io.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace celluvia::render {

namespace {
std::string extension(const std::string& path)
{
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = path.substr(dot + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

celluvia::unexpected fail(const std::string& text) { return celluvia::unexpected(celluvia::make_error(1, text)); }

celluvia::unexpected unknown_format(const std::string& path)
{
    return fail("cannot write " + path + ": use .exr, .tif, .tiff, .png, .jpg or .jpeg");
}
} // namespace

celluvia::expected<void> check_output(const std::string& path)
{
    namespace fs = std::filesystem;
    const std::string ext = extension(path);
    if (ext != "exr" && ext != "tif" && ext != "tiff" && ext != "png" && ext != "jpg" && ext != "jpeg")
        return unknown_format(path);
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail("cannot write " + path + ": there is no folder " + folder.string());
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return fail("cannot write " + path + ": the folder " + folder.string() + " is not writable");
    if (fs::is_directory(path, ec)) return fail("cannot write " + path + ": it is a folder");
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0)
        return fail("cannot write " + path + ": the file is not writable");
    return {};
}

std::string file_premultiplication(const std::string& path, bool has_alpha)
{
    const std::string ext = extension(path);
    if (!has_alpha || ext == "jpg" || ext == "jpeg") return kOfxImageOpaque;
    return ext == "exr" ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied;
}

celluvia::expected<ofxhost::Image> read_image(const std::string& path, bool* has_alpha)
{
    cv::Mat m;
    try {
        m = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        return fail("cannot read " + path + ": " + e.what());
    }
    if (m.empty()) return fail("cannot read " + path + " as an image");
    double scale = 1.0;
    switch (m.depth()) {
    case CV_8U: scale = 1.0 / 255.0; break;
    case CV_16U: scale = 1.0 / 65535.0; break;
    // Signed integers have no agreed white: refused rather than passed through unscaled.
    case CV_8S:
    case CV_16S:
    case CV_32S: {
        const int bits = m.depth() == CV_8S ? 8 : m.depth() == CV_16S ? 16 : 32;
        return fail(path + " holds signed " + std::to_string(bits) +
                    "-bit integers; images of unsigned 8- or 16-bit integers or of floating point are read");
    }
    default: break;
    }
    cv::Mat f;
    m.convertTo(f, CV_32F, scale);
    cv::Mat rgba;
    switch (f.channels()) {
    case 1: cv::cvtColor(f, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(f, rgba, cv::COLOR_BGR2RGBA); break;
    case 4: cv::cvtColor(f, rgba, cv::COLOR_BGRA2RGBA); break;
    default: return fail(path + " has " + std::to_string(f.channels()) + " channels; 1, 3 or 4 are read");
    }
    if (has_alpha) *has_alpha = f.channels() == 4;
    cv::flip(rgba, rgba, 0); // OpenFX rows run bottom-up
    ofxhost::Image image(rgba.cols, rgba.rows);
    for (int y = 0; y < rgba.rows; ++y) std::copy_n(rgba.ptr<float>(y), size_t(rgba.cols) * 4, image.at(0, y));
    return image;
}

celluvia::expected<void> write_image(const std::string& path, const ofxhost::Image& image)
{
    const std::string ext = extension(path);
    cv::Mat rgba(image.height, image.width, CV_32FC4);
    for (int y = 0; y < image.height; ++y) std::copy_n(image.at(0, y), size_t(image.width) * 4, rgba.ptr<float>(y));
    cv::flip(rgba, rgba, 0);
    cv::Mat out;
    std::vector<int> flags;
    if (ext == "exr" || ext == "tif" || ext == "tiff") {
        cv::cvtColor(rgba, out, cv::COLOR_RGBA2BGRA);
        if (ext == "exr") flags = {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_FLOAT};
    } else if (ext == "png") {
        cv::Mat bgra;
        cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
        bgra.convertTo(out, CV_16U, 65535.0); // saturates outside 0..1
    } else if (ext == "jpg" || ext == "jpeg") {
        cv::Mat bgr;
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        bgr.convertTo(out, CV_8U, 255.0);
        flags = {cv::IMWRITE_JPEG_QUALITY, 95};
    } else {
        return unknown_format(path);
    }
    try {
        if (!cv::imwrite(path, out, flags)) return fail("cannot write " + path);
    } catch (const cv::Exception& e) {
        return fail("cannot write " + path + ": " + e.what());
    }
    return {};
}

ofxhost::Image sample_frame(int width, int height)
{
    ofxhost::Image image(width, height, 1.f);
    using RGB = std::array<float, 3>;
    const RGB patches[12] = {
        {0.8f, 0.1f, 0.1f},    {0.1f, 0.8f, 0.1f},    {0.1f, 0.1f, 0.8f},    {0.1f, 0.8f, 0.8f},
        {0.8f, 0.1f, 0.8f},    {0.8f, 0.8f, 0.1f},    {0.76f, 0.57f, 0.46f}, {0.45f, 0.32f, 0.26f},
        {0.36f, 0.48f, 0.62f}, {0.35f, 0.42f, 0.25f}, {0.18f, 0.18f, 0.18f}, {0.9f, 0.9f, 0.9f},
    };
    const float highlights[6] = {1.5f, 2.f, 3.f, 4.f, 8.f, 16.f};
    for (int row = 0; row < height; ++row) {
        const double v = double(row) / height; // 0 at the top of the picture
        float* line = image.at(0, height - 1 - row);
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            RGB c{};
            if (v < 0.5) { // two rows of six colour patches
                const int i = std::min(5, int(u * 6)) + (v < 0.25 ? 0 : 6);
                c = patches[i];
            } else if (v < 0.65) { // smooth grey ramp
                const float g = float(u);
                c = {g, g, g};
            } else if (v < 0.8) { // eleven grey steps
                const float g = std::min(10, int(u * 11)) / 10.f;
                c = {g, g, g};
            } else if (u < 0.5) { // highlights above 1
                const float h = highlights[std::min(5, int(u * 12))];
                c = {h, h, h};
            } else { // a warm ramp from 0 up to 8
                const float h = float((u - 0.5) * 16.0);
                c = {h, h * 0.8f, h * 0.6f};
            }
            line[x * 4 + 0] = c[0];
            line[x * 4 + 1] = c[1];
            line[x * 4 + 2] = c[2];
            line[x * 4 + 3] = 1.f;
        }
    }
    return image;
}

} // namespace celluvia::render
