#include "celluvia/gpu/texture_input.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace celluvia {

namespace impl {

struct TextureInput {
    explicit TextureInput(const void* command_queue)
        : command(std::make_shared<celluvia::Command>(command_queue, true))
    {
    }

    std::shared_ptr<celluvia::Command> command;
    std::shared_ptr<TextureHolder> texture;
};

} // namespace impl

namespace {

constexpr int kNotSupported = 300;
constexpr int kFailed = 400;

// Powers of two, so that 8-bit 255 becomes 0.99609375 and 16-bit 65535 becomes 0.9999847.
double depth_scale(int depth)
{
    switch (depth) {
    case CV_8U:
    case CV_8S: return 1.0 / 256.0;
    case CV_16U: return 1.0 / 65536.0;
    case CV_32S: return 1.0 / 16777216.0;
    default: return 1.0;
    }
}

// OpenCV reads these formats (OpenEXR, Radiance, PFM, Sun raster) only from files: given bytes, it
// writes a temporary file of its own, and leaves it behind when it refuses the size the image
// declares. Such bytes go through a temporary file of ours instead, removed whatever the decoder does.
bool decoded_from_file(const std::vector<uint8_t>& data)
{
    auto starts = [&](std::string_view signature) {
        return data.size() >= signature.size()
            && std::equal(signature.begin(), signature.end(), data.begin(),
                          [](char s, uint8_t d) { return static_cast<uint8_t>(s) == d; });
    };
    const bool pfm = data.size() >= 3 && data[0] == 'P' && (data[1] == 'f' || data[1] == 'F') && std::isspace(data[2]);
    return pfm || starts("\x76\x2f\x31\x01") || starts("#?RGBE") || starts("#?RADIANCE") || starts("\x59\xa6\x6a\x95");
}

// Empty when the decoder cannot read the image.
cv::Mat read_image(const std::vector<uint8_t>& data)
{
    if (!decoded_from_file(data))
        return cv::imdecode(data, cv::IMREAD_UNCHANGED);
    // Where OpenCV puts its own; made anew, never a file that is there already. Made here rather than
    // named by cv::tempfile(), which gives an empty name, and no cause, when it cannot make one.
    const char* temp = std::getenv("OPENCV_TEMP_PATH");
    const std::string folder = temp && *temp ? temp : "/tmp";
    std::string path = folder + "/celluvia-image-XXXXXX";
    const int descriptor = mkstemp(path.data());
    if (descriptor < 0)
        throw std::runtime_error(error_text("Image could not be decoded: the temporary folder %s could not be "
                                            "written: %s",
                                            folder.c_str(), std::strerror(errno)));
    struct Removal {
        const std::string& path;
        ~Removal() { std::remove(path.c_str()); }
    } removal{path};
    const bool written = write(descriptor, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    if (close(descriptor) != 0 || !written)
        throw std::runtime_error("failed to write image data to temporary file");
    return cv::imread(path, cv::IMREAD_UNCHANGED);
}

} // namespace

TextureInput::TextureInput(const void* command_queue)
    : input_(std::make_shared<impl::TextureInput>(command_queue))
{
}

TextureInput::~TextureInput() = default;

const std::shared_ptr<TextureHolder>& TextureInput::get_texture() const { return input_->texture; }

std::shared_ptr<TextureHolder>& TextureInput::get_texture() { return input_->texture; }

Error TextureInput::load_from_data(const uint8_t* data, size_t length)
{
    std::vector<uint8_t> bytes;
    if (data && length > 0) bytes.assign(data, data + length);
    return decode(bytes);
}

Error TextureInput::load_from_data(const std::vector<uint8_t>& data) { return decode(data); }

Error TextureInput::load_from_image(const float* pixels, size_t width, size_t height)
{
    return upload(pixels, width, height, 1);
}

Error TextureInput::load_from_image(const float* pixels, size_t width, size_t height, size_t depth)
{
    return upload(pixels, width, height, depth);
}

Error TextureInput::load_from_image(const std::vector<float>& pixels, size_t width, size_t height)
{
    return TextureInput::load_from_image(pixels, width, height, 1);
}

Error TextureInput::load_from_image(const std::vector<float>& pixels, size_t width, size_t height, size_t depth)
{
    // A vector shorter than its stated size would be read past its end.
    if (pixels.size() < width * height * depth * 4)
        return make_error(kNotSupported, error_text("Image data is shorter than its size"));
    return upload(pixels.data(), width, height, depth);
}

Error TextureInput::decode(const std::vector<uint8_t>& data)
{
    try {
        cv::Mat image = read_image(data);
        if (image.empty())
            return make_error(kFailed, error_text("Image could not be decoded"));
        if (image.depth() == CV_16S)
            return make_error(kNotSupported, error_text("Image pixel depth is not supported"));
        int code = 0;
        switch (image.channels()) {
        case 1: code = cv::COLOR_GRAY2RGBA; break;
        case 3: code = cv::COLOR_BGR2RGBA; break;
        case 4: code = cv::COLOR_BGRA2RGBA; break;
        default: return make_error(kNotSupported, error_text("Image channels depth is not supported"));
        }
        const double scale = depth_scale(image.depth());
        cv::cvtColor(image, image, code);
        image.convertTo(image, CV_32FC4, scale);
        if (!image.isContinuous()) image = image.clone();
        return upload(image.ptr<float>(), static_cast<size_t>(image.cols), static_cast<size_t>(image.rows), 1);
    } catch (const std::exception& e) {
        return make_error(kFailed, e.what());
    }
}

Error TextureInput::upload(const float* pixels, size_t width, size_t height, size_t depth)
{
    const TextureDesc desc = rgba_float_texture_desc(width, height, depth);
    try {
        auto texture = TextureHolder::Make(input_->command->get_command_queue(), desc, pixels);
        input_->texture = texture;
        if (!texture) return make_error(kNotSupported, error_text("Texture could not be created from the image"));
        return ok();
    } catch (const std::exception& e) {
        return make_error(kFailed, e.what());
    }
}

} // namespace celluvia
