// Frames in and out of the command.

#include "image_io.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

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

// ---- TIFF through libtiff: OpenCV hides the ExtraSamples tag that says the alpha's state, premultiplies
// straight 8-bit alpha as it reads and drops a grey image's alpha.

bool is_tiff(const std::string& path)
{
    char head[4] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(head, 4)) return false;
    return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42) ||
           (head[0] == 'I' && head[1] == 'I' && head[2] == 43 && head[3] == 0) || // BigTIFF
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 43);
}

// libtiff's messages go into the error instead of the terminal; warnings are dropped.
int keep_tiff_error(TIFF* tif, void* text, const char* module, const char* format, va_list args)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    // The decoders name the file, which the error names already.
    const bool named = !module || (tif && std::strcmp(module, TIFFFileName(tif)) == 0);
    *static_cast<std::string*>(text) = named ? std::string(line) : std::string(module) + ": " + line;
    return 1;
}
int drop_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffFile {
    std::string error;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif{nullptr, TIFFClose};

    TiffFile(const std::string& path, const char* mode)
    {
        std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_tiff_error, &error);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_tiff_warning, nullptr);
        tif.reset(TIFFOpenExt(path.c_str(), mode, options.get()));
    }
    std::string why() const { return error.empty() ? std::string("not a readable TIFF") : error; }
};

// A TIFF with an alpha channel, read as it is stored: 8- or 16-bit unsigned or 32-bit float, grey or
// RGB, in strips or tiles. The ExtraSamples tag gives the state: 1 associated (premultiplied), 2
// unassociated; 0 (unspecified) is read as straight, which leaves the colours as they are.
celluvia::expected<ofxhost::Image> read_tiff_with_alpha(const std::string& path, const TiffFile& file,
                                                        uint16_t extra_kind, std::string* premultiplication)
{
    TIFF* tif = file.tif.get();
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples == 2;
    const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 4;
    const bool depth = (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                       (format == SAMPLEFORMAT_IEEEFP && bits == 32);
    if (format == SAMPLEFORMAT_INT)
        return fail(path + " holds signed " + std::to_string(bits) +
                    "-bit integers; images of unsigned 8- or 16-bit integers or of floating point are read");
    if (!(grey || rgb) || !depth)
        return fail(path + ": a TIFF with alpha is read as grey or RGB with one alpha channel, of unsigned 8- or "
                           "16-bit integers or 32-bit floats");
    if (width == 0 || height == 0 || uint64_t(width) * height > (uint64_t(1) << 30))
        return fail("cannot read " + path + ": it is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels; up to 2^30 pixels are read");
    const int channels = samples, planes = planar == PLANARCONFIG_SEPARATE ? channels : 1;
    const int per_pixel = planes == 1 ? channels : 1, bytes = bits / 8;
    auto value = [&](const unsigned char* p) -> float {
        if (bits == 8) return float(*p) / 255.f;
        if (bits == 16) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return float(v) / 65535.f;
        }
        float v;
        std::memcpy(&v, p, 4);
        return v;
    };
    auto damaged = [&] { return fail("cannot read " + path + ": its pixels are damaged (" + file.why() + ")"); };
    try {
        ofxhost::Image image(int(width), int(height), 1.f);
        // Puts n pixels of a stored row (one plane, or all channels) at (x, row) of the picture.
        auto put = [&](const unsigned char* from, uint32_t x, uint32_t row, uint32_t n, int plane) {
            float* to = image.at(int(x), int(height - 1 - row)); // OpenFX rows run bottom-up
            for (uint32_t i = 0; i < n; ++i, to += 4)
                for (int k = 0; k < per_pixel; ++k) {
                    const int c = plane + k; // the stored channel
                    const float v = value(from + (size_t(i) * per_pixel + k) * bytes);
                    if (c == channels - 1) to[3] = v;
                    else if (grey) to[0] = to[1] = to[2] = v;
                    else to[c] = v;
                }
        };
        if (TIFFIsTiled(tif)) {
            uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            std::vector<unsigned char> tile(size_t(TIFFTileSize(tif)));
            if (tw == 0 || th == 0 || tile.size() < size_t(tw) * th * per_pixel * bytes)
                return fail("cannot read " + path + ": its tiles are damaged");
            for (int plane = 0; plane < planes; ++plane)
                for (uint32_t y0 = 0; y0 < height; y0 += th)
                    for (uint32_t x0 = 0; x0 < width; x0 += tw) {
                        if (TIFFReadTile(tif, tile.data(), x0, y0, 0, uint16_t(plane)) < 0)
                            return damaged();
                        for (uint32_t y = y0; y < std::min(height, y0 + th); ++y)
                            put(tile.data() + size_t(y - y0) * tw * per_pixel * bytes, x0, y,
                                std::min(tw, width - x0), plane);
                    }
        } else {
            std::vector<unsigned char> line(size_t(TIFFScanlineSize(tif)));
            if (line.size() < size_t(width) * per_pixel * bytes) return fail("cannot read " + path + ": its rows are damaged");
            for (int plane = 0; plane < planes; ++plane)
                for (uint32_t y = 0; y < height; ++y) {
                    if (TIFFReadScanline(tif, line.data(), y, uint16_t(plane)) < 0)
                        return damaged();
                    put(line.data(), 0, y, width, plane);
                }
        }
        *premultiplication = extra_kind == EXTRASAMPLE_ASSOCALPHA ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied;
        return image;
    } catch (const std::bad_alloc&) {
        return fail("cannot read " + path + ": no memory for its " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels");
    }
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

celluvia::expected<ofxhost::Image> read_image(const std::string& path, std::string* premultiplication)
{
    std::string unasked;
    if (!premultiplication) premultiplication = &unasked;
    if (is_tiff(path)) {
        const TiffFile file(path, "r");
        TIFF* tif = file.tif.get();
        if (!tif) return fail("cannot read " + path + ": " + file.why());
        int pages = 0; // reduced copies (previews) aside
        do {
            uint32_t kind = 0;
            TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind);
            if (!(kind & FILETYPE_REDUCEDIMAGE)) ++pages;
        } while (TIFFReadDirectory(tif));
        if (pages > 1) return fail(path + " holds " + std::to_string(pages) + " pages; a TIFF of one page is read");
        if (!TIFFSetDirectory(tif, 0)) return fail("cannot read " + path + ": " + file.why());
        uint16_t extras = 0;
        const uint16_t* kinds = nullptr;
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
        if (extras > 1)
            return fail(path + " has " + std::to_string(extras) +
                        " channels beside its colours; a TIFF with one, its alpha, is read");
        if (extras == 1) return read_tiff_with_alpha(path, file, kinds[0], premultiplication);
        // Without alpha (a fourth channel without the tag too: straight, as before) OpenCV reads every kind.
    }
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
    *premultiplication = file_premultiplication(path, f.channels() == 4);
    cv::flip(rgba, rgba, 0); // OpenFX rows run bottom-up
    ofxhost::Image image(rgba.cols, rgba.rows);
    for (int y = 0; y < rgba.rows; ++y) std::copy_n(rgba.ptr<float>(y), size_t(rgba.cols) * 4, image.at(0, y));
    return image;
}

namespace {
// 32-bit float RGBA, uncompressed, its ExtraSamples tag saying the state the file is written in.
celluvia::expected<void> write_tiff(const std::string& path, const ofxhost::Image& image)
{
    TiffFile file(path, "w");
    TIFF* tif = file.tif.get();
    if (!tif) return fail("cannot write " + path + ": " + file.why());
    const uint16_t alpha =
        file_premultiplication(path, true) == kOfxImagePreMultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &alpha);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<float> row(size_t(image.width) * 4);
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.at(0, image.height - 1 - y), row.size(), row.data()); // OpenFX rows run bottom-up
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) return fail("cannot write " + path + ": " + file.why());
    }
    if (!TIFFFlush(tif)) return fail("cannot write " + path + ": " + file.why());
    return {};
}
} // namespace

celluvia::expected<void> write_image(const std::string& path, const ofxhost::Image& image)
{
    const std::string ext = extension(path);
    if (ext == "tif" || ext == "tiff") return write_tiff(path, image);
    cv::Mat rgba(image.height, image.width, CV_32FC4);
    for (int y = 0; y < image.height; ++y) std::copy_n(image.at(0, y), size_t(image.width) * 4, rgba.ptr<float>(y));
    cv::flip(rgba, rgba, 0);
    cv::Mat out;
    std::vector<int> flags;
    if (ext == "exr") {
        cv::cvtColor(rgba, out, cv::COLOR_RGBA2BGRA);
        flags = {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_FLOAT};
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
