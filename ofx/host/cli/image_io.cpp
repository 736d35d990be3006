// Frames in and out of the command, through OpenImageIO. A TIFF is looked at with libtiff first: for
// the state its ExtraSamples tag gives, and for strips or tiles that cannot hold what its header
// declares, which OpenImageIO neither tells nor checks.

#include "image_io.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <tiffio.h>

#include "celluvia/platform/file.hpp"

namespace celluvia::render {

namespace {
namespace fs = std::filesystem;

constexpr uint64_t kMostPixels = uint64_t(1) << 30;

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

// The first line of a library's error, without a trailing full stop: it goes inside our message.
std::string reason(std::string text)
{
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back())))) text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

// libpng and others print their own errors on standard error besides handing them over: they are
// silenced while a file is read or written, and their reason told in our message instead.
class QuietLibraries {
public:
    QuietLibraries()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietLibraries()
    {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietLibraries(const QuietLibraries&) = delete;
    QuietLibraries& operator=(const QuietLibraries&) = delete;

private:
    int saved_ = -1;
};

celluvia::unexpected damaged(const std::string& path, const std::string& why)
{
    return fail("cannot read " + path + ": its pixels are damaged (" + why + ")");
}

celluvia::unexpected more_than_it_holds(const std::string& path, int64_t width, int64_t height, uint64_t file_size)
{
    return fail("cannot read " + path + ": its header declares " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, more than its " + std::to_string(file_size) + " bytes can hold; the file is damaged");
}

// ---- TIFF through libtiff

// libtiff's messages go into the error instead of the terminal; warnings are dropped.
int keep_tiff_error(TIFF* tif, void* text, const char* module, const char* format, va_list args)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    // The decoders name the file, which the error names already.
    const bool named = !module || (tif && std::strcmp(module, TIFFFileName(tif)) == 0);
    auto& kept = *static_cast<std::string*>(text);
    if (kept.empty()) kept = named ? std::string(line) : std::string(module) + ": " + line;
    return 1;
}
int drop_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffFile {
    std::string error;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif{nullptr, TIFFClose};

    explicit TiffFile(const std::string& path)
    {
        std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_tiff_error, &error);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_tiff_warning, nullptr);
        tif.reset(TIFFOpenExt(path.c_str(), "r", options.get()));
    }
    std::string why() const { return error.empty() ? std::string("not a readable TIFF") : error; }
};

// Errors libtiff reports while a decoder still returns success (a fax strip's bad code word), which
// OpenImageIO does not see: caught while its reads run, for every TIFF it opens.
struct TiffDecodeErrors {
    std::mutex lock;
    bool watching = false;
    std::string file;
    std::string first;

    static TiffDecodeErrors& get()
    {
        static TiffDecodeErrors errors;
        return errors;
    }
    static void handler(thandle_t, const char* module, const char* format, va_list args)
    {
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        auto& errors = get();
        const std::lock_guard hold(errors.lock);
        // The decoders name the file, which the error names already.
        if (errors.watching && errors.first.empty())
            errors.first = module && module != errors.file ? std::string(module) + ": " + line : line;
    }
    // Watches the reads of the file `path` from now until stop() gives the first error seen.
    void watch(const std::string& path)
    {
        static std::once_flag installed;
        std::call_once(installed, [] { TIFFSetErrorHandlerExt(handler); });
        const std::lock_guard hold(lock);
        watching = true;
        file = path;
        first.clear();
    }
    std::string stop()
    {
        const std::lock_guard hold(lock);
        watching = false;
        return first;
    }
};

// The most bytes one byte of a strip or tile can decode to, by compression; 0 where no bound is known.
uint64_t most_expansion(uint16_t compression, uint64_t row_bytes)
{
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64; // two bytes repeat one up to 128 times
    case COMPRESSION_LZW: return 3641;    // a code of at least 9 bits stands for at most 4096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032; // deflate's own limit
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 8 * row_bytes; // each row takes a bit at least
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: return 4096; // each 8 x 8 block of each component takes a bit at least
    case COMPRESSION_ZSTD: return 32768; // four bytes repeat one through a block of 128 KiB
    default: return 0;
    }
}

// What OpenImageIO does not tell of a TIFF's picture.
struct TiffFacts {
    bool premultiplied = false; // its ExtraSamples tag says so
    bool deflate_strips = false;
};

// Refuses layouts read wrong with alpha, and strips or tiles that lie outside the file, hold nothing,
// or cannot hold the pixels the header declares, before anything that size is allocated.
celluvia::expected<TiffFacts> check_tiff(const std::string& path, int directory, uint64_t file_size)
{
    const TiffFile file(path);
    TIFF* tif = file.tif.get();
    if (!tif || !TIFFSetDirectory(tif, tdir_t(directory))) return fail("cannot read " + path + ": " + file.why());
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, photometric = 0, compression = COMPRESSION_NONE, extras = 0;
    const uint16_t* kinds = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool tagged = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) == 1 && extras > 0;
    // Channels beyond the colours are extra ones, with or without the tag.
    const int colours = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                                photometric == PHOTOMETRIC_PALETTE
                            ? 1
                        : photometric == PHOTOMETRIC_SEPARATED ? 4
                                                               : 3;
    const int beside = std::max(int(tagged ? extras : 0), int(samples) - colours);
    if (beside > 1)
        return fail(path + " has " + std::to_string(beside) + " channels beside its colours; a TIFF with one, its alpha, is read");
    // Colour maps, inverted greys and inks are not turned into colours right beside an alpha.
    if (beside == 1 && photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB)
        return fail(path + ": a TIFF with alpha is read as grey or RGB with one alpha channel");

    const bool tiled = TIFFIsTiled(tif);
    const char* kind = tiled ? "tile" : "strip";
    uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, std::max<uint32_t>(height, 1));
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint32_t strips_per_plane = (height + rows_per_strip - 1) / rows_per_strip;
    const uint64_t row_bytes = uint64_t(TIFFScanlineSize64(tif));
    const uint64_t expansion = most_expansion(compression, row_bytes);
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i), count = TIFFGetStrileByteCount(tif, i);
        const std::string which = std::string(kind) + " " + std::to_string(i);
        if (count == 0) return damaged(path, which + " holds no data");
        if (offset > file_size || count > file_size - offset) return damaged(path, which + " lies past the end of the file");
        uint64_t holds = 0; // the bytes it decodes to
        if (tiled) {
            holds = uint64_t(TIFFTileSize64(tif));
        } else {
            const uint32_t first_row = (i % std::max<uint32_t>(strips_per_plane, 1)) * rows_per_strip;
            holds = uint64_t(TIFFVStripSize64(tif, std::min(rows_per_strip, height - std::min(height, first_row))));
        }
        if (compression == COMPRESSION_NONE && count < holds) return damaged(path, which + " is shorter than its pixels");
        if (expansion && holds / expansion > count) return more_than_it_holds(path, width, height, file_size);
    }
    return TiffFacts{.premultiplied = tagged && kinds[0] == EXTRASAMPLE_ASSOCALPHA,
                     .deflate_strips = !tiled && (compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ADOBE_DEFLATE)};
}

// OpenImageIO's output into an open file, keeping the reason of a write that fails.
class FileOutput final : public OIIO::Filesystem::IOProxy {
public:
    FileOutput(const std::string& name, int fd) : IOProxy(name, Write), fd_(fd) {}
    const char* proxytype() const override { return "file descriptor"; }
    size_t write(const void* bytes, size_t size) override
    {
        const size_t done = pwrite(bytes, size, m_pos);
        m_pos += int64_t(done);
        return done;
    }
    size_t pwrite(const void* bytes, size_t size, int64_t offset) override
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, static_cast<const char*>(bytes) + done, size - done, off_t(offset + int64_t(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!failure) failure = n < 0 ? errno : EIO;
                break;
            }
            done += size_t(n);
        }
        return done;
    }
    // TIFF's writer reads back what it wrote.
    size_t read(void* bytes, size_t size) override
    {
        const size_t done = pread(bytes, size, m_pos);
        m_pos += int64_t(done);
        return done;
    }
    size_t pread(void* bytes, size_t size, int64_t offset) override
    {
        ssize_t n = -1;
        while ((n = ::pread(fd_, bytes, size, off_t(offset))) < 0 && errno == EINTR) {
        }
        return n < 0 ? 0 : size_t(n);
    }
    size_t size() const override
    {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? size_t(st.st_size) : 0;
    }

    int failure = 0; // the errno of the first write that failed

private:
    int fd_;
};

// ---- reading

// What the data of formats other than TIFF (whose strips and tiles are weighed one by one) can decode
// to at most, for each byte of the file; 0: no bound known.
uint64_t most_file_expansion(const std::string& format, const std::string& compression)
{
    if (format == "tiff") return 0;
    if (format == "png") return 1032; // deflate's own limit
    if (format == "openexr") {
        if (compression == "none") return 1;
        if (compression == "rle") return 64;    // two bytes repeat one up to 128 times
        if (compression == "b44" || compression == "b44a") return 11; // a flat block of 16 halves takes 3 bytes
        if (compression == "piz") return 512;   // a run of 256 halves takes ten bits at least
        if (compression == "pxr24") return 1376; // deflate's limit, over 24 of each 32 bits
        if (compression.starts_with("dwa")) return 0;
        return 1032; // zip, zips: deflate's own limit
    }
    // JPEG: each 8 x 8 block of each component takes a bit at least; no other codec of a still image
    // packs more, but for a lossy one of a flat picture.
    return 4096;
}

// Reads the picture's channels [0, channels) as floats to `to`, each pixel `x_stride` bytes after the
// last and each row `y_stride` after the one above it. Gives what went wrong, empty when nothing did: a
// read may succeed and still report damage.
std::string read_pixels(OIIO::ImageInput& in, const OIIO::ImageSpec& header, int subimage, bool by_rows, char* to,
                        OIIO::stride_t x_stride, OIIO::stride_t y_stride)
{
    const int channels = header.nchannels;
    if (!by_rows) {
        const bool read = in.read_image(subimage, 0, 0, channels, OIIO::TypeDesc::FLOAT, to, x_stride, y_stride);
        const std::string error = in.geterror();
        return error.empty() && !read ? std::string("unreadable") : error;
    }
    // Row by row, through libtiff's own decoder: whole reads of deflate strips decode them apart from
    // libtiff and take a strip that does not decode as black.
    bool read = true;
    for (int y = 0; read && y < header.height; ++y)
        read = in.read_scanlines(subimage, 0, header.y + y, header.y + y + 1, 0, 0, channels, OIIO::TypeDesc::FLOAT,
                                 to + y * y_stride, x_stride);
    const std::string error = in.geterror();
    return error.empty() && !read ? std::string("unreadable") : error;
}
} // namespace

celluvia::expected<void> check_output(const std::string& path)
{
    const std::string ext = extension(path);
    if (ext != "exr" && ext != "tif" && ext != "tiff" && ext != "png" && ext != "jpg" && ext != "jpeg")
        return unknown_format(path);
    const std::string target = written_path(path);
    fs::path folder = fs::path(target).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail("cannot write " + path + ": there is no folder " + folder.string());
    // The new file is written beside the old one and put in its place.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return fail("cannot write " + path + ": the folder " + folder.string() + " is not writable");
    if (fs::is_directory(target, ec)) return fail("cannot write " + path + ": it is a folder");
    if (fs::exists(target, ec) && access(target.c_str(), W_OK) != 0)
        return fail("cannot write " + path + ": the file is not writable");
    return {};
}

std::string written_path(const std::string& path)
{
    // A link is written through, as an open for writing would: it keeps naming the file.
    fs::path target = path;
    std::error_code ec;
    for (int links = 0; links < 40 && fs::is_symlink(target, ec); ++links) {
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.string();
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
    // The libraries say only that they could not open it; a pipe or a device would hold their read up.
    std::error_code ec;
    if (fs::is_directory(path, ec)) return fail("cannot read " + path + ": it is a folder");
    bool other_kind = false;
    const int fd = celluvia::open_regular_file(path, other_kind);
    if (fd < 0) return fail("cannot read " + path + ": " + (other_kind ? "it is not a regular file" : std::strerror(errno)));
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    const uint64_t file_size = uint64_t(st.st_size);
    const QuietLibraries quiet;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1); // straight colours as stored, and said so
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) return fail("cannot read " + path + ": " + reason(OIIO::geterror()));
    const std::string format = in->format_name();
    const bool tiff = format == "tiff";

    // A TIFF's reduced copies (previews, thumbnails) are passed over wherever they lie; pages are not.
    int subimage = 0;
    OIIO::ImageSpec header;
    if (tiff) {
        int pictures = 0;
        for (int s = 0; in->seek_subimage(s, 0, header); ++s)
            if (!(header.get_int_attribute("tiff:subfiletype") & FILETYPE_REDUCEDIMAGE) && pictures++ == 0) subimage = s;
        if (pictures > 1) return fail(path + " holds " + std::to_string(pictures) + " pages; a TIFF of one page is read");
    }
    (void)in->geterror(); // a seek past the last one is no error
    if (!in->seek_subimage(subimage, 0, header)) return fail("cannot read " + path + ": " + reason(in->geterror()));
    switch (header.format.basetype) {
    case OIIO::TypeDesc::INT8:
    case OIIO::TypeDesc::INT16:
    case OIIO::TypeDesc::INT32:
    case OIIO::TypeDesc::INT64:
        // Signed integers have no agreed white: refused rather than passed through unscaled.
        return fail(path + " holds signed " + std::to_string(header.format.size() * 8) +
                    "-bit integers; images of unsigned integers or of floating point are read");
    default: break;
    }
    if (header.width <= 0 || header.height <= 0 || uint64_t(header.width) * uint64_t(header.height) > kMostPixels)
        return fail("cannot read " + path + ": it is " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                    " pixels; up to 2^30 pixels are read");
    const auto facts = tiff ? check_tiff(path, subimage, file_size) : TiffFacts{};
    if (!facts) return celluvia::unexpected(facts.error());
    if (const uint64_t most = most_file_expansion(format, header.get_string_attribute("compression"));
        most && header.image_bytes() / most > file_size)
        return more_than_it_holds(path, header.width, header.height, file_size);
    if (header.nchannels < 1 || header.nchannels > 4)
        return fail(path + " has " + std::to_string(header.nchannels) + " channels; 1 to 4 are read");

    // Grey or RGB, and the channel after them its alpha: a TIFF's extra channel is one whatever its
    // tag says (none, or 0 for unspecified: straight), a channel another format names so too.
    const int colours = header.nchannels <= 2 ? 1 : 3;
    const bool has_alpha = header.nchannels > colours && (tiff || header.alpha_channel == colours);
    const bool premultiplied = has_alpha && (tiff ? facts->premultiplied : !header.get_int_attribute("oiio:UnassociatedAlpha"));

    const int orientation = header.get_int_attribute("Orientation", 1);
    const bool turned = orientation >= 5 && orientation <= 8; // a quarter turn: width and height swap
    const int width = turned ? header.height : header.width, height = turned ? header.width : header.height;
    const bool by_rows = facts->deflate_strips;
    try {
        ofxhost::Image image(width, height, 1.f);
        constexpr OIIO::stride_t pixel = 4 * sizeof(float);
        const OIIO::stride_t row = OIIO::stride_t(width) * pixel;
        auto& decode_errors = TiffDecodeErrors::get();
        decode_errors.watch(path);
        std::string error;
        if (orientation <= 1 || orientation > 8) {
            // Straight into the frame, whose rows run bottom-up as OpenFX hosts hand them over.
            error = read_pixels(*in, header, subimage, by_rows,
                                reinterpret_cast<char*>(image.at(0, height - 1)), pixel, -row);
        } else {
            OIIO::ImageSpec stored(header.width, header.height, 4, OIIO::TypeDesc::FLOAT);
            std::vector<float> pixels(size_t(header.width) * size_t(header.height) * 4, 1.f);
            error = read_pixels(*in, header, subimage, by_rows,
                                reinterpret_cast<char*>(pixels.data()), pixel, OIIO::stride_t(header.width) * pixel);
            OIIO::ImageBuf buffer(stored, pixels.data());
            buffer.specmod().attribute("Orientation", orientation);
            const OIIO::ImageBuf upright = OIIO::ImageBufAlgo::reorient(buffer);
            for (int y = 0; y < height; ++y)
                upright.get_pixels(OIIO::ROI(0, width, y, y + 1, 0, 1, 0, 4), OIIO::TypeDesc::FLOAT,
                                   image.at(0, height - 1 - y));
        }
        const std::string decoder = decode_errors.stop();
        // libtiff's own words first: OpenImageIO's name the call that failed.
        if (!error.empty() || !decoder.empty()) return damaged(path, reason(!decoder.empty() ? decoder : error));
        // A grey (and its alpha, read second) spread over RGBA; a missing alpha is the frame's 1.
        if (colours == 1)
            for (size_t i = 0; i < image.pixels.size(); i += 4) {
                float* p = &image.pixels[i];
                if (has_alpha) p[3] = p[1];
                p[1] = p[2] = p[0];
            }
        *premultiplication = !has_alpha ? kOfxImageOpaque : premultiplied ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied;
        return image;
    } catch (const std::bad_alloc&) {
        return fail("cannot read " + path + ": no memory for its " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels");
    }
}

celluvia::expected<void> write_image(const std::string& path, const ofxhost::Image& image)
{
    const std::string ext = extension(path);
    const bool exr = ext == "exr", tif = ext == "tif" || ext == "tiff", png = ext == "png",
               jpeg = ext == "jpg" || ext == "jpeg";
    if (!exr && !tif && !png && !jpeg) return unknown_format(path);
    const int channels = jpeg ? 3 : 4;
    OIIO::ImageSpec layout(image.width, image.height, channels,
                         png    ? OIIO::TypeDesc::UINT16
                         : jpeg ? OIIO::TypeDesc::UINT8
                                : OIIO::TypeDesc::FLOAT);
    if (channels == 4) layout.alpha_channel = 3;
    // PNG and TIFF are written straight, their tags saying so; OpenEXR premultiplied.
    if (png || tif) layout.attribute("oiio:UnassociatedAlpha", 1);
    if (tif) layout.attribute("compression", "none");
    if (exr) layout.attribute("compression", "zip");
    if (png) {
        layout.attribute("png:compressionLevel", 1);
        layout.attribute("png:filter", 0x10); // each byte less the one before it: the fastest that packs as well
    }
    if (jpeg) layout.attribute("Compression", "jpeg:95");

    // OpenFX rows run bottom-up: the file's first row is the frame's last. The 8- and 16-bit formats
    // hold values outside 0..1 at its ends, NaN at 0, as OpenImageIO converts them.
    constexpr OIIO::stride_t pixel = 4 * sizeof(float);
    const float* from = image.at(0, image.height - 1);
    const OIIO::stride_t x_stride = pixel, y_stride = -OIIO::stride_t(image.width) * pixel;

    // Beside the old file, which the new one replaces only once whole.
    const std::string target = written_path(path);
    std::string encoder; // what OpenImageIO says went wrong, where no write failed
    const auto e = celluvia::write_file_whole(
        target,
        [&](int fd) {
            const QuietLibraries quiet;
            FileOutput file(target, fd);
            auto out = OIIO::ImageOutput::create(path, &file);
            const bool made = out && out->open(path, layout) &&
                              out->write_image(OIIO::TypeDesc::FLOAT, from, x_stride, y_stride) && out->close();
            // Some writers go on past a write that failed: the file's own failure counts first.
            if (file.failure) return file.failure;
            if (made) return 0;
            encoder = reason(out ? out->geterror() : OIIO::geterror());
            return EIO;
        },
        {}, celluvia::WholeFileRights::as_a_new_file);
    if (!encoder.empty()) return fail("cannot write " + path + ": " + encoder);
    if (e) {
        // "<target> could not be written: <reason>", or written with its folder unsynced
        std::string why = e.message();
        why.erase(0, std::min(why.size(), why.find(target) + target.size()));
        constexpr std::string_view unwritten = " could not be written: ";
        if (why.starts_with(unwritten)) return fail("cannot write " + path + ": " + why.substr(unwritten.size()));
        return fail(path + why);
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
