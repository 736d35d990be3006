// celluvia-render as users run it: describe, render on host memory and on OpenCL, sequences, bad input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include "opencl_vendors.hpp"

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path output_dir()
{
    // The suite runs once per texture storage, possibly at the same time: each run writes apart.
    const char* storage = std::getenv("CELLUVIA_TEXTURE_STORAGE");
    const fs::path dir = fs::path(TEST_OUTPUT_DIR) / (storage && *storage ? storage : "default")
        / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
}

// What a child process is given besides its environment: limits on its address space and on the size of
// the files it writes (a write past it fails, SIGXFSZ ignored), and a umask. AddressSanitizer reserves
// terabytes of address space for its shadow at start: under it the address space is left unbounded.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBoundedAddressSpace = false;
#else
constexpr bool kBoundedAddressSpace = true;
#endif
struct Limits {
    rlim_t address_space = RLIM_INFINITY;
    rlim_t file_size = RLIM_INFINITY;
    mode_t umask = 022;
};

// Runs the command with an argument vector (no shell), capturing both streams; `env` is set for it.
// `peak` gets the most memory it held, in bytes.
Result run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
           std::string program = CELLUVIA_RENDER, const Limits& limits = {}, long* peak = nullptr)
{
    const fs::path dir = output_dir();
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const struct rlimit space = {limits.address_space, limits.address_space},
                            size = {limits.file_size, limits.file_size};
        if (kBoundedAddressSpace) setrlimit(RLIMIT_AS, &space);
        setrlimit(RLIMIT_FSIZE, &size);
        signal(SIGXFSZ, SIG_IGN);
        umask(limits.umask);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (peak) *peak = usage.ru_maxrss * 1024L;
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

cv::Mat read_exr(const fs::path& p)
{
    cv::Mat m = cv::imread(p.string(), cv::IMREAD_UNCHANGED);
    EXPECT_FALSE(m.empty()) << p;
    return m; // BGRA float
}

TEST(CelluviaRender, DescribeListsTheEffectClipsAndParametersWithDefaultsAndRanges)
{
    const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--describe"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["effect"]["id"], "com.celluvia.test.gain");
    EXPECT_EQ(j["effect"]["label"], "Test Gain");
    EXPECT_EQ(j["effect"]["version"], nlohmann::json::array({1, 2, 3, 45}));
    EXPECT_EQ(j["effect"]["opencl_render"], "true");
    EXPECT_EQ(j["context"], "OfxImageEffectContextFilter");
    ASSERT_EQ(j["clips"].size(), 2u);
    EXPECT_EQ(j["clips"][0]["name"], "Source");
    EXPECT_EQ(j["clips"][1]["components"], nlohmann::json::array({"OfxImageComponentRGBA"}));

    std::map<std::string, nlohmann::json> params;
    for (const auto& p : j["parameters"]) params[p["name"]] = p;
    ASSERT_TRUE(params.count("gain"));
    EXPECT_EQ(params["gain"]["kind"], "double");
    EXPECT_EQ(params["gain"]["label"], "Gain");
    EXPECT_EQ(params["gain"]["parent"], "gainGroup");
    EXPECT_EQ(params["gain"]["default"], 1.0);
    EXPECT_EQ(params["gain"]["min"], 0.0);
    EXPECT_EQ(params["gain"]["max"], 8.0);
    EXPECT_EQ(params["channels"]["kind"], "choice");
    EXPECT_EQ(params["channels"]["default"], 0);
    EXPECT_EQ(params["channels"]["options"], nlohmann::json::array({"All", "Red", "Green", "Blue"}));
    EXPECT_EQ(params["mode"]["kind"], "string choice");
    EXPECT_EQ(params["mode"]["default"], "multiply");
    EXPECT_EQ(params["enabled"]["default"], true);
    // Declared normalised, shown as the instance holds it: the middle of the 640 x 360 sample frame.
    EXPECT_EQ(params["center"]["default"], nlohmann::json::array({320.0, 180.0}));
    EXPECT_EQ(params["gainGroup"]["kind"], "group");
    EXPECT_EQ(params["announce"]["kind"], "push button");
}

TEST(CelluviaRender, RendersTheSampleFrameOnHostMemory)
{
    const fs::path dir = output_dir();
    const Result a = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / "one.exr").string()});
    ASSERT_EQ(a.status, 0) << a.err;
    const Result b =
        run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "gain=2", (dir / "two.exr").string()});
    ASSERT_EQ(b.status, 0) << b.err;
    const cv::Mat one = read_exr(dir / "one.exr"), two = read_exr(dir / "two.exr");
    ASSERT_EQ(one.type(), CV_32FC4);
    ASSERT_EQ(one.size(), two.size());

    // The sample holds highlights above 1, dark greys and coloured patches.
    double lo = 0, hi = 0;
    cv::minMaxLoc(one.reshape(1), &lo, &hi);
    EXPECT_GT(hi, 4.0);
    EXPECT_LT(lo, 0.05);
    const cv::Vec4f patch = one.at<cv::Vec4f>(10, 10); // top left: a red patch (BGRA)
    EXPECT_GT(patch[2], patch[1] + 0.3f);
    for (int y = 0; y < one.rows; y += 7)
        for (int x = 0; x < one.cols; x += 5) {
            const cv::Vec4f p = one.at<cv::Vec4f>(y, x), q = two.at<cv::Vec4f>(y, x);
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(q[c], 2 * p[c], 1e-5f * (1 + p[c]));
            ASSERT_EQ(q[3], p[3]);
        }
}

// What --help says of choices holds for both kinds: a plain choice and a string choice each take
// an option's index or its label.
TEST(CelluviaRender, ChoicesOfEitherKindTakeAnIndexOrALabelAsHelpSays)
{
    const Result help = run({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("choices by index or option label"), std::string::npos) << help.out;
    const fs::path dir = output_dir();
    auto render = [&](const std::string& set) {
        const fs::path out = dir / (set + ".exr");
        const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "gain=3", "--set", set, out.string()});
        EXPECT_EQ(r.status, 0) << set << ": " << r.err;
        return r.status == 0 ? read_exr(out) : cv::Mat();
    };
    auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return !a.empty() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
    };
    // Each row: the option by index, by label, and an option that renders otherwise.
    const char* rows[][3] = {{"mode=1", "mode=Add", "mode=multiply"}, {"channels=2", "channels=Green", "channels=Red"}};
    for (const auto& row : rows) {
        const cv::Mat by_index = render(row[0]), by_label = render(row[1]), other = render(row[2]);
        EXPECT_TRUE(same(by_index, by_label)) << row[0] << " against " << row[1];
        EXPECT_FALSE(same(by_index, other)) << row[0] << " against " << row[2];
    }
}

TEST(CelluviaRender, RendersAnInputOnTheOpenCLPathLikeOnHostMemory)
{
    const fs::path dir = output_dir();
    cv::Mat input(24, 32, CV_32FC4);
    for (int y = 0; y < input.rows; ++y)
        for (int x = 0; x < input.cols; ++x) input.at<cv::Vec4f>(y, x) = {0.01f * x, 0.02f * y, 1.5f, 1.f};
    ASSERT_TRUE(cv::imwrite((dir / "in.exr").string(), input));
    const std::vector<std::string> sets = {"--set", "gain=0.5", "--set", "channels=Red"};
    std::vector<std::string> gpu = {"--bundle", TEST_GAIN_BUNDLE};
    gpu.insert(gpu.end(), sets.begin(), sets.end());
    std::vector<std::string> cpu = gpu;
    cpu.push_back("--host-memory");
    gpu.insert(gpu.end(), {(dir / "in.exr").string(), (dir / "gpu.tif").string()});
    cpu.insert(cpu.end(), {(dir / "in.exr").string(), (dir / "cpu.exr").string()});
    const Result g = run(gpu), c = run(cpu);
    ASSERT_EQ(g.status, 0) << g.err;
    ASSERT_EQ(c.status, 0) << c.err;
    const cv::Mat on_gpu = cv::imread((dir / "gpu.tif").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat on_cpu = read_exr(dir / "cpu.exr");
    ASSERT_EQ(on_gpu.type(), CV_32FC4);
    for (int y = 0; y < input.rows; ++y)
        for (int x = 0; x < input.cols; ++x) {
            const cv::Vec4f in = input.at<cv::Vec4f>(y, x), a = on_gpu.at<cv::Vec4f>(y, x), b = on_cpu.at<cv::Vec4f>(y, x);
            ASSERT_NEAR(b[2], in[2] * 0.5f, 1e-6f); // red, in BGRA order
            ASSERT_NEAR(b[1], in[1], 1e-6f);
            ASSERT_NEAR(b[0], in[0], 1e-6f);
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(a[k], b[k], 1e-5f);
        }
}

TEST(CelluviaRender, FramesWriteANumberedSequenceWithAProgressLine)
{
    const fs::path dir = output_dir();
    const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--time", "10", "--frames", "3",
                          (dir / "seq.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"seq.0010.png", "seq.0011.png", "seq.0012.png"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_NE(r.err.find("frame 3/3"), std::string::npos) << r.err;
    EXPECT_EQ(cv::imread((dir / "seq.0011.png").string(), cv::IMREAD_UNCHANGED).depth(), CV_16U);
}

TEST(CelluviaRender, BadInvocationsFailWithAClearMessage)
{
    const fs::path dir = output_dir();
    const std::string out = (dir / "out.exr").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "nothing=1", out}, 1, "no parameter \"nothing\""},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "gian=2", out}, 1,
         "no parameter \"gian\"; did you mean \"gain\"?"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "gain=lots", out}, 1, "gain=lots"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "gain=nan", out}, 1,
         "\"nan\" is no finite number for \"gain\""},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "gain=-inf", out}, 1, "no finite number"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "channels=Purple", out}, 1,
         "\"Purple\" is no option of \"channels\"; its options are All, Red, Green, Blue (or their index, 0 to 3)"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "mode=divide", out}, 1,
         "its options are multiply (Multiply), add (Add) (or their index, 0 to 1)"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "mode=2", out}, 1, "\"2\" is no option of \"mode\""},
        // The output is checked first: a missing folder is found before the bundle is even opened.
        {{"--bundle", (dir / "Missing.ofx.bundle").string(), (dir / "no" / "such" / "out.exr").string()}, 1,
         "there is no folder"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", dir.string()}, 1, "use .exr"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--set", "gain", out}, 2, "NAME=VALUE"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--frames", "0", out}, 2, "--frames"},
        {{"--bundle", TEST_GAIN_BUNDLE}, 2, "OUTPUT"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--bogus", out}, 2, "unknown option --bogus"},
        {{"--bundle", (dir / "Missing.ofx.bundle").string(), out}, 1, "no plug-in binary"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / "missing.exr").string(), out}, 1, "cannot read"},
        {{"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / "out.bmp").string()}, 1, "cannot write"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(out));
}

// A bundle of plain C plug-ins that take 8-bit RGBA, 16-bit RGB and half pixels: each is reached by its
// id, renders what a CPU reference of it gives, or is refused clearly.
TEST(CelluviaRender, PluginChoosesAPluginOfTheBundleAndItsPixelsAreConverted)
{
    const fs::path dir = output_dir();
    cv::Mat input(9, 13, CV_32FC4);
    for (int y = 0; y < input.rows; ++y)
        for (int x = 0; x < input.cols; ++x)
            input.at<cv::Vec4f>(y, x) = {0.1f * x - 0.2f, 0.13f * y, 0.5f + 0.07f * (x - y), 0.3f + 0.05f * y};
    ASSERT_TRUE(cv::imwrite((dir / "in.exr").string(), input));
    auto quantised = [](float v, float scale) { return std::round(std::clamp(v, 0.f, 1.f) * scale) / scale; };
    struct Case {
        const char* id;
        cv::Vec4f (*reference)(const cv::Vec4f&, decltype(quantised)&); // BGRA
    } cases[] = {
        {"com.celluvia.test.invert8",
         [](const cv::Vec4f& p, decltype(quantised)& q) {
             return cv::Vec4f(1 - q(p[0], 255), 1 - q(p[1], 255), 1 - q(p[2], 255), q(p[3], 255));
         }},
        {"com.celluvia.test.swap16",
         [](const cv::Vec4f& p, decltype(quantised)& q) {
             return cv::Vec4f(q(p[2], 65535), q(p[1], 65535), q(p[0], 65535), 1.f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path out = dir / (std::string(c.id) + ".exr");
        const Result r = run({"--bundle", TEST_FORMATS_BUNDLE, "--plugin", c.id, "--host-memory",
                              (dir / "in.exr").string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat rendered = read_exr(out);
        ASSERT_EQ(rendered.size(), input.size());
        for (int y = 0; y < input.rows; ++y)
            for (int x = 0; x < input.cols; ++x) {
                const cv::Vec4f want = c.reference(input.at<cv::Vec4f>(y, x), quantised);
                const cv::Vec4f got = rendered.at<cv::Vec4f>(y, x);
                for (int k = 0; k < 4; ++k) ASSERT_NEAR(got[k], want[k], 1e-6f) << x << "," << y << " channel " << k;
            }
    }

    const Result half = run({"--bundle", TEST_FORMATS_BUNDLE, "--plugin", "com.celluvia.test.half", "--host-memory",
                             (dir / "in.exr").string(), (dir / "half.exr").string()});
    EXPECT_EQ(half.status, 1);
    EXPECT_NE(half.err.find("takes the pixel depths OfxBitDepthHalf"), std::string::npos) << half.err;
    EXPECT_FALSE(fs::exists(dir / "half.exr"));

    const Result unknown = run({"--bundle", TEST_FORMATS_BUNDLE, "--plugin", "com.example.none", "--host-memory",
                                (dir / "none.exr").string()});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no plug-in \"com.example.none\"; it holds com.celluvia.test.invert8, "
                               "com.celluvia.test.swap16, com.celluvia.test.half"),
              std::string::npos)
        << unknown.err;
}

TEST(CelluviaRender, DescribeListsThePluginsOfABundleThatHoldsSeveral)
{
    const Result several = run({"--bundle", TEST_FORMATS_BUNDLE, "--plugin", "com.celluvia.test.swap16", "--describe"});
    ASSERT_EQ(several.status, 0) << several.err;
    const auto j = nlohmann::json::parse(several.out);
    EXPECT_EQ(j["effect"]["id"], "com.celluvia.test.swap16");
    EXPECT_EQ(j["effect"]["pixel_depths"], nlohmann::json::array({"OfxBitDepthShort", "OfxBitDepthFloat"}));
    EXPECT_EQ(j["plugins"],
              nlohmann::json::array({"com.celluvia.test.invert8", "com.celluvia.test.swap16", "com.celluvia.test.half"}));
}

// A TIFF written with libtiff: `bits` 8, 16, 32 or 64, of unsigned integers or floats as
// `sample_format` says (floats from 32 bits up unless told), `samples` channels stored
// as sample(x, y, k), the last `extras` of them extra with the ExtraSamples tag `tag` (-1: no tag), in
// strips or 16 x 16 tiles, in one plane or one per channel, with `pages` equal pages, turned by its
// Orientation tag, a reduced copy of half the size before or after the picture (`preview` 1 or 2),
// in libtiff's `mode` ("w" little-endian, "wb" big-endian, "w8" BigTIFF).
struct TiffShape {
    int bits = 16;
    int samples = 4;
    int tag = -1;
    int extras = 1;
    bool tiled = false;
    bool planes = false;
    uint16_t photometric = PHOTOMETRIC_RGB;
    int pages = 1;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    int preview = 0;
    const char* mode = "w";
    uint16_t compression = COMPRESSION_LZW;
    int sample_format = 0; // SAMPLEFORMAT_UINT or SAMPLEFORMAT_IEEEFP; 0: floats at 32 bits and more
};

void write_tiff(const fs::path& path, int width, int height, const TiffShape& s,
                const std::function<float(int x, int y, int k)>& sample)
{
    TIFF* tif = TIFFOpen(path.c_str(), s.mode);
    ASSERT_NE(tif, nullptr) << path;
    const int bytes = s.bits / 8, per_pixel = s.planes ? 1 : s.samples;
    const bool floats = s.sample_format ? s.sample_format == SAMPLEFORMAT_IEEEFP : s.bits >= 32;
    const int full_width = width, full_height = height;
    for (int page = 0; page < s.pages + (s.preview ? 1 : 0); ++page) {
        // The reduced copy: half the size, each of its pixels the picture's at twice its place.
        const bool reduced = (s.preview == 1 && page == 0) || (s.preview == 2 && page == s.pages);
        width = reduced ? full_width / 2 : full_width;
        height = reduced ? full_height / 2 : full_height;
        const auto sample_at = [&](int x, int y, int k) { return reduced ? sample(2 * x, 2 * y, k) : sample(x, y, k); };
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(s.samples));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(s.bits));
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
        if (s.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> map(size_t(1) << s.bits);
            for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(i * 65535 / (map.size() - 1));
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(s.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        if (s.tag >= 0) {
            const std::vector<uint16_t> kinds(size_t(s.extras), uint16_t(s.tag));
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(s.extras), kinds.data());
        }
        if (s.orientation != ORIENTATION_TOPLEFT) TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
        if (reduced) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_REDUCEDIMAGE));
        else if (s.pages > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
        const int tw = s.tiled ? 16 : width, th = s.tiled ? 16 : 1;
        if (s.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(tw));
            TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(th));
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
        }
        std::vector<unsigned char> block(size_t(tw) * th * per_pixel * bytes);
        for (int plane = 0; plane < (s.planes ? s.samples : 1); ++plane)
            for (int y0 = 0; y0 < height; y0 += th)
                for (int x0 = 0; x0 < width; x0 += tw) {
                    std::fill(block.begin(), block.end(), 0);
                    for (int y = y0; y < std::min(height, y0 + th); ++y)
                        for (int x = x0; x < std::min(width, x0 + tw); ++x)
                            for (int i = 0; i < per_pixel; ++i) {
                                const float v = sample_at(x, y, plane + i);
                                unsigned char* to = &block[((size_t(y - y0) * tw + (x - x0)) * per_pixel + i) * bytes];
                                if (floats && s.bits == 16) {
                                    const uint16_t h = cv::float16_t(v).bits();
                                    std::memcpy(to, &h, 2);
                                } else if (floats && s.bits == 64) {
                                    const double d = v;
                                    std::memcpy(to, &d, 8);
                                } else if (s.bits == 8) {
                                    *to = (unsigned char)std::lround(v * 255.f);
                                } else if (s.bits == 16) {
                                    const uint16_t w = uint16_t(std::lround(v * 65535.f));
                                    std::memcpy(to, &w, 2);
                                } else if (floats) {
                                    std::memcpy(to, &v, 4);
                                } else {
                                    const uint32_t w = uint32_t(std::llround(double(v) * 4294967295.0));
                                    std::memcpy(to, &w, 4);
                                }
                            }
                    const auto written = s.tiled ? TIFFWriteTile(tif, block.data(), uint32_t(x0), uint32_t(y0), 0, uint16_t(plane))
                                                 : TIFFWriteScanline(tif, block.data(), uint32_t(y0), uint16_t(plane));
                    ASSERT_GE(written, 0) << path;
                }
        ASSERT_TRUE(TIFFWriteDirectory(tif)) << path;
    }
    TIFFClose(tif);
}

// The place and length of a TIFF's strip or tile `chunk`.
std::pair<uint64_t, uint64_t> tiff_chunk(const fs::path& path, uint32_t chunk)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (!tif) return {0, 0};
    const std::pair<uint64_t, uint64_t> place = {TIFFGetStrileOffset(tif, chunk), TIFFGetStrileByteCount(tif, chunk)};
    TIFFClose(tif);
    return place;
}

void overwrite(const fs::path& path, uint64_t at, const std::string& bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    f.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

// A TIFF of one strip or tile per `chunk` bytes given, written raw: as a damaged or hostile file has
// them, whatever its header declares.
void write_raw_tiff(const fs::path& path, uint32_t width, uint32_t height, uint16_t samples, uint16_t compression,
                    uint32_t tile, const std::vector<std::string>& chunks)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr) << path;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (samples == 4) {
        const uint16_t straight = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &straight);
    }
    if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (height + uint32_t(chunks.size()) - 1) / uint32_t(chunks.size()));
    }
    for (uint32_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].empty()) continue; // left out: its byte count stays 0
        std::string data = chunks[i];
        const auto written = tile ? TIFFWriteRawTile(tif, i, data.data(), tmsize_t(data.size()))
                                  : TIFFWriteRawStrip(tif, i, data.data(), tmsize_t(data.size()));
        ASSERT_EQ(written, tmsize_t(data.size())) << path;
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif)) << path;
    TIFFClose(tif);
}

// Sets a little-endian TIFF's first directory's entry `tag` to the 32-bit `value`: one field damaged.
void set_tiff_field(const fs::path& path, uint16_t tag, uint32_t value)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint32_t directory = 0;
    uint16_t entries = 0;
    f.seekg(4);
    f.read(reinterpret_cast<char*>(&directory), 4);
    f.seekg(directory);
    f.read(reinterpret_cast<char*>(&entries), 2);
    for (uint16_t i = 0; i < entries; ++i) {
        const std::streamoff at = std::streamoff(directory) + 2 + 12 * i;
        uint16_t id = 0;
        f.seekg(at);
        f.read(reinterpret_cast<char*>(&id), 2);
        if (id != tag) continue;
        const uint16_t type = 4; // LONG
        const uint32_t one = 1;
        f.seekp(at + 2);
        f.write(reinterpret_cast<const char*>(&type), 2);
        f.write(reinterpret_cast<const char*>(&one), 4);
        f.write(reinterpret_cast<const char*>(&value), 4);
        ASSERT_TRUE(f.good()) << path;
        return;
    }
    FAIL() << path << " has no tag " << tag;
}

// Times that cannot name distinct frames, signed integer images, images larger than the device
// takes, and TIFFs of several pages, of more than one extra channel, of colours other than grey or RGB
// beside an alpha, or cut short: each is refused with a message that says why, and nothing is written.
TEST(CelluviaRender, HostileTimesAndImagesAreRefusedClearly)
{
    const fs::path dir = output_dir();
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("seq", 0) == 0) fs::remove(entry.path());
    const std::string out = (dir / "seq.png").string();
    const auto image = [&](const char* name, int width, int height, int type) {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(cv::imwrite(path, cv::Mat(height, width, type, cv::Scalar::all(100))));
        return path;
    };
    const std::string signed16 = image("signed16.tif", 8, 4, CV_16SC1);
    const std::string signed32 = image("signed32.tif", 8, 4, CV_32SC1);
    const std::string wide = image("wide.png", 16385, 2, CV_8UC1);
    const std::string tall = image("tall.png", 2, 16385, CV_8UC1);
    const auto tiff = [&](const char* name, const TiffShape& shape) {
        const std::string path = (dir / name).string();
        write_tiff(path, 8, 4, shape, [](int x, int y, int k) { return 0.1f * float((x + y + k) % 10); });
        return path;
    };
    const std::string pages = tiff("pages.tif", {.tag = EXTRASAMPLE_UNASSALPHA, .pages = 2});
    const std::string extras = tiff("extras.tif", {.samples = 5, .tag = EXTRASAMPLE_UNASSALPHA, .extras = 2});
    const std::string cmyk = tiff("cmyk.tif", {.samples = 5, .tag = EXTRASAMPLE_UNASSALPHA, .photometric = PHOTOMETRIC_SEPARATED});
    const std::string cut = tiff("cut.tif", {.bits = 32, .tag = EXTRASAMPLE_ASSOCALPHA});
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const std::string garbled = tiff("garbled.tif", {.bits = 32, .tag = EXTRASAMPLE_ASSOCALPHA});
    overwrite(garbled, 8, std::string(256, '\xff')); // the pixels, which libtiff writes first
    // Damaged pixel data, with alpha and without, in every format: a tile or strip that does not decode,
    // one shorter than its pixels or holding none, a compression no decoder knows, a fax strip's bad code
    // word (which libtiff reports while its decoder goes on), files cut short.
    const auto ramp = [](int x, int y, int k) { return 0.02f * float((x + 2 * y + k) % 50); };
    const fs::path tilebad = dir / "tilebad.tif", stripbad = dir / "stripbad.tif";
    write_tiff(tilebad, 40, 37, {.bits = 16, .tag = EXTRASAMPLE_UNASSALPHA, .tiled = true}, ramp);
    write_tiff(stripbad, 40, 37, {.samples = 3, .extras = 0, .compression = COMPRESSION_ADOBE_DEFLATE}, ramp);
    for (const auto& [file, chunk] : {std::pair{tilebad, 4u}, std::pair{stripbad, 10u}}) {
        const auto [at, length] = tiff_chunk(file, chunk);
        overwrite(file, at + length / 4, std::string(length / 2, '\xff'));
    }
    const std::string rows(8 * 2 * 3, 'a'); // two rows of 8 RGB pixels
    const fs::path shortstrip = dir / "short.tif", nodata = dir / "nodata.tif", unknown = dir / "unknown.tif";
    write_raw_tiff(shortstrip, 8, 4, 3, COMPRESSION_NONE, 0, {rows, rows.substr(0, 10)});
    write_raw_tiff(nodata, 8, 4, 3, COMPRESSION_NONE, 0, {rows, ""});
    write_raw_tiff(unknown, 8, 4, 3, 17, 0, {rows, rows});
    const fs::path fax = dir / "fax.tif";
    {
        TIFF* tif = TIFFOpen(fax.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(256));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(64));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
        std::vector<unsigned char> line(32);
        for (uint32_t y = 0; y < 64; ++y) {
            for (size_t i = 0; i < line.size(); ++i) line[i] = (i + y / 8) % 2 ? 0xff : 0x00; // a chequer board
            ASSERT_GE(TIFFWriteScanline(tif, line.data(), y, 0), 0);
        }
        TIFFClose(tif);
        const auto [at, length] = tiff_chunk(fax, 1);
        std::string word;
        for (int i = 0; i < 8; ++i) word += std::string("\xff\x13\x77\0", 4);
        overwrite(fax, at + 10, word);
    }
    cv::Mat picture(48, 64, CV_8UC3), floats;
    cv::randu(picture, 0, 255);
    picture.convertTo(floats, CV_32F, 1.0 / 255);
    const auto cut_short = [&](const char* name) {
        const fs::path path = dir / name;
        EXPECT_TRUE(cv::imwrite(path.string(), name == std::string("cut.exr") ? floats : picture));
        fs::resize_file(path, fs::file_size(path) * 2 / 3);
        return path.string();
    };
    // Headers declaring 16384 x 16384 over a few hundred bytes, one strip (whose byte count libtiff
    // takes from the header) or one tile, and a width with one bit flipped (64 to 4194368) in a file of
    // compressed strips: each refused before its frame is allocated, however its compression may expand;
    // so are PNG, JPEG and OpenEXR headers declaring that much.
    const fs::path hugestrip = dir / "hugestrip.tif", hugetile = dir / "hugetile.tif", flipped = dir / "flipped.tif";
    write_raw_tiff(hugestrip, 16384, 16384, 4, COMPRESSION_NONE, 0, {std::string(64, 'x')});
    write_raw_tiff(hugetile, 16384, 16384, 4, COMPRESSION_LZW, 16384, {std::string(64, '\x80')});
    write_tiff(flipped, 64, 48, {.samples = 3, .extras = 0}, ramp);
    set_tiff_field(flipped, TIFFTAG_IMAGEWIDTH, 4194368);
    const auto huge_header = [&](const char* name) {
        const fs::path path = dir / name;
        const bool exr = name == std::string("huge.exr");
        EXPECT_TRUE(cv::imwrite(path.string(), exr ? floats : picture));
        std::string bytes = slurp(path);
        if (exr) { // both windows' boxes: 0, 0, 16383, 16383
            for (const std::string window : {"dataWindow", "displayWindow"}) {
                const size_t at = bytes.find(window + std::string("\0box2i\0", 7)) + window.size() + 7 + 4;
                const int32_t box[4] = {0, 0, 16383, 16383};
                bytes.replace(at, sizeof box, reinterpret_cast<const char*>(box), sizeof box);
            }
            std::ofstream(path, std::ios::binary) << bytes;
            return path.string();
        }
        const bool png = name == std::string("huge.png");
        // PNG: the width and height of IHDR and its checksum; JPEG: those of its baseline frame.
        const size_t at = png ? 16 : bytes.find("\xff\xc0") + 5;
        const std::string size = png ? std::string("\0\0\x40\0\0\0\x40\0", 8) : std::string("\x40\0\x40\0", 4);
        bytes.replace(at, size.size(), size);
        if (png) {
            uint32_t crc = 0xffffffff;
            for (size_t i = 12; i < 29; ++i) {
                crc ^= uint8_t(bytes[i]);
                for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
            }
            crc = ~crc;
            for (int i = 0; i < 4; ++i) bytes[size_t(29 + i)] = char(crc >> (24 - 8 * i));
        }
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    };
    // A pipe in place of a file would hold a read up for good.
    const std::string pipe = (dir / "pipe.png").string();
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Colour maps and inverted greys are not turned into colours right beside an alpha.
    const std::string palette = tiff("palette.tif", {.bits = 8, .samples = 2, .tag = EXTRASAMPLE_UNASSALPHA, .photometric = PHOTOMETRIC_PALETTE});
    const std::string inverted = tiff("inverted.tif", {.bits = 8, .samples = 2, .tag = EXTRASAMPLE_UNASSALPHA, .photometric = PHOTOMETRIC_MINISWHITE});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
        bool bounded = false; // run in 2 GiB of address space, and to take under 512 MB
    } cases[] = {
        {{"--time", "-0.5", "--frames", "3", out}, 2, "--time takes a whole number"},
        {{"--time", "2.25", "--frames", "2", out}, 2, "--time takes a whole number"},
        {{"--time", "nan", "--frames", "3", out}, 2, "--time takes a finite number"},
        {{"--time", "-inf", out}, 2, "--time takes a finite number"},
        {{"--time", "1e300", "--frames", "2", out}, 2, "--time takes a whole number"},
        {{"--time", "2147483647", "--frames", "2", out}, 2, "--time takes a whole number"},
        {{"--frames", "nan", out}, 2, "--frames takes a whole number"},
        {{"--frames", "2.5", out}, 2, "--frames takes a whole number"},
        {{signed16, out}, 1, "signed16.tif holds signed 16-bit integers"},
        {{signed32, out}, 1, "signed32.tif holds signed 32-bit integers"},
        {{wide, out}, 1, "the image is 16385 x 2 pixels; the OpenCL device"},
        {{"--host-memory", tall, out}, 1, "the image is 2 x 16385 pixels; the OpenCL device"},
        {{pages, out}, 1, "pages.tif holds 2 pages; a TIFF of one page is read"},
        {{extras, out}, 1, "extras.tif has 2 channels beside its colours; a TIFF with one, its alpha, is read"},
        {{cmyk, out}, 1, "cmyk.tif: a TIFF with alpha is read as grey or RGB"},
        {{cut, out}, 1, "cannot read " + cut + ": "},
        {{garbled, out}, 1, "cannot read " + garbled + ": its pixels are damaged"},
        {{palette, out}, 1, "palette.tif: a TIFF with alpha is read as grey or RGB"},
        {{inverted, out}, 1, "inverted.tif: a TIFF with alpha is read as grey or RGB"},
        {{tilebad.string(), out}, 1, "cannot read " + tilebad.string() + ": its pixels are damaged (Using code not yet in table)"},
        {{stripbad.string(), out}, 1, "cannot read " + stripbad.string() + ": its pixels are damaged (ZIPDecode: Decoding error at scanline 10"},
        {{shortstrip.string(), out}, 1, "short.tif: its pixels are damaged (strip 1 is shorter than its pixels)"},
        {{nodata.string(), out}, 1, "nodata.tif: its pixels are damaged (strip 1 holds no data)"},
        {{unknown.string(), out}, 1, "unknown.tif: its pixels are damaged (Compression scheme 17"},
        {{fax.string(), out}, 1, "fax.tif: its pixels are damaged (Fax4Decode: Bad code word"},
        {{cut_short("cut.png"), out}, 1, "cut.png: its pixels are damaged ("},
        {{cut_short("cut.jpg"), out}, 1, "cut.jpg: its pixels are damaged (JPEG error: Premature end of JPEG file"},
        {{cut_short("cut.exr"), out}, 1, "cut.exr: its pixels are damaged ("},
        {{hugestrip.string(), out}, 1, "hugestrip.tif: its pixels are damaged (strip 0 lies past the end of the file)", true},
        {{hugetile.string(), out}, 1,
         "hugetile.tif: its header declares 16384 x 16384 pixels, more than its " + std::to_string(fs::file_size(hugetile)) +
             " bytes can hold; the file is damaged",
         true},
        {{flipped.string(), out}, 1, "flipped.tif: its header declares 4194368 x 48 pixels, more than its", true},
        {{huge_header("huge.png"), out}, 1, "huge.png: its header declares 16384 x 16384 pixels, more than its", true},
        {{huge_header("huge.jpg"), out}, 1, "huge.jpg: its header declares 16384 x 16384 pixels, more than its", true},
        {{huge_header("huge.exr"), out}, 1, "huge.exr: its header declares 16384 x 16384 pixels, more than its", true},
        {{(dir / "missing.png").string(), out}, 1, "cannot read " + (dir / "missing.png").string() + ": No such file or directory"},
        {{pipe, out}, 1, "cannot read " + pipe + ": it is not a regular file"},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = {"--bundle", TEST_GAIN_BUNDLE};
        if (c.args.front() != "--host-memory") args.push_back("--host-memory");
        args.insert(args.end(), c.args.begin(), c.args.end());
        long peak = 0;
        const Result r = run(args, {}, CELLUVIA_RENDER, {.address_space = c.bounded ? rlim_t(2) << 30 : RLIM_INFINITY}, &peak);
        EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("bad allocation"), std::string::npos) << r.err;
        // Our one line, with the library's reason in it: none of its own texts.
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        if (c.bounded) {
            EXPECT_LT(peak, 512L << 20) << c.text;
        }
    }
    // On the OpenCL path the limit is the host device's.
    const Result r = run({"--bundle", TEST_GAIN_BUNDLE, wide, out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("takes images up to 16384 x"), std::string::npos) << r.err;
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind("seq", 0), std::string::npos) << entry.path();
}

// Whole times name a sequence's frames, below zero too: one file per frame.
TEST(CelluviaRender, NegativeWholeTimesNameDistinctFrames)
{
    const fs::path dir = output_dir();
    const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--time", "-1", "--frames", "3",
                          (dir / "neg.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"neg.-001.png", "neg.0000.png", "neg.0001.png"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(CelluviaRender, ListsTheOpenCLDevices)
{
    const Result r = run({"--list-devices"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CELLUVIA_DEVICE_KINDS"), std::string::npos);
    EXPECT_NE(r.out.find("* "), std::string::npos) << "PoCL's CPU device is usable with kinds 6:\n" << r.out;
}

// ---- the command as a user meets it ----

void write_exr(const fs::path& path, int width, int height, float (*value)(int x, int y, int c))
{
    cv::Mat m(height, width, CV_32FC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) m.at<cv::Vec4f>(y, x)[c] = value(x, y, c);
    ASSERT_TRUE(cv::imwrite(path.string(), m));
}

// Each file is handed over in its own state and written in its format's: a straight PNG comes back
// premultiplied in OpenEXR, a premultiplied OpenEXR straight in PNG and in TIFF (tagged so), either
// format to itself unchanged, a PNG without alpha opaque, and a TIFF as its ExtraSamples tag says.
// The gain at 1 leaves the pixels as they came.
TEST(CelluviaRender, EachFileIsReadAndWrittenInItsFormatsAlphaState)
{
    const fs::path dir = output_dir();
    constexpr int width = 8, height = 5;
    auto colour = [](int x, int y, int c) { return c == 2 ? 0.125f * float(x) : c == 1 ? 0.2f * float(y) : 0.5f; };
    auto alpha = [](int, int y) { return 0.25f * float(y); }; // 0 to 1
    cv::Mat png(height, width, CV_16UC4), exr(height, width, CV_32FC4), rgb(height, width, CV_16UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                const float v = c == 3 ? alpha(x, y) : colour(x, y, c);
                png.at<cv::Vec4w>(y, x)[c] = ushort(std::lround(v * 65535.0f));
                exr.at<cv::Vec4f>(y, x)[c] = c == 3 ? v : v * alpha(x, y);
                if (c < 3) rgb.at<cv::Vec3w>(y, x)[c] = png.at<cv::Vec4w>(y, x)[c];
            }
    ASSERT_TRUE(cv::imwrite((dir / "in.png").string(), png));
    ASSERT_TRUE(cv::imwrite((dir / "in.exr").string(), exr));
    ASSERT_TRUE(cv::imwrite((dir / "rgb.png").string(), rgb));
    auto render = [&](const char* in, const char* out) {
        const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / in).string(), (dir / out).string()});
        EXPECT_EQ(r.status, 0) << in << " to " << out << ": " << r.err;
        cv::Mat m = cv::imread((dir / out).string(), cv::IMREAD_UNCHANGED);
        EXPECT_FALSE(m.empty()) << out;
        if (m.depth() == CV_16U) m.convertTo(m, CV_32F, 1.0 / 65535.0);
        return m;
    };
    const cv::Mat png_to_exr = render("in.png", "png.exr"), exr_to_png = render("in.exr", "exr.png"),
                  exr_to_exr = render("in.exr", "exr.exr"), rgb_to_exr = render("rgb.png", "rgb.exr");
    ASSERT_EQ(png_to_exr.type(), CV_32FC4);
    ASSERT_EQ(exr_to_png.type(), CV_32FC4);
    ASSERT_EQ(rgb_to_exr.type(), CV_32FC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float a = alpha(x, y);
            for (int c = 0; c < 3; ++c) {
                const float v = colour(x, y, c);
                EXPECT_NEAR(png_to_exr.at<cv::Vec4f>(y, x)[c], v * a, 2e-5f) << x << "," << y << " channel " << c;
                EXPECT_NEAR(exr_to_png.at<cv::Vec4f>(y, x)[c], a > 0 ? v : 0.f, 2e-5f) << x << "," << y << " channel " << c;
                EXPECT_NEAR(rgb_to_exr.at<cv::Vec4f>(y, x)[c], v, 2e-5f) << x << "," << y << " channel " << c;
            }
            EXPECT_EQ(exr_to_exr.at<cv::Vec4f>(y, x), exr.at<cv::Vec4f>(y, x)) << x << "," << y;
            EXPECT_NEAR(png_to_exr.at<cv::Vec4f>(y, x)[3], a, 2e-5f);
            EXPECT_NEAR(exr_to_png.at<cv::Vec4f>(y, x)[3], a, 2e-5f);
            EXPECT_EQ(rgb_to_exr.at<cv::Vec4f>(y, x)[3], 1.f);
        }
    // A TIFF says its own state, in its ExtraSamples tag: 1 premultiplied, 2 straight; without the tag
    // (a fourth channel is then taken as an extra one) or with 0 (unspecified) it is read straight.
    // Each comes back premultiplied in OpenEXR, at any depth, grey or RGB, in strips or tiles, in one
    // plane or several; one without alpha is opaque.
    struct TiffRow {
        const char* name;
        TiffShape shape;
        bool premultiplied;
        float tolerance;
    } tiffs[] = {
        {"associated16.tif", {.bits = 16, .tag = EXTRASAMPLE_ASSOCALPHA}, true, 2e-5f},
        {"unassociated8.tif", {.bits = 8, .tag = EXTRASAMPLE_UNASSALPHA}, false, 2.5e-3f},
        {"untagged32.tif", {.bits = 32}, false, 1e-6f},
        {"unspecified16.tif", {.bits = 16, .tag = EXTRASAMPLE_UNSPECIFIED, .tiled = true, .planes = true}, false, 2e-5f},
        {"greyassociated16.tif",
         {.bits = 16, .samples = 2, .tag = EXTRASAMPLE_ASSOCALPHA, .planes = true, .photometric = PHOTOMETRIC_MINISBLACK},
         true, 2e-5f},
        {"rgb16.tif", {.bits = 16, .samples = 3, .extras = 0}, false, 2e-5f},
    };
    for (const TiffRow& row : tiffs) {
        const bool grey = row.shape.samples == 2, has_alpha = row.shape.samples % 2 == 0;
        // OpenCV keeps blue first: the stored channel k is its channel 2 - k.
        auto straight = [&](int x, int y, int c) { return colour(x, y, grey ? 0 : c); };
        auto stored_alpha = [&](int x, int y) { return has_alpha ? alpha(x, y) : 1.f; };
        write_tiff(dir / row.name, width, height, row.shape, [&](int x, int y, int k) {
            if (k == row.shape.samples - 1 && has_alpha) return alpha(x, y);
            return straight(x, y, 2 - k) * (row.premultiplied ? alpha(x, y) : 1.f);
        });
        const cv::Mat m = render(row.name, (std::string(row.name) + ".exr").c_str());
        ASSERT_EQ(m.type(), CV_32FC4) << row.name;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float a = stored_alpha(x, y);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(m.at<cv::Vec4f>(y, x)[c], straight(x, y, c) * a, row.tolerance)
                        << row.name << " " << x << "," << y << " channel " << c;
                EXPECT_NEAR(m.at<cv::Vec4f>(y, x)[3], a, row.tolerance) << row.name << " " << x << "," << y;
            }
    }
    // Through --clip too: the premultiplied TIFF comes back as it did as INPUT.
    {
        const fs::path out = dir / "clip.exr";
        const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--clip",
                              "Source=" + (dir / "associated16.tif").string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cv::norm(read_exr(out), read_exr(dir / "associated16.tif.exr"), cv::NORM_INF), 0.0);
    }
    // A TIFF is written straight and its tag says so: a premultiplied OpenEXR comes back straight.
    const cv::Mat exr_to_tif = render("in.exr", "exr.tif");
    ASSERT_EQ(exr_to_tif.type(), CV_32FC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float a = alpha(x, y);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(exr_to_tif.at<cv::Vec4f>(y, x)[c], a > 0 ? colour(x, y, c) : 0.f, 2e-5f) << x << "," << y;
            EXPECT_EQ(exr_to_tif.at<cv::Vec4f>(y, x)[3], a) << x << "," << y;
        }
    render("in.exr", "exr.tiff");
    for (const char* name : {"exr.tif", "exr.tiff"}) {
        TIFF* written = TIFFOpen((dir / name).c_str(), "r");
        ASSERT_NE(written, nullptr) << name;
        uint16_t extras = 0, format = 0, bits = 0;
        const uint16_t* kinds = nullptr;
        EXPECT_EQ(TIFFGetField(written, TIFFTAG_EXTRASAMPLES, &extras, &kinds), 1) << name;
        EXPECT_EQ(extras, 1) << name;
        if (extras == 1) {
            EXPECT_EQ(kinds[0], EXTRASAMPLE_UNASSALPHA) << name;
        }
        TIFFGetFieldDefaulted(written, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(written, TIFFTAG_BITSPERSAMPLE, &bits);
        EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP) << name;
        EXPECT_EQ(bits, 32) << name;
        TIFFClose(written);
    }

    const Result help = run({"--help"});
    EXPECT_NE(help.out.find("OpenEXR premultiplied"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("PNG straight"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("TIFF as its ExtraSamples tag says"), std::string::npos) << help.out;
}

// A JPEG of `picture` (BGR) whose EXIF block gives it the Orientation `orientation`, as cameras write.
void write_turned_jpeg(const fs::path& path, const cv::Mat& picture, uint16_t orientation)
{
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", picture, encoded, {cv::IMWRITE_JPEG_QUALITY, 100}));
    // APP1 of 34 bytes: "Exif", a little-endian TIFF header, one directory holding the one entry.
    const unsigned char exif[] = {0xff, 0xe1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                  1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    std::string bytes(encoded.begin(), encoded.end());
    bytes.insert(2, reinterpret_cast<const char*>(exif), sizeof exif); // after the start of image
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each file is shown as it says: turned by its Orientation, with alpha and without; its full-size
// picture read where a reduced copy comes before or after it; a grey's untagged alpha kept, straight;
// RGBA tiles over several tiles each way, big-endian and BigTIFF files, half, 32-bit integer and double
// samples read like any other; a flat OpenEXR however tightly packed. Each comes back premultiplied
// in OpenEXR.
TEST(CelluviaRender, EachFileIsShownTheWayItSays)
{
    const fs::path dir = output_dir();
    constexpr int width = 40, height = 37; // as stored: 3 x 3 tiles of 16, the last ones partial
    // Red grows rightwards and green downwards as stored: any turn or mirror shows.
    const auto colour = [](int x, int y, int c) {
        return c == 0 ? float(x) / (width - 1) : c == 1 ? float(y) / (height - 1) : 0.5f;
    };
    const auto alpha = [](int x, int y) { return 0.25f + 0.5f * float(x + y) / float(width + height - 2); };
    struct Row {
        const char* name;
        TiffShape shape; // a TIFF, or else a JPEG turned by shape.orientation
        float tolerance;
        bool jpeg = false;
    } rows[] = {
        {"turned3.tif", {.tag = EXTRASAMPLE_UNASSALPHA, .orientation = ORIENTATION_BOTRIGHT}, 2e-5f},
        {"turned6.tif", {.tag = EXTRASAMPLE_UNASSALPHA, .orientation = ORIENTATION_RIGHTTOP}, 2e-5f},
        {"turned8.tif", {.bits = 8, .tag = EXTRASAMPLE_UNASSALPHA, .orientation = ORIENTATION_LEFTBOT}, 4e-3f},
        {"turned3rgb.tif", {.samples = 3, .extras = 0, .orientation = ORIENTATION_BOTRIGHT}, 2e-5f},
        {"turned6rgb.tif", {.samples = 3, .extras = 0, .orientation = ORIENTATION_RIGHTTOP}, 2e-5f},
        {"turned6.jpg", {.samples = 3, .extras = 0, .orientation = ORIENTATION_RIGHTTOP}, 0.03f, true},
        {"previewfirst.tif", {.tag = EXTRASAMPLE_UNASSALPHA, .preview = 1}, 2e-5f},
        {"previewsecond.tif", {.samples = 3, .extras = 0, .preview = 2}, 2e-5f},
        {"greyalpha.tif", {.samples = 2, .photometric = PHOTOMETRIC_MINISBLACK}, 2e-5f},
        {"tiles8.tif", {.bits = 8, .tag = EXTRASAMPLE_UNASSALPHA, .tiled = true}, 4e-3f},
        {"tiles16.tif", {.tag = EXTRASAMPLE_UNASSALPHA, .tiled = true}, 2e-5f},
        {"bigendian.tif", {.tag = EXTRASAMPLE_UNASSALPHA, .mode = "wb"}, 2e-5f},
        {"bigtiff.tif", {.bits = 32, .tag = EXTRASAMPLE_UNASSALPHA, .tiled = true, .mode = "w8"}, 1e-6f},
        {"half.tif", {.samples = 3, .extras = 0, .sample_format = SAMPLEFORMAT_IEEEFP}, 5e-4f},
        {"uint32.tif", {.bits = 32, .samples = 3, .extras = 0, .sample_format = SAMPLEFORMAT_UINT}, 1e-6f},
        {"double.tif", {.bits = 64, .samples = 3, .extras = 0}, 1e-6f},
    };
    // Each row on its own: a failed assertion ends only its row.
    const auto check = [&](const Row& row) {
        const bool grey = row.shape.samples == 2, has_alpha = row.shape.samples % 2 == 0;
        const auto stored = [&](int x, int y, int k) {
            return has_alpha && k == row.shape.samples - 1 ? alpha(x, y) : colour(x, y, grey ? 0 : k);
        };
        if (row.jpeg) {
            cv::Mat picture(height, width, CV_8UC3);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) picture.at<cv::Vec3b>(y, x)[2 - c] = uchar(std::lround(stored(x, y, c) * 255));
            write_turned_jpeg(dir / row.name, picture, row.shape.orientation);
        } else {
            write_tiff(dir / row.name, width, height, row.shape, stored);
        }
        const fs::path out = dir / (std::string(row.name) + ".exr");
        const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / row.name).string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat m = read_exr(out);
        const bool quarter = row.shape.orientation >= ORIENTATION_LEFTTOP;
        ASSERT_EQ(m.cols, quarter ? height : width);
        ASSERT_EQ(m.rows, quarter ? width : height);
        for (int v = 0; v < m.rows; ++v)
            for (int u = 0; u < m.cols; ++u) {
                // Where the shown pixel (u, v) is stored.
                int x = u, y = v;
                if (row.shape.orientation == ORIENTATION_BOTRIGHT) x = width - 1 - u, y = height - 1 - v;
                if (row.shape.orientation == ORIENTATION_RIGHTTOP) x = v, y = height - 1 - u;
                if (row.shape.orientation == ORIENTATION_LEFTBOT) x = width - 1 - v, y = u;
                const float a = has_alpha ? alpha(x, y) : 1.f;
                const cv::Vec4f& got = m.at<cv::Vec4f>(v, u); // OpenCV keeps blue first
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(got[2 - c], stored(x, y, grey ? 0 : c) * a, row.tolerance) << u << "," << v << " channel " << c;
                ASSERT_NEAR(got[3], a, row.tolerance) << u << "," << v;
            }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        check(row);
    }
    // A black frame packs in OpenEXR's DWA compressions far tighter than any bound on a codec could
    // allow: it is read, not taken for a header its data cannot fill.
    const cv::Mat black(1024, 1024, CV_32FC4, cv::Scalar(0, 0, 0, 1));
    ASSERT_TRUE(cv::imwrite((dir / "black.exr").string(), black,
                            {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_HALF, cv::IMWRITE_EXR_COMPRESSION,
                             cv::IMWRITE_EXR_COMPRESSION_DWAB}));
    ASSERT_LT(fs::file_size(dir / "black.exr") * 4096, 1024u * 1024 * 4 * 2) << "not packed so tight";
    const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / "black.exr").string(),
                          (dir / "black.out.exr").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cv::norm(read_exr(dir / "black.out.exr"), black, cv::NORM_INF), 0.0);
}

// A write that fails half-way (the file-size limit reached, as on a full disk) leaves the old output
// byte for byte and nothing beside it, in every format, and says why. A write that goes through keeps
// the old file's permissions, gives a new one those of any new file, and writes through a link.
TEST(CelluviaRender, AFailedWriteLeavesTheOldOutputAndSaysWhy)
{
    const fs::path dir = output_dir();
    const auto beside = [&](const std::string& name) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            if (const std::string file = entry.path().filename().string(); file == name || file.starts_with(name + "."))
                found.push_back(file);
        return found;
    };
    for (const char* name : {"prev.exr", "prev.tif", "prev.tiff", "prev.png", "prev.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path out = dir / name;
        const std::string old = "the user's earlier render, " + std::string(name);
        std::ofstream(out, std::ios::binary) << old;
        // The sample frame takes more than 8 KiB in each format.
        const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", out.string()}, {}, CELLUVIA_RENDER,
                             {.file_size = 8192});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write " + out.string() + ": File too large"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(out), old);
        EXPECT_EQ(beside(name), std::vector<std::string>{name});
    }
    // Written whole: the old file's permissions stay; a new file's follow the umask.
    const fs::path kept = dir / "prev.png", made = dir / "new.png";
    fs::permissions(kept, fs::perms(0640));
    fs::remove(made);
    for (const fs::path& out : {kept, made}) {
        const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", out.string()}, {}, CELLUVIA_RENDER, {.umask = 027});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cv::imread(out.string()).cols, 640) << out;
    }
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0640) & ~fs::perms(027));
    // A link to the output stays one: the file it names is replaced.
    fs::remove(dir / "link.png");
    fs::create_symlink("prev.png", dir / "link.png");
    std::ofstream(kept) << "old";
    const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / "link.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(cv::imread(kept.string()).cols, 640);
}

// 8- and 16-bit outputs hold values outside 0..1 at its ends, never wrap them; NaN is 0.
TEST(CelluviaRender, EightAndSixteenBitOutputsClipWhatTheyCannotHold)
{
    const fs::path dir = output_dir();
    // Flat patches of 16 x 16, each one value, that JPEG keeps flat.
    const float values[] = {0.5f, 2.f, 32769.f, 1e10f, INFINITY, NAN, -1.f};
    constexpr int patches = int(std::size(values));
    cv::Mat in(16, 16 * patches, CV_32FC4);
    for (int x = 0; x < in.cols; ++x)
        for (int y = 0; y < in.rows; ++y) in.at<cv::Vec4f>(y, x) = cv::Vec4f::all(values[x / 16]);
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) in.at<cv::Vec4f>(y, x)[3] = 1.f;
    ASSERT_TRUE(cv::imwrite((dir / "in.exr").string(), in));
    for (const char* name : {"out.png", "out.jpg"}) {
        SCOPED_TRACE(name);
        const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / "in.exr").string(), (dir / name).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        cv::Mat out = cv::imread((dir / name).string(), cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR); // the alpha, 1, aside
        ASSERT_FALSE(out.empty());
        out.convertTo(out, CV_64F, out.depth() == CV_16U ? 1.0 / 65535 : 1.0 / 255);
        for (int i = 0; i < patches; ++i) {
            const double want = std::isnan(values[i]) ? 0.0 : std::clamp(double(values[i]), 0.0, 1.0);
            const cv::Mat patch = out(cv::Rect(16 * i + 4, 4, 8, 8));
            double least = 0, most = 0;
            cv::minMaxLoc(patch.reshape(1), &least, &most);
            EXPECT_NEAR(least, want, 0.01) << values[i];
            EXPECT_NEAR(most, want, 0.01) << values[i];
        }
    }
}

TEST(CelluviaRender, SetSaysWhenAValueWasHeldInsideItsRangeAndMessagesShowTheirLevel)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 6, 4, [](int x, int y, int c) { return c == 3 ? 1.f : 0.01f * float(x + 7 * y + c); });
    const Result r = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", "--set", "gain=20", (dir / "in.exr").string(),
                          (dir / "out.exr").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--set gain=20: gain takes 0 to 8; set to 8"), std::string::npos) << r.err;
    // The plug-in warns of gains above 4 as the value reaches it.
    EXPECT_NE(r.err.find("celluvia-render: plug-in warning: Gain above 4 clips the highlights"), std::string::npos)
        << r.err;
    const cv::Mat in = read_exr(dir / "in.exr"), out = read_exr(dir / "out.exr");
    EXPECT_NEAR(out.at<cv::Vec4f>(3, 5)[0], 8 * in.at<cv::Vec4f>(3, 5)[0], 1e-5f);
}

TEST(CelluviaRender, DescribeShowsWhatTheInstanceFillsAndStaysJsonWithTheDeviceList)
{
    const Result r = run({"--bundle", TEST_CONFORMANCE_BUNDLE, "--plugin", "com.celluvia.test.dot", "--describe",
                          "--list-devices"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    std::map<std::string, nlohmann::json> params;
    for (const auto& p : j["parameters"]) params[p["name"]] = p;
    EXPECT_EQ(params["shape"]["options"], nlohmann::json::array({"Disc", "Square"}));
    EXPECT_EQ(params["position"]["default"], nlohmann::json::array({160.0, 270.0})); // of the 640 x 360 sample
    EXPECT_EQ(params["radius"]["default"], 80.0);
    ASSERT_TRUE(j["devices"].is_array());
    ASSERT_FALSE(j["devices"].empty());
    EXPECT_TRUE(j["devices"][0].contains("usable"));
}

// A plug-in that posts an error inside a render it finishes: the frame it hands back (unchanged, or
// rendered all the same) is written and the exit status says so; an output it never wrote is not
// written at all.
TEST(CelluviaRender, AnErrorOfThePluginDuringARenderIsShownAndExitsDistinctly)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 5, 3, [](int x, int y, int c) { return c == 3 ? 1.f : 0.1f * float(x + y + c); });
    const std::vector<std::string> dot = {"--bundle", TEST_CONFORMANCE_BUNDLE, "--plugin", "com.celluvia.test.dot",
                                          "--host-memory"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = dot;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    fs::remove(dir / "pass.exr");
    fs::remove(dir / "blank.exr");
    const Result passed = run(with({"--set", "fail=pass", (dir / "in.exr").string(), (dir / "pass.exr").string()}));
    EXPECT_EQ(passed.status, 3) << passed.err;
    EXPECT_NE(passed.err.find("celluvia-render: plug-in persistent error: asked to fail"), std::string::npos) << passed.err;
    EXPECT_NE(passed.err.find("passed the frame through unchanged"), std::string::npos) << passed.err;
    const cv::Mat in = read_exr(dir / "in.exr"), out = read_exr(dir / "pass.exr");
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(cv::norm(in, out, cv::NORM_INF), 0.0);

    const Result drawn = run(with({"--set", "fail=draw", (dir / "in.exr").string(), (dir / "draw.exr").string()}));
    EXPECT_EQ(drawn.status, 3) << drawn.err;
    EXPECT_NE(drawn.err.find("the frame is kept as it came back"), std::string::npos) << drawn.err;
    EXPECT_GT(cv::norm(in, read_exr(dir / "draw.exr"), cv::NORM_INF), 0.5); // the dot

    const Result blank = run(with({"--set", "fail=blank", (dir / "in.exr").string(), (dir / "blank.exr").string()}));
    EXPECT_EQ(blank.status, 1) << blank.err;
    EXPECT_NE(blank.err.find("the plug-in reported an error; nothing was written"), std::string::npos) << blank.err;
    EXPECT_FALSE(fs::exists(dir / "blank.exr"));
}

TEST(CelluviaRender, ClipFeedsEachInputOfAPluginWithSeveralAndMissingOnesAreRefused)
{
    const fs::path dir = output_dir();
    write_exr(dir / "from.exr", 4, 3, [](int x, int y, int c) { return c == 3 ? 1.f : 0.1f * float(x + c); });
    write_exr(dir / "to.exr", 4, 3, [](int x, int y, int c) { return c == 3 ? 0.5f : 0.2f * float(y + c); });
    const std::vector<std::string> base = {"--bundle", TEST_CONFORMANCE_BUNDLE, "--plugin",
                                           "com.celluvia.test.transition", "--host-memory"};
    auto args = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const std::string from = "SourceFrom=" + (dir / "from.exr").string(), to = "SourceTo=" + (dir / "to.exr").string();
    const cv::Mat a = read_exr(dir / "from.exr"), b = read_exr(dir / "to.exr");
    for (double mix : {0.25, 1.0}) {
        SCOPED_TRACE(mix);
        const fs::path out = dir / ("mix" + std::to_string(int(mix * 100)) + ".exr");
        const Result r = run(args({"--clip", from, "--clip", to, "--set", "mix=" + std::to_string(mix), out.string()}));
        ASSERT_EQ(r.status, 0) << r.err;
        cv::Mat want;
        cv::addWeighted(a, 1 - mix, b, mix, 0, want);
        EXPECT_LT(cv::norm(read_exr(out), want, cv::NORM_INF), 1e-6);
    }
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {args({(dir / "none.exr").string()}),
         "the plug-in needs an image on its clip \"SourceFrom\"; give it with --clip SourceFrom=FILE"},
        {args({"--clip", from, (dir / "none.exr").string()}), "give it with --clip SourceTo=FILE"},
        {args({"--clip", "Matte=" + (dir / "to.exr").string(), (dir / "none.exr").string()}),
         "no input clip \"Matte\"; its input clips are SourceFrom, SourceTo"},
        {args({(dir / "from.exr").string(), (dir / "none.exr").string()}), "give their images with --clip NAME=FILE"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.text << "\n" << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "none.exr"));
}

// ---- plug-ins of other shapes ----

std::vector<std::string> conformance(const char* id, std::vector<std::string> extra)
{
    std::vector<std::string> args = {"--bundle", TEST_CONFORMANCE_BUNDLE, "--plugin", id};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(CelluviaRender, DescribeStaysJsonWhenThePluginPrintsToStandardOutput)
{
    const Result r = run(conformance("com.celluvia.test.chatty", {"--describe"}));
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(j["effect"]["id"], "com.celluvia.test.chatty");
    // What it printed is not lost: flushed at once, or left in the buffer until the process ends.
    for (const char* line : {"chatty: loaded", "chatty: described", "chatty: clips defined", "chatty: instance made",
                             "chatty: unloaded"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

// The plug-in's output depth follows a parameter: set, the render runs; left at its default, the
// host refuses the two depths clearly.
TEST(CelluviaRender, SetIsAppliedBeforeTheClipPreferencesAreAskedFor)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 5, 4, [](int x, int y, int c) { return 0.1f * float(x + 2 * y + c); });
    fs::remove(dir / "out.exr");
    const Result set = run(conformance("com.celluvia.test.depth",
                                       {"--set", "depth=float", (dir / "in.exr").string(), (dir / "out.exr").string()}));
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(cv::norm(read_exr(dir / "in.exr"), read_exr(dir / "out.exr"), cv::NORM_INF), 0.0);

    const Result unset = run(conformance("com.celluvia.test.depth", {(dir / "in.exr").string(), (dir / "none.exr").string()}));
    EXPECT_EQ(unset.status, 1) << unset.err;
    EXPECT_NE(unset.err.find("asks for two pixel depths, OfxBitDepthFloat and OfxBitDepthByte"), std::string::npos)
        << unset.err;
    EXPECT_FALSE(fs::exists(dir / "none.exr"));
}

// Plug-ins this host cannot feed as they are: each is refused before it renders, saying why, and the
// first thing it is told is what no other argument could mend.
TEST(CelluviaRender, PluginsThatNeedAnotherRenderModeOrTakeNoInputAreToldSo)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 4, 3, [](int x, int y, int c) { return 0.1f * float(x + y + c); });
    const std::string in = (dir / "in.exr").string(), out = (dir / "none.exr").string();
    const std::string opengl_only = "the plug-in renders only with OpenGL, a render mode this host does not offer (it "
                                    "renders on host memory and with OpenCL)";
    const std::string opencl_only = "the plug-in renders only with OpenCL, not on host memory; leave out --host-memory";
    const std::string no_output = "the plug-in has no output clip";
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {conformance("com.celluvia.test.glonly", {in, out}), opengl_only},
        {conformance("com.celluvia.test.glonly", {"--host-memory", in, out}), opengl_only},
        {conformance("com.celluvia.test.generator", {in, out}), "the plug-in takes no input image; give only OUTPUT"},
        // OpenGL "true" with CPU render "false": no mode this host has.
        {conformance("com.celluvia.test.opengl", {in, out}), opengl_only},
        {conformance("com.celluvia.test.opengl", {"--host-memory", out}), opengl_only},
        {conformance("com.celluvia.test.clneeded", {"--host-memory", in, out}), opencl_only},
        {conformance("com.celluvia.test.clnocpu", {"--host-memory", in, out}), opencl_only},
        {conformance("com.celluvia.test.nooutput", {in, out}), no_output},
        {conformance("com.celluvia.test.nooutput", {out}), no_output},
        {conformance("com.celluvia.test.nomode", {in, out}),
         "the plug-in declares no render mode (its CPU render is \"false\" and it declares no GPU render)"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.text << "\n" << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(count(r.err, "celluvia-render:"), 1u) << r.err;
        EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("input clips are"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(out));

    // Without INPUT the generator renders its colour over the sample frame's size.
    const Result made = run(conformance("com.celluvia.test.generator", {"--set", "colour=0.5,0.25,1,1", (dir / "made.exr").string()}));
    ASSERT_EQ(made.status, 0) << made.err;
    const cv::Mat colour = read_exr(dir / "made.exr");
    EXPECT_EQ(colour.size(), cv::Size(640, 360));
    EXPECT_EQ(colour.at<cv::Vec4f>(100, 300), cv::Vec4f(1, 0.25f, 0.5f, 1)); // BGRA
}

// A plug-in that renders only with OpenCL, by OpenCL render "needed" or by CPU render "false", renders on
// the host's queue.
TEST(CelluviaRender, PluginsThatRenderOnlyWithOpenCLRenderOnTheQueue)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 7, 5, [](int x, int y, int c) { return c == 3 ? 1.f : 0.05f * float(x + 2 * y + c); });
    for (const char* id : {"com.celluvia.test.clneeded", "com.celluvia.test.clnocpu"}) {
        SCOPED_TRACE(id);
        const fs::path out = dir / (std::string(id) + ".exr");
        const Result r = run(conformance(id, {(dir / "in.exr").string(), out.string()}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cv::norm(read_exr(dir / "in.exr"), read_exr(out), cv::NORM_INF), 0.0);
    }
}

// A plug-in that declares no OpenCL render is rendered on host memory without being asked to.
TEST(CelluviaRender, APluginWithoutOpenCLRendersOnHostMemoryUnasked)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 16, 12, [](int x, int y, int c) { return c == 3 ? 1.f : 0.05f * float(x + y + c); });
    const std::vector<std::string> dot = {"--set", "radius=3", (dir / "in.exr").string()};
    auto with = [&](std::vector<std::string> extra, const fs::path& out) {
        std::vector<std::string> args = dot;
        args.insert(args.begin(), extra.begin(), extra.end());
        args.push_back(out.string());
        return conformance("com.celluvia.test.dot", args);
    };
    const Result unasked = run(with({}, dir / "unasked.exr"));
    ASSERT_EQ(unasked.status, 0) << unasked.err;
    const Result asked = run(with({"--host-memory"}, dir / "asked.exr"));
    ASSERT_EQ(asked.status, 0) << asked.err;
    const cv::Mat a = read_exr(dir / "unasked.exr"), b = read_exr(dir / "asked.exr");
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(a, read_exr(dir / "in.exr"), cv::NORM_INF), 0.5); // the dot is there
}

// Our plug-in on host memory without a device of the kinds it may take: its one message gives the
// hint the host's own OpenCL path gives, and both say that the setting is ignored.
TEST(CelluviaRender, NoUsableDeviceGivesTheDeviceKindsHintOnceOnEitherPath)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 16, 12, [](int x, int y, int c) { return c == 3 ? 1.f : 0.05f * float(x + y + c); });
    // Kinds no device of a test machine has (custom devices).
    const std::vector<std::pair<std::string, std::string>> env = {{"CELLUVIA_DEVICE_KINDS", "16"},
                                                                   {"CELLUVIA_USER_LOCAL", TEST_USER_DIR}};
    const std::string hint = "set CELLUVIA_DEVICE_KINDS, e.g. 6 for GPU and CPU";
    const Result memory = run({"--bundle", CELLUVIA_PLUGIN_BUNDLE, "--host-memory", (dir / "in.exr").string(),
                               (dir / "memory.exr").string()},
                              env);
    EXPECT_EQ(memory.status, 3) << memory.err;
    EXPECT_EQ(count(memory.err, "GPU processing mode should be enabled with OpenCL"), 1u) << memory.err;
    EXPECT_EQ(count(memory.err, hint), 1u) << memory.err;
    const std::string ignored = "CELLUVIA_DEVICE_KINDS=16 is not a sum of the kinds 2 GPU, 4 CPU and 8 other and is "
                                "ignored";
    EXPECT_EQ(count(memory.err, ignored), 1u) << memory.err;

    const Result opencl = run({"--bundle", CELLUVIA_PLUGIN_BUNDLE, (dir / "in.exr").string(), (dir / "opencl.exr").string()}, env);
    EXPECT_EQ(opencl.status, 1) << opencl.err;
    EXPECT_EQ(count(opencl.err, hint), 1u) << opencl.err;
    EXPECT_EQ(count(opencl.err, ignored), 1u) << opencl.err;
}

// CELLUVIA_DEVICE_KINDS means the plug-in's kinds (2 GPU, 4 CPU, 8 other) to the plug-in on host
// memory, to the host's own queue and to the device list alike: a decimal sum, white space around it
// as env files leave it; a setting that is no such sum leaves GPU only to all three. PoCL's device
// is a CPU. A row with a platform without devices beside PoCL's, and one without any OpenCL
// platform, where no kind left out could help and neither path advises setting the kinds.
TEST(CelluviaRender, DeviceKindsMeanTheSameToBothRenderPathsAndTheDeviceList)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 16, 12, [](int x, int y, int c) { return c == 3 ? 1.f : 0.05f * float(x + y + c); });
    const std::string beside =
        celluvia::test::opencl_vendor_folder(dir / "vendors", {.machine = true, .stub = true});
    const std::string none = celluvia::test::opencl_vendor_folder(dir / "no-vendors", {});
    const struct {
        std::string kinds;
        std::string vendors;
        bool usable;
        std::string listed; // the kinds the device list names
        bool ignored = false;
        bool advised = true; // the no-device texts advise setting the kinds
    } cases[] = {
        {"2", "", false, "GPU"},
        {"4", "", true, "CPU"},
        {"6", "", true, "GPU|CPU"},
        {"6 ", "", true, "GPU|CPU"},
        {"6\r", "", true, "GPU|CPU"},
        {" 6\n", "", true, "GPU|CPU"},
        {"010", "", false, "GPU|other"},
        {"0", "", false, "GPU", true},
        {"six", "", false, "GPU", true},
        {"16", "", false, "GPU", true},
        {"0x4", "", false, "GPU", true},
        {"6", beside, true, "GPU|CPU"},
        {"14", none, false, "GPU|CPU|other", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("CELLUVIA_DEVICE_KINDS=\"" + c.kinds + "\"" +
                     (c.vendors == beside ? " beside a platform without devices"
                      : c.vendors == none ? " without platforms"
                                          : ""));
        std::vector<std::pair<std::string, std::string>> env = {{"CELLUVIA_DEVICE_KINDS", c.kinds},
                                                                {"CELLUVIA_USER_LOCAL", TEST_USER_DIR}};
        if (!c.vendors.empty())
            env.insert(env.end(), {{"OCL_ICD_VENDORS", c.vendors}, {"CELLUVIA_STUB_ICD_FAULT", ""}});

        const Result listed = run({"--list-devices"}, env);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("usable with the device kinds " + c.listed + ";"), std::string::npos) << listed.out;
        if (c.vendors != none) {
            EXPECT_NE(listed.out.find(" | CPU\n"), std::string::npos) << listed.out; // PoCL's device, by its kind
        }
        EXPECT_EQ(listed.out.find("\n* ") != std::string::npos || listed.out.rfind("* ", 0) == 0, c.usable) << listed.out;
        EXPECT_EQ(listed.out.find("CELLUVIA_DEVICE_KINDS=" + c.kinds + " is not a sum of those kinds and is ignored")
                      != std::string::npos,
                  c.ignored)
            << listed.out;

        // Without grain, whose seed differs from render to render, both paths give the same frame.
        const Result queue = run({"--bundle", CELLUVIA_PLUGIN_BUNDLE, "--set", "grainEnabled=0", (dir / "in.exr").string(),
                                  (dir / "queue.exr").string()},
                                 env);
        const Result memory = run({"--bundle", CELLUVIA_PLUGIN_BUNDLE, "--set", "grainEnabled=0", "--host-memory",
                                   (dir / "in.exr").string(), (dir / "memory.exr").string()},
                                  env);
        if (c.usable) {
            EXPECT_EQ(queue.status, 0) << queue.err;
            EXPECT_EQ(memory.status, 0) << memory.err;
            EXPECT_EQ(cv::norm(read_exr(dir / "queue.exr"), read_exr(dir / "memory.exr"), cv::NORM_INF), 0.0);
        } else {
            EXPECT_EQ(queue.status, 1) << queue.err;
            EXPECT_NE(queue.err.find("no OpenCL device of the kinds " + c.listed), std::string::npos) << queue.err;
            EXPECT_EQ(memory.status, 3) << memory.err;
            EXPECT_NE(memory.err.find("no OpenCL device of the allowed kinds was found"), std::string::npos) << memory.err;
            for (const Result* path : {&queue, &memory}) {
                EXPECT_EQ(path->err.find("(set CELLUVIA_DEVICE_KINDS, e.g. 6 for GPU and CPU)") != std::string::npos,
                          c.advised)
                    << path->err;
                EXPECT_EQ(path->err.find("is not a sum of the kinds 2 GPU, 4 CPU and 8 other and is ignored")
                              != std::string::npos,
                          c.ignored)
                    << path->err;
            }
        }
    }
}

// celluvia-render beside PoCL and a second OpenCL driver that fails in one way (the stub driver,
// whose GPU the loader sorts first), grain off, GPU and CPU allowed. Three frames on host memory
// equal PoCL's alone, and a device left out of the renders is a warning, not a failed frame. On the
// host's queue the frames equal PoCL's, or the plug-in's error names the device or its platform. The
// device list marks no device usable whose context cannot be made, and shows a name it cannot read
// as unavailable.
TEST(CelluviaRender, AFaultyDriverBesidePoCLCostsOnlyItsOwnDevice)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 16, 12, [](int x, int y, int c) { return c == 3 ? 1.f : 0.05f * float(x + y + c); });
    const std::string alone = celluvia::test::opencl_vendor_folder(dir / "alone", {.machine = true});
    const std::string beside = celluvia::test::opencl_vendor_folder(dir / "beside", {.machine = true, .stub = true});
    auto render = [&](const std::string& vendors, const char* fault, const std::string& name, bool host_memory) {
        std::vector<std::string> args = {"--bundle", CELLUVIA_PLUGIN_BUNDLE, "--set", "grainEnabled=0",
                                         "--frames", "3"};
        if (host_memory) args.push_back("--host-memory");
        args.insert(args.end(), {(dir / "in.exr").string(), (dir / (name + ".exr")).string()});
        return run(args, {{"OCL_ICD_VENDORS", vendors}, {"CELLUVIA_STUB_ICD_FAULT", fault},
                          {"CELLUVIA_DEVICE_KINDS", "6"}, {"CELLUVIA_USER_LOCAL", TEST_USER_DIR}});
    };
    auto same_frames = [&](const std::string& a, const std::string& b) {
        bool same = true;
        for (const char* frame : {".0000.exr", ".0001.exr", ".0002.exr"})
            same = same && cv::norm(read_exr(dir / (a + frame)), read_exr(dir / (b + frame)), cv::NORM_INF) == 0.0;
        return same;
    };
    for (bool host_memory : {true, false}) {
        const Result r = render(alone, "", host_memory ? "alone-memory" : "alone-queue", host_memory);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const struct {
        const char* fault;
        std::string listed; // the stub's line in the device list; empty when it lists no device
        bool queue_renders; // the host's queue is PoCL's
    } drivers[] = {
        {"context", "  Stub platform | Stub GPU | GPU | its context cannot be made (error -2)\n", true},
        {"build", "* Stub platform | Stub GPU | GPU\n", false},
        {"device-info", "* Stub platform | (name unavailable) | GPU\n", false},
        {"platform-info", "* (name unavailable) | Stub GPU | GPU\n", false},
        {"device-list", "", true},
        {"count", "", true},
        {"empty", "", true},
    };
    for (const auto& driver : drivers) {
        SCOPED_TRACE(driver.fault);
        const Result listed = run({"--list-devices"}, {{"OCL_ICD_VENDORS", beside},
                                                       {"CELLUVIA_STUB_ICD_FAULT", driver.fault},
                                                       {"CELLUVIA_DEVICE_KINDS", "6"}});
        EXPECT_EQ(listed.status, 0) << listed.err;
        if (driver.listed.empty()) {
            EXPECT_EQ(listed.out.find("Stub"), std::string::npos) << listed.out;
        } else {
            EXPECT_TRUE(listed.out.starts_with(driver.listed)) << listed.out;
        }

        const Result memory = render(beside, driver.fault, std::string(driver.fault) + "-memory", true);
        EXPECT_EQ(memory.status, 0) << memory.err;
        EXPECT_TRUE(same_frames("alone-memory", std::string(driver.fault) + "-memory"));
        const Result queue = render(beside, driver.fault, std::string(driver.fault) + "-queue", false);
        if (driver.queue_renders) {
            EXPECT_EQ(queue.status, 0) << queue.err;
            EXPECT_TRUE(same_frames("alone-queue", std::string(driver.fault) + "-queue"));
        } else {
            EXPECT_EQ(queue.status, 3) << queue.err;
            EXPECT_TRUE(queue.err.find("(device \"Stub GPU\", platform ") != std::string::npos
                        || queue.err.find("platform \"Stub platform\")") != std::string::npos)
                << queue.err;
        }
    }
}

// PoCL answering as a device without image support (OpenCL 3.0 makes images optional), through a
// test layer below the driver loader: the plug-in keeps its textures in buffers there, and on both
// paths renders the frames that the image path renders, film look on, grain off. Asked for images
// there, every frame fails and names the device; none comes back as a success.
TEST(CelluviaRender, ADeviceWithoutImageSupportRendersAsTheImagePathAndRefusesImages)
{
    const fs::path dir = output_dir();
    write_exr(dir / "in.exr", 16, 12, [](int x, int y, int c) { return c == 3 ? 1.f : 0.05f * float(x + y + c); });
    const std::string machine = celluvia::test::opencl_vendor_folder(dir / "machine", {.machine = true});
    const std::vector<std::string> frames = {".0000.exr", ".0001.exr", ".0002.exr"};
    auto render = [&](const std::string& name, bool host_memory, const std::string& layers, const char* storage) {
        std::vector<std::string> args = {"--bundle", CELLUVIA_PLUGIN_BUNDLE, "--set", "grainEnabled=0",
                                         "--frames", "3"};
        if (host_memory) args.push_back("--host-memory");
        args.insert(args.end(), {(dir / "in.exr").string(), (dir / (name + ".exr")).string()});
        return run(args, {{"OCL_ICD_VENDORS", machine}, {"OPENCL_LAYERS", layers},
                          {"CELLUVIA_TEXTURE_STORAGE", storage}, {"CELLUVIA_DEVICE_KINDS", "6"},
                          {"CELLUVIA_USER_LOCAL", TEST_USER_DIR}});
    };
    const cv::Mat input = read_exr(dir / "in.exr");
    const std::string refusal = "CELLUVIA_TEXTURE_STORAGE=image is refused: the OpenCL device has no image support";
    for (bool host_memory : {true, false}) {
        SCOPED_TRACE(host_memory ? "host memory" : "host queue");
        const std::string path = host_memory ? "-memory" : "-queue";
        const Result images = render("images" + path, host_memory, "", "image");
        ASSERT_EQ(images.status, 0) << images.err;
        const Result none = render("no-images" + path, host_memory, CELLUVIA_NO_IMAGE_LAYER, "");
        ASSERT_EQ(none.status, 0) << none.err;
        for (const auto& frame : frames) {
            const cv::Mat a = read_exr(dir / ("images" + path + frame)), b = read_exr(dir / ("no-images" + path + frame));
            ASSERT_EQ(a.size(), b.size());
            EXPECT_LE(cv::norm(a, b, cv::NORM_INF), 1e-5) << frame;
            EXPECT_GT(cv::norm(input, b, cv::NORM_INF), 0.01) << frame << " came back unchanged";
        }

        const Result refused = render("refused" + path, host_memory, CELLUVIA_NO_IMAGE_LAYER, "image");
        EXPECT_NE(refused.err.find(refusal), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("platform \"Portable Computing Language\""), std::string::npos)
            << "the device is not named: " << refused.err;
        if (host_memory) {
            // Each frame's failure is told; the sequence goes on.
            EXPECT_EQ(refused.status, 3) << refused.err;
            for (const char* told : {"frame 1: the plug-in reported an error", "frame 2: the plug-in reported an error",
                                     "frame 3: the plug-in reported an error"})
                EXPECT_NE(refused.err.find(told), std::string::npos) << refused.err;
        } else {
            // The host's render action fails at the first frame.
            EXPECT_EQ(refused.status, 1) << refused.err;
        }
    }
}

// The shipped plug-in's first render into a fresh folder makes the user container for the account
// alone, whatever the umask lets through, and leaves the folder above it as it was. A container
// without profiles gets no catalogue, also from a render that cannot start for want of a device.
TEST(CelluviaRender, AFirstRenderMakesTheUserContainerForTheAccountAloneAndNoCatalogue)
{
    const struct {
        const char* what;
        const char* kinds;
        int status;
    } cases[] = {
        {"a render", "6", 0},
        {"a render without a device", "16", 1}, // kinds no device of a test machine has
    };
    const mode_t umask_before = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = output_dir() / c.kinds;
        fs::remove_all(dir);
        fs::create_directories(dir / "kept");
        fs::permissions(dir / "kept", static_cast<fs::perms>(0755));
        const fs::path local = dir / "kept" / "local";
        const Result r = run({"--bundle", CELLUVIA_PLUGIN_BUNDLE, (dir / "out.exr").string()},
                             {{"CELLUVIA_DEVICE_KINDS", c.kinds},
                              {"CELLUVIA_USER_LOCAL", local.string()},
                              {"CELLUVIA_LOGFILE", (dir / "log.txt").string()}});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(fs::status(dir / "kept").permissions(), static_cast<fs::perms>(0755));
        const fs::path container = local / "celluvia" / "com.celluvia.film_tavo.v5";
        for (const fs::path& made : {local, local / "celluvia", container})
            EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
        std::vector<std::string> inside;
        for (const auto& entry : fs::recursive_directory_iterator(container)) inside.push_back(entry.path().string());
        EXPECT_TRUE(inside.empty()) << inside.front();
        EXPECT_EQ(slurp(dir / "log.txt").find("ProfileStorage"), std::string::npos) << slurp(dir / "log.txt");
    }
    ::umask(umask_before);
}

// The device compiler's output is no user's business: a first render, which builds the program into
// an empty cache, says nothing on standard error. PoCL compiles for the CPU it runs on unless
// POCL_KERNELLIB_NAME names another of its targets (elsewhere the name is ignored), so the render
// runs for this CPU and for targets without AVX-512 (AVX2, and SSE2 of every x86-64), where the
// grain's sixteen-lane vectors are wider than the registers.
// One case a CPU target, so that the three fresh builds of the whole program run at once.
void first_render_into_a_fresh_program_cache_says_nothing(const std::string& target)
{
    const fs::path dir = output_dir();
    const std::string name = target.empty() ? "native" : target;
    const fs::path cache = dir / ("pocl-cache-" + name);
    fs::remove_all(cache);
    fs::create_directories(cache);
    if (target.empty())
        unsetenv("POCL_KERNELLIB_NAME");
    else
        setenv("POCL_KERNELLIB_NAME", target.c_str(), 1);
    const Result r = run({"--bundle", CELLUVIA_PLUGIN_BUNDLE, "--set", "grainEnabled=1", (dir / (name + ".exr")).string()},
                         {{"POCL_CACHE_DIR", cache.string()},
                          {"CELLUVIA_DEVICE_KINDS", "6"},
                          {"CELLUVIA_USER_LOCAL", (dir / "user").string()},
                          {"CELLUVIA_LOGFILE", (dir / "log.txt").string()}});
    unsetenv("POCL_KERNELLIB_NAME");
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
}

TEST(CelluviaRender, AFirstRenderIntoAFreshProgramCacheSaysNothingOnTheNativeCpuTarget)
{
    first_render_into_a_fresh_program_cache_says_nothing("");
}

#if defined(__x86_64__)
TEST(CelluviaRender, AFirstRenderIntoAFreshProgramCacheSaysNothingOnTheAvx2CpuTarget)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "this CPU has no AVX2";
    first_render_into_a_fresh_program_cache_says_nothing("avx2");
}

TEST(CelluviaRender, AFirstRenderIntoAFreshProgramCacheSaysNothingOnTheSse2CpuTarget)
{
    first_render_into_a_fresh_program_cache_says_nothing("sse2");
}
#endif

// Through the shipped plug-in, a frame whose render window is one of the plug-in's reserved preview
// sizes comes back as it went in, not as the zeros of an output nobody wrote.
TEST(CelluviaRender, APreviewSizedFrameOfTheShippedPluginComesBackUnchanged)
{
    // Either preview size comes back as it went in, and celluvia-render says why; a frame a row taller
    // renders, and nothing is said. Another plug-in that hands a frame of that size back unchanged (the
    // gain at 1) is not said to be Celluvia Tavo.
    const struct {
        int width, height;
        bool preview;
    } cases[] = {{200, 180, true}, {550, 500, true}, {200, 181, false}};
    const std::string told = "frame came back unchanged: Celluvia Tavo hands frames of exactly 200 x 180 or "
                             "550 x 500 pixels back untouched";
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size);
        const fs::path dir = output_dir() / (std::to_string(c.width) + "x" + std::to_string(c.height));
        fs::create_directories(dir);
        write_exr(dir / "grey.exr", c.width, c.height, [](int, int, int ch) { return ch == 3 ? 1.f : 0.5f; });
        const Result r = run({"--bundle", CELLUVIA_PLUGIN_BUNDLE, (dir / "grey.exr").string(), (dir / "out.exr").string()},
                             {{"CELLUVIA_DEVICE_KINDS", "6"},
                              {"CELLUVIA_USER_LOCAL", (dir / "user").string()},
                              {"CELLUVIA_LOGFILE", (dir / "log.txt").string()}});
        ASSERT_EQ(r.status, 0) << r.err;
        const cv::Mat out = read_exr(dir / "out.exr");
        ASSERT_EQ(out.cols, c.width);
        ASSERT_EQ(out.rows, c.height);
        const cv::Mat grey(c.height, c.width, CV_32FC4, cv::Scalar(0.5f, 0.5f, 0.5f, 1.f));
        EXPECT_EQ(cv::norm(out, grey, cv::NORM_INF) == 0, c.preview);
        if (c.preview)
            EXPECT_NE(r.err.find("celluvia-render: the " + size + " " + told), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find(told), std::string::npos) << r.err;
        if (!c.preview) continue;
        const Result gain = run({"--bundle", TEST_GAIN_BUNDLE, "--host-memory", (dir / "grey.exr").string(),
                                 (dir / "gain.exr").string()});
        ASSERT_EQ(gain.status, 0) << gain.err;
        EXPECT_EQ(gain.err.find(told), std::string::npos) << gain.err;
    }
}

} // namespace

// Installed, celluvia-render may outlive the build tree that named its bundle: without --bundle it
// then looks for that bundle where OpenFX hosts look, and says where it looked when none is there.
TEST(CelluviaRender, WithoutBundleTheBundleIsLookedForWhereHostsLook)
{
    const fs::path dir = output_dir();
    const fs::path empty = dir / "empty", hollow = dir / "hollow", staged = dir / "staged";
    fs::create_directories(empty);
    fs::create_directories(staged);
    const fs::path bundle = staged / fs::path(CELLUVIA_PLUGIN_BUNDLE).filename();
    if (!fs::exists(fs::symlink_status(bundle))) fs::create_directory_symlink(CELLUVIA_PLUGIN_BUNDLE, bundle);
    // A folder of the bundle's name without its binary, as a failed install leaves it, is passed over.
    fs::create_directories(hollow / bundle.filename() / "Contents" / "Linux-x86-64");
    ASSERT_FALSE(fs::exists(CELLUVIA_RENDER_MOVED_ROOT));

    const Result found = run({"--describe"},
                             {{"OFX_PLUGIN_PATH", empty.string() + "::" + hollow.string() + ":" + staged.string()}},
                             CELLUVIA_RENDER_MOVED);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(nlohmann::json::parse(found.out)["effect"]["id"], "com.celluvia.film_tavo.v5");

    const std::string system_bundle = "/usr/OFX/Plugins/" + bundle.filename().string();
    if (fs::exists(system_bundle)) GTEST_SKIP() << "a bundle is installed at " << system_bundle;
    const Result none = run({"--describe"}, {{"OFX_PLUGIN_PATH", empty.string()}}, CELLUVIA_RENDER_MOVED);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no bundle " + bundle.filename().string() + " in the folders searched: " +
                            std::string(CELLUVIA_RENDER_MOVED_ROOT) + ", " + empty.string() + ", /usr/OFX/Plugins;"),
              std::string::npos)
        << none.err;
}
