/*
 * Tests how film and camera profiles load through their caches, how the kernels built on them
 * process a row of pixels, and what the loading writes to the shared log. Each case gets its own
 * temporary folder with a cache subfolder, and writes profile packets into it with the fixture's
 * payload key. The log file's size is noted at the start, so new_log_lines reads only the lines
 * written since. The kernel tests read each profile's tables back from the device and compare the
 * output with lut_lookup over those tables. That makes the expected values depend only on the
 * reference read and the blending formulas written out in the test.
 */
#include "chain_gpu_fixture.hpp"
#include "lut_reference.hpp"

#include "processor/film_filter.hpp"
#include "processor/film_profile_kernels.hpp"
#include "processor/input_kernels.hpp"

#include "celluvia/gpu/kernels/Enums.h"
#include "celluvia/gpu/texture_input.hpp"
#include "celluvia/log.hpp"
#include "celluvia/xmp/mlut_file.hpp"
#include "celluvia/xmp/profile_cache.hpp"
#include "celluvia/xmp/profile_settings.hpp"
#include "opencv_temp_folder.hpp"
#include "profile_fixture.hpp"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace celluvia::test {
namespace {

namespace fs = std::filesystem;

// The three profile tables differ in gain and lift, so the under, normal and over tables give
// different results. Blue is squared so that no table is linear in b, and each channel is capped
// at 1; for example, gain 1.3 and lift 0.1 at r = 1 gives min(1, 1.4) = 1.
std::vector<uint8_t> lut_image(float gain, float lift)
{
    return fixture::square_lut_png(4, [=](float r, float g, float b) {
        return std::array<float, 3>{std::min(1.0f, r * gain + lift), std::min(1.0f, g * gain * 0.9f + lift),
                                    std::min(1.0f, b * b * gain + lift)};
    });
}

class ProfileKernels : public GpuTest {
protected:
    // When the base class skips the case, no folder is made and dir stays empty, which TearDown
    // relies on.
    void SetUp() override
    {
        GpuTest::SetUp();
        if (IsSkipped())
            return;
        // The folder carries the case's name so that parallel cases do not clash, and so that
        // new_log_lines can tell this case's lines from those of other cases by the
        // "profile_kernels_" prefix.
        dir = fs::path(testing::TempDir())
            / ("profile_kernels_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Removes anything a former run of the same case left behind before the cache folder is
        // made anew.
        fs::remove_all(dir);
        fs::create_directories(dir / "cache");
        cache_dir = (dir / "cache").string();
        // The log may not exist yet, in which case reading starts from the beginning.
        log_start = fs::exists(log_file_path()) ? fs::file_size(log_file_path()) : 0;
    }
    void TearDown() override
    {
        // An empty dir means SetUp returned early, so there is nothing to remove.
        if (!dir.empty())
            fs::remove_all(dir);
    }

    std::string write(const std::string& name, const std::string& text)
    {
        const auto path = (dir / name).string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned; binary mode keeps the packet's bytes unchanged.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string write_mlut(const std::string& name, const std::string& id, const std::vector<std::vector<uint8_t>>& luts)
    {
        // The id serves as both nsid and nscaption, and it is the name that the cache's load line
        // shows (for example "film-three").
        return write(name, fixture::mlut_packet({{"nsid", id}, {"nscaption", id}}, luts, key));
    }

    // Log lines written since the test started, without their time stamps. (A decoder's message
    // may end in a line break, which leaves an empty line behind.) The other cases of this program
    // share the log file and may run at the same time: lines naming their folders are skipped, and
    // lines naming no folder are kept only when asked for.
    std::vector<std::string> new_log_lines(bool keep_unnamed = false) const
    {
        std::ifstream in(log_file_path());
        // Skips every line written before SetUp.
        in.seekg(static_cast<std::streamoff>(log_start));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            const bool named = line.find("profile_kernels_") != std::string::npos;
            // Skips empty lines, lines that name another case's folder, and lines that name no
            // folder unless keep_unnamed is set.
            if (line.empty() || (named && line.find(dir.string()) == std::string::npos) || (!named && !keep_unnamed))
                continue;
            // The text before the first "] " is the time stamp; a line without that separator is
            // kept whole.
            const auto end = line.find("] ");
            lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return lines;
    }

    // Compression is off, so that without further settings the film kernel's result is the plain
    // table blend.
    State with_film(const std::string& path, const std::string& id) const
    {
        State state;
        state.film.profile.set_profile(id, path);
        state.film.profile.set_cache_dir(cache_dir);
        state.film.profile.is_exist = true;
        state.film.compression_enabled = false;
        return state;
    }

    fs::path dir;
    std::string cache_dir;
    uintmax_t log_start = 0;
    // The same key builds the packets and is passed to every cache and reader, so the packets can
    // be read back.
    const std::vector<uint8_t>& key = profile_payload_key_setting();
    // Under, normal and over, in the order the film kernel uses them: slot 0 for a negative
    // push/pull index, slot 2 for a positive one.
    const std::vector<std::vector<uint8_t>> three = {lut_image(0.6f, 0.0f), lut_image(1.0f, 0.05f),
                                                     lut_image(1.3f, 0.1f)};
    // Includes values beyond [0, 1], which exercise clamping to the table's edge, and an alpha
    // that differs per pixel, so that passing alpha through is checked.
    const std::vector<std::array<float, 4>> colours = {{0.18f, 0.18f, 0.18f, 0.5f}, {0.9f, 0.2f, 0.4f, 1.0f},
                                                       {0.0f, 0.0f, 0.0f, 0.25f}, {1.2f, -0.1f, 0.6f, 0.75f},
                                                       {0.33f, 0.71f, 0.05f, 0.0f}};
};

TEST_F(ProfileKernels, SameKeySameProfileEvenAfterItsFilesAreGone)
{
    const auto path = write_mlut("film.mlut", "film-a", three);
    const StreamSpace space = State().input.space;
    FilmProfileCache cache;
    // The first request reads the packet and writes side files into cache_dir; later hits return
    // the same pointer.
    const auto first = cache.get(queue, path, cache_dir, key, space, CLVA_None);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.get(queue, path, cache_dir, key, space, CLVA_None), first);

    StreamSpace other = space;
    // Only the stream id changes, and that alone makes a new cache entry.
    other.id = "rec_2020_g22";
    const auto by_stream = cache.get(queue, path, cache_dir, key, other, CLVA_None);
    ASSERT_NE(by_stream, nullptr);
    EXPECT_NE(by_stream, first);
    // Another queue of the same context shares the profile, made on a queue of neither.
    EXPECT_EQ(cache.get(second_queue(), path, cache_dir, key, space, CLVA_None), first);
    // The profile is bound to a queue of its own, so it is tied to neither of the queues that
    // asked for it.
    EXPECT_NE(first->get_command_queue(), queue);
    EXPECT_NE(first->get_command_queue(), second_queue());

    fs::remove(path);
    fs::remove_all(cache_dir);
    // After both the packet and its side files are deleted, hits still return the stored profile,
    // so a hit never reads the disk.
    EXPECT_EQ(cache.get(queue, path, cache_dir, key, space, CLVA_None), first);
    EXPECT_EQ(cache.get(second_queue(), path, cache_dir, key, space, CLVA_None), first);
    // An empty path finds no entry even though the other key parts match.
    EXPECT_EQ(cache.get(queue, "", cache_dir, key, space, CLVA_None), nullptr);
}

// A hit hands out the stored profile without reading the file again; stream and variant each make
// a key of their own, while another queue of the same context shares the profile.
TEST_F(ProfileKernels, CameraProfileSameKeySameProfileEvenAfterItsFileIsGone)
{
    const auto path = write("camera.clut", fixture::clut_packet({{"nsid", "cam-a"}}, three[1], key));
    const StreamSpace space = State().input.space;
    CameraProfileCache cache;
    // The last argument is the variant; it is part of the key, so variant 3 below misses.
    const auto first = cache.get(queue, path, cache_dir, key, space, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->get_lut(), nullptr);
    EXPECT_EQ(cache.get(queue, path, cache_dir, key, space, 2), first);

    StreamSpace other = space;
    other.id = "rec_2020_g22";
    const auto by_stream = cache.get(queue, path, cache_dir, key, other, 2);
    ASSERT_NE(by_stream, nullptr);
    EXPECT_NE(by_stream, first);
    EXPECT_EQ(cache.get(second_queue(), path, cache_dir, key, space, 2), first);

    fs::remove(path);
    fs::remove_all(cache_dir);
    EXPECT_EQ(cache.get(queue, path, cache_dir, key, space, 2), first);
    // Each stream keeps its own entry after the files are gone.
    EXPECT_EQ(cache.get(queue, path, cache_dir, key, other, 2), by_stream);
    EXPECT_EQ(cache.get(second_queue(), path, cache_dir, key, space, 2), first);
    // A key not asked for before reads the file, which is gone now.
    EXPECT_EQ(cache.get(queue, path, cache_dir, key, space, 3), nullptr);
    EXPECT_EQ(cache.get(queue, "", cache_dir, key, space, 2), nullptr);
}

TEST_F(ProfileKernels, ThreeImagesFillThreeSlotsAndTheLoadLineIsExact)
{
    const auto path = write_mlut("three.mlut", "film-three", three);
    FilmProfileCache cache;
    const auto profile = cache.get(queue, path, cache_dir, key, State().input.space, CLVA_None);
    ASSERT_NE(profile, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(profile->get_lut(i), nullptr) << i;
        EXPECT_EQ(profile->get_lut(i)->get_lut_type(), CLut::lut_3d);
        // Each table is 16 per axis, the size that lut_lookup is given in the kernel tests.
        EXPECT_EQ(profile->get_lut(i)->get_texture()->get_depth(), 16u);
    }
    // Indices past the third slot, and negative ones, return null rather than reading out of
    // range.
    EXPECT_EQ(profile->get_lut(3), nullptr);
    EXPECT_EQ(profile->get_lut(4), nullptr);
    EXPECT_EQ(profile->get_lut(-1), nullptr);
    const std::vector<std::string> expected = {
        "INFO:  **********  Film Profile Cache load: film-three: " + path + " from cache dir: " + cache_dir};
    // A successful load writes exactly one line, naming the id, the packet and the cache folder.
    EXPECT_EQ(new_log_lines(), expected);
}

TEST_F(ProfileKernels, SideFilesWithFiveImagesFillFourSlots)
{
    const auto path = write_mlut("five.mlut", "film-five", three);
    // Reading the packet once writes the side files that the cache folder holds: one table file
    // per image plus a metadata file.
    ASSERT_TRUE(read_mlut_file(path, key, cache_dir, false)); // writes the side files
    const MlutFile names(path, cache_dir);
    for (int i : {3, 4})
        fs::copy_file(names.clut_cache_path(i - 2), names.clut_cache_path(i));
    std::stringstream meta;
    meta << std::ifstream(names.meta_cache_path()).rdbuf();
    std::string text = meta.str();
    const auto at = text.find("\"lut_count\":3");
    ASSERT_NE(at, std::string::npos) << text;
    // 13 is the length of "\"lut_count\":3", so only the count's text is replaced.
    text.replace(at, 13, "\"lut_count\":5");
    // The metadata names the digests of the two copies too: [d0,d1,d2] becomes [d0,d1,d2,d1,d2].
    const auto list = text.find("\"lut_digests\":[");
    ASSERT_NE(list, std::string::npos) << text;
    const auto first = text.find(',', list);
    const auto end = text.find(']', list);
    ASSERT_LT(first, end) << text;
    // The text from the first comma up to the closing bracket is ",d1,d2", and inserting it before
    // the bracket appends the two copies' digests.
    text.insert(end, text.substr(first, end - first));
    // Rewrites the metadata in place, so the next load trusts the side files and does not decode
    // the packet again.
    std::ofstream(names.meta_cache_path(), std::ios::trunc) << text;

    FilmProfileCache cache;
    const auto profile = cache.get(queue, path, cache_dir, key, State().input.space, CLVA_None);
    ASSERT_NE(profile, nullptr);
    // Five images on disk give four slots, and each of them is filled.
    EXPECT_EQ(profile->lut_count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(profile->get_lut(i), nullptr) << i;
}

TEST_F(ProfileKernels, UnreadableProfilesLogTheirErrorOncePerRequest)
{
    const StreamSpace space = State().input.space;
    const std::string missing = (dir / "missing.mlut").string();
    // The reader's own message for the missing file is the text that the cache is expected to log.
    const auto missing_error = read_mlut_file(missing, key, cache_dir, false).error().message();
    // A packet whose images are bytes that no decoder accepts.
    const auto not_image = write_mlut("garbage.mlut", "garbage", {{1, 2, 3}, {4, 5}, {6}});
    // A well-formed packet that holds only one image of the three that a film profile needs.
    const auto one = write_mlut("one.mlut", "film-one", {three[1]});
    const std::string missing_clut = (dir / "missing.clut").string();
    const auto missing_clut_error = read_clut_file(missing_clut, key, cache_dir, false).error().message();
    const auto bad_clut = write("garbage.clut", fixture::clut_packet({{"nsid", "cam"}}, {7, 7, 7}, key));

    FilmProfileCache films;
    CameraProfileCache cameras;
    // Two rounds show that a failed request is not stored: the second round reads again and logs
    // again, giving 7 lines per round and 14 in all.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(films.get(queue, missing, cache_dir, key, space, CLVA_None), nullptr);
        EXPECT_EQ(films.get(queue, not_image, cache_dir, key, space, CLVA_None), nullptr);
        EXPECT_EQ(films.get(queue, one, cache_dir, key, space, CLVA_None), nullptr);
        EXPECT_EQ(cameras.get(queue, missing_clut, cache_dir, key, space, CLVA_None), nullptr);
        EXPECT_EQ(cameras.get(queue, bad_clut, cache_dir, key, space, CLVA_None), nullptr);
    }
    // Some error texts name no folder, so unnamed lines are kept here.
    const auto lines = new_log_lines(true);
    ASSERT_EQ(lines.size(), 14u) << testing::PrintToString(lines);
    for (size_t r = 0; r < 2; ++r) {
        // Round r holds a fixed order: the missing packet logs only its error, the two packets
        // that were read log a load line and then an error, and each camera request logs a single
        // error line.
        const auto* l = &lines[r * 7];
        EXPECT_EQ(l[0], "ERROR :  **********  Film Profile Cache error: " + missing_error);
        EXPECT_EQ(l[1], "INFO:  **********  Film Profile Cache load: garbage: " + not_image + " from cache dir: " + cache_dir);
        EXPECT_TRUE(l[2].starts_with("ERROR :  **********  Film Profile Cache error: ")) << l[2];
        EXPECT_EQ(l[3], "INFO:  **********  Film Profile Cache load: film-one: " + one + " from cache dir: " + cache_dir);
        EXPECT_EQ(l[4], "ERROR :  **********  Film Profile Cache error: Celluvia error: film profile " + one
                            + " holds 1 LUT images, 3 are needed");
        EXPECT_EQ(l[5], "ERROR :  **********  Camera Profile Cache error: " + missing_clut_error);
        EXPECT_TRUE(l[6].starts_with("ERROR :  **********  Camera Profile Cache error: ")) << l[6];
    }
    // The missing file's error names the file, so its log line is tied to this request.
    EXPECT_NE(missing_error.find("missing.mlut"), std::string::npos) << missing_error;
}

// A PNG of a 1 x 1 image whose header declares 0 x 0 pixels, its checksum made anew: a well-formed
// file that holds no pixels.
std::vector<uint8_t> png_without_pixels()
{
    std::vector<uint8_t> png;
    // A 1 x 1, 16-bit, three-channel image, which is enough to get a valid header and data.
    EXPECT_TRUE(cv::imencode(".png", cv::Mat(1, 1, CV_16UC3, cv::Scalar(1, 2, 3)), png));
    // In the PNG layout, after the 8-byte signature and the 4-byte chunk length, bytes 16 to 23
    // are the header chunk's width and height, and zeroing them declares 0 x 0 pixels.
    std::fill(png.begin() + 16, png.begin() + 24, uint8_t{0});
    // The standard reflected CRC-32 (initial value all ones, final inversion), computed over the
    // chunk type (bytes 12 to 15) and the 13 data bytes.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) { // the chunk's type and data
        crc ^= png[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // The checksum follows the data at byte 29 and is stored most significant byte first, as PNG
    // requires.
    for (int i = 0; i < 4; ++i)
        png[29 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// A LUT image whose dimensions are no square layout, or that the decoder refuses for its declared
// size, is refused, and the error names its profile, the image and why; the decoder's temporary
// files are gone.
TEST_F(ProfileKernels, MisshapenLutImagesAreRefusedNamingTheProfile)
{
    // First: the EXR encoder writes its own temporary file too.
    const OpenCvTempFolder temp;
    ASSERT_TRUE(temp.in_use());
    std::vector<uint8_t> misshapen;
    // Mat takes rows and then columns, so this image is 64 wide and 60 high, which the expected
    // message reports as "64 x 60".
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(60, 64, CV_16UC3, cv::Scalar(1000, 2000, 3000)), misshapen));
    const auto too_wide = exr_of_width(too_wide_to_decode);
    // The decoder's own text, without its closing line break.
    std::string refused = TextureInput(queue).load_from_data(too_wide).message();
    ASSERT_NE(refused.find("CV_IO_MAX_IMAGE_WIDTH"), std::string::npos) << refused;
    // The log drops the message's trailing line break, which new_log_lines treats as an empty line
    // and skips.
    refused.erase(refused.find_last_not_of('\n') + 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::string shape;
    } cases[] = {
        {"misshapen", misshapen,
         "Square LUT image of 64 x 60 pixels does not fit the square layout: a LUT of size 16 needs 64 x 64 pixels"},
        {"empty", png_without_pixels(), "Square LUT image of 0 x 0 pixels is no square LUT layout"},
        {"too-wide", too_wide, refused},
    };
    const StreamSpace space = State().input.space;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that each comparison sees only that case's lines.
        log_start = fs::exists(log_file_path()) ? fs::file_size(log_file_path()) : 0;
        const std::string name = c.name;
        // The bad image takes the middle slot of the film profile, which the error reports as "LUT
        // image 2"; in the camera packet it is the only image, "LUT image 1".
        const auto film = write_mlut(name + ".mlut", "film-" + name, {three[0], c.image, three[2]});
        const auto camera = write(name + ".clut", fixture::clut_packet({{"nsid", "cam"}}, c.image, key));
        FilmProfileCache films;
        CameraProfileCache cameras;
        EXPECT_EQ(films.get(queue, film, cache_dir, key, space, CLVA_None), nullptr);
        EXPECT_EQ(cameras.get(queue, camera, cache_dir, key, space, CLVA_None), nullptr);
        const std::vector<std::string> expected = {
            "INFO:  **********  Film Profile Cache load: film-" + name + ": " + film + " from cache dir: " + cache_dir,
            "ERROR :  **********  Film Profile Cache error: Celluvia error: profile " + film + ", LUT image 2: " + c.shape,
            "ERROR :  **********  Camera Profile Cache error: Celluvia error: profile " + camera + ", LUT image 1: "
                + c.shape,
        };
        EXPECT_EQ(new_log_lines(), expected);
    }
    // Checked after all three cases, so no decode, whether failed or not, leaves a file in the
    // decoder's temporary folder.
    EXPECT_EQ(temp.files(), 0);
}

// Under, normal and over blended by the push/pull index, against the tables read back.
TEST_F(ProfileKernels, FilmKernelMatchesACpuReferenceOfItsTables)
{
    const auto path = write_mlut("ref.mlut", "film-ref", three);
    const auto pixels = pixel_row(colours);
    State state = with_film(path, "film-ref");
    // Used only to read the loaded tables back from the device.
    FilmProfileKernel probe(queue, state, nullptr, nullptr, false, std::string());
    ASSERT_NE(probe.get_profile(), nullptr);
    std::vector<float> tables[3];
    for (int i = 0; i < 3; ++i)
        tables[i] = read_texture(probe.get_profile()->get_lut(i)->get_texture());

    struct Case {
        float iso, opacity;
        bool compression, paper;
        float weight; // of the under or over table
    };
    // The weight is 1 - exp(-0.5 * (2 * iso)^2): iso 0.5 or -0.5 gives 1 - exp(-0.5) = 0.3935, iso
    // ±1 gives 1 - exp(-2) = 0.8647, and iso 0.3 gives 1 - exp(-0.18). The last case, with opacity
    // 0, must return the input.
    const Case cases[] = {
        {0.0f, 100.0f, false, false, 0.0f},   {0.5f, 100.0f, false, false, 0.3935f},
        {1.0f, 100.0f, false, false, 0.8647f}, {-1.0f, 100.0f, false, false, 0.8647f},
        {-0.5f, 60.0f, false, true, 0.3935f},  {0.3f, 100.0f, true, false, 1.0f - std::exp(-0.18f)},
        {0.0f, 0.0f, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        state.film.iso_index = c.iso;
        state.film.opacity.value = c.opacity;
        state.film.compression_enabled = c.compression;
        state.film.compensate_paper = c.paper;
        FilmProfileKernel kernel(queue, state, nullptr, nullptr, false, std::string());
        const auto out = run_on_row(kernel, pixels);
        // Confirms that each case's written weight agrees with the formula before it is used.
        EXPECT_NEAR(1.0f - std::exp(-0.5f * (2 * c.iso) * (2 * c.iso)), c.weight, 1e-4);
        // At iso 0 the weight is 0, so the choice of side does not matter there.
        const auto& side = c.iso <= 0 ? tables[0] : tables[2];
        const float opacity = c.opacity / 100.0f;
        for (size_t p = 0; p < colours.size(); ++p) {
            std::array<float, 3> in{colours[p][0], colours[p][1], colours[p][2]}, at = in;
            if (c.compression)
                for (auto& v : at)
                    v = 0.9f * v + 0.1f;
            const auto n = lut_lookup(tables[1], 16, at[0], at[1], at[2]);
            const auto s = lut_lookup(side, 16, at[0], at[1], at[2]);
            for (size_t ch = 0; ch < 3; ++ch) {
                // Blends the normal table towards the chosen side table by the weight.
                float r = n[ch] + (s[ch] - n[ch]) * c.weight;
                if (c.paper)
                    r = 1.004f * r * r * r - 1.52f * r * r + 1.506f * r - 0.0004737f;
                // Opacity mixes from the input towards the table result; 60 means 0.6 of the way.
                float colour = in[ch] + (r - in[ch]) * opacity;
                if (c.compression)
                    colour = -0.4416f * colour * colour * colour + 0.9426f * colour * colour + 0.4978f * colour
                        - 0.0003523f;
                EXPECT_NEAR(out[p * 4 + ch], colour, 1e-4) << "iso " << c.iso << " pixel " << p << " ch " << ch;
            }
            // Alpha passes through unchanged in every case.
            EXPECT_EQ(out[p * 4 + 3], colours[p][3]);
        }
        // With no opacity, every value of the row, alpha included, is the input.
        if (c.opacity == 0.0f) {
            for (size_t i = 0; i < pixels.size(); ++i)
                EXPECT_NEAR(out[i], pixels[i], 1e-6);
        }
    }
}

TEST_F(ProfileKernels, PrintKernelIgnoresCompression)
{
    const auto path = write_mlut("print.mlut", "print-a", three);
    const auto pixels = pixel_row(colours);
    State state;
    state.print_options.print_media.profile.set_profile("print-a", path);
    state.print_options.print_media.profile.set_cache_dir(cache_dir);
    // A nonzero push/pull index, so that a side table takes part in the blend.
    state.print_options.print_media.iso_index = 0.4f;
    std::vector<float> results[2];
    for (bool compression : {false, true}) {
        state.print_options.print_media.compression_enabled = compression;
        FilmPrintProfileKernel kernel(queue, state, nullptr, nullptr, false, std::string());
        ASSERT_NE(kernel.get_profile(), nullptr);
        // The print kernel's record has compression off whether or not the state asks for it, both
        // when built and after set_state.
        EXPECT_FALSE(kernel.get_record().compression_enabled);
        kernel.set_state(state);
        EXPECT_FALSE(kernel.get_record().compression_enabled);
        // Indexed by the bool, so slot 0 holds the result with compression off and slot 1 the
        // result with it on.
        results[compression] = run_on_row(kernel, pixels);
    }
    // Identical output shows that compression had no effect.
    EXPECT_EQ(results[0], results[1]);
    // The output differs from the input, so the profile really ran.
    EXPECT_NE(results[0], pixels);
}

// A profile short of its three tables never launches: the kernel object would still hold the
// tables of the profile that ran before it on this queue.
TEST_F(ProfileKernels, OneTableProfileAfterAThreeTableOnePassesTheFrameThrough)
{
    const auto full = write_mlut("full.mlut", "film-full", three);
    const auto one = write_mlut("single.mlut", "film-single", {three[2]});
    const auto pixels = pixel_row(colours);
    FilmProfileKernel before(queue, with_film(full, "film-full"), nullptr, nullptr, false, std::string());
    ASSERT_NE(before.get_profile(), nullptr);
    // Confirms that the three-table profile changes the row, so the pass-through below is not
    // simply a no-op table.
    EXPECT_NE(run_on_row(before, pixels), pixels);

    FilmProfileKernel after(queue, with_film(one, "film-single"), nullptr, nullptr, false, std::string());
    // A profile with one table loads as no profile at all.
    EXPECT_EQ(after.get_profile(), nullptr);
    EXPECT_EQ(run_on_row(after, pixels), pixels);
    // The same through the chain's update, and on the next frame.
    after.set_state(with_film(one, "film-single"));
    EXPECT_EQ(run_on_row(after, pixels), pixels);
}

// In the chain the normalisation runs before the film profile, and only when the profile asks for it.
TEST_F(ProfileKernels, ChainNormalisesBeforeTheFilmProfile)
{
    const auto path = write_mlut("chain.mlut", "film-chain", three);
    State state = with_film(path, "film-chain");
    // Every stage except the film profile is switched off, and compression is already off from
    // with_film.
    state.input.include = state.expand.include = state.print_options.include = false;
    state.print_options.color_head.include = state.film_breath.include = state.gate_weave.include = false;
    state.grain_options.include = state.halation_options.include = state.bloom_options.include = false;
    state.vignette_options.include = state.output.include = state.output.false_colors.include = false;
    FilmProfileKernel probe(queue, state, nullptr, nullptr, false, std::string());
    ASSERT_NE(probe.get_profile(), nullptr);
    // With the state's default push/pull, the expected value reads only the normal table.
    const auto normal = read_texture(probe.get_profile()->get_lut(1)->get_texture());
    // The Rec.709 decode; its break at 0.081 is 4.5 times the encode's break at 0.018.
    auto rec709_to_linear = [](float x) { return x < 0.081f ? x / 4.5f : std::pow((x + 0.099f) / 1.099f, 1.0f / 0.45f); };
    auto srgb_encode = [](float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; };

    const auto pixels = pixel_row(colours);
    for (bool normalize : {true, false}) {
        state.film.profile.normalize = normalize;
        auto source = make_texture(colours.size(), 1, &pixels);
        auto destination = make_texture(colours.size(), 1);
        processor::Film film(queue, state, nullptr, nullptr, false, std::string());
        film.set_source(source);
        film.set_destination(destination);
        film.process();
        const auto out = read_texture(destination);
        for (size_t p = 0; p < colours.size(); ++p) {
            std::array<float, 3> in{colours[p][0], colours[p][1], colours[p][2]};
            // Normalising re-encodes each channel from Rec.709 to sRGB before the lookup; without
            // it the table reads the input directly.
            if (normalize)
                for (auto& v : in)
                    v = srgb_encode(rec709_to_linear(v));
            const auto want = lut_lookup(normal, 16, in[0], in[1], in[2]);
            for (size_t ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(out[p * 4 + ch], want[ch], 1e-4) << "normalize " << normalize << " pixel " << p;
            // Alpha passes through the chain unchanged.
            EXPECT_EQ(out[p * 4 + 3], colours[p][3]);
        }
    }
}

TEST_F(ProfileKernels, NormalisationReencodesRec709AsSrgb)
{
    const auto pixels = pixel_row({{0.18f, 0.5f, 0.05f, 0.3f}, {1.0f, 0.0f, 0.9f, 1.0f}});
    // The fourth argument selects the direction; false goes from Rec.709 to sRGB.
    FilmNormalizeKernel forward(queue, nullptr, nullptr, false, false, std::string());
    const auto out = run_on_row(forward, pixels);
    // 0.18 decodes to about 0.0475 linear, which sRGB-encodes to about 0.2415.
    EXPECT_NEAR(out[0], 0.241457f, 1e-5);
    auto rec709_to_linear = [](float x) { return x < 0.081f ? x / 4.5f : std::pow((x + 0.099f) / 1.099f, 1.0f / 0.45f); };
    auto srgb_encode = [](float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; };
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_NEAR(out[i], i % 4 == 3 ? pixels[i] : srgb_encode(rec709_to_linear(pixels[i])), 1e-5) << i;
    // Direction true: the Rec.709 encoding first, then the sRGB decoding.
    auto rec709_from_linear = [](float x) { return x < 0.018f ? 4.5f * x : 1.099f * std::pow(x, 0.45f) - 0.099f; };
    auto srgb_decode = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
    FilmNormalizeKernel back(queue, nullptr, nullptr, true, false, std::string());
    const auto other = run_on_row(back, pixels);
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_NEAR(other[i], i % 4 == 3 ? pixels[i] : srgb_decode(rec709_from_linear(pixels[i])), 1e-5) << i;
}

TEST_F(ProfileKernels, CameraProfileKernelMapsThroughItsTable)
{
    // The camera packet holds a single image, the brightest of the three tables.
    const auto path = write("camera.clut", fixture::clut_packet({{"nsid", "cam-a"}}, three[2], key));
    State state;
    state.input.camera.profile.set_profile("cam-a", path);
    state.input.camera.profile.set_cache_dir(cache_dir);
    CameraProfileKernel kernel(queue, state, nullptr, nullptr, false, std::string());
    ASSERT_NE(kernel.get_profile(), nullptr);
    const auto table = read_texture(kernel.get_profile()->get_lut()->get_texture());
    const auto out = run_on_row(kernel, pixel_row(colours));
    for (size_t p = 0; p < colours.size(); ++p) {
        // Values beyond [0, 1] in the colours are clamped to the table's edge by the reference
        // read, and the kernel must agree.
        const auto ref = lut_lookup(table, 16, colours[p][0], colours[p][1], colours[p][2]);
        for (size_t ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(out[p * 4 + ch], ref[ch], 1e-4) << p;
        EXPECT_EQ(out[p * 4 + 3], colours[p][3]);
    }
    // The same profile for another stream is a second entry of the cache.
    State other = state;
    // Only the stream id changes, so the camera cache keeps a second entry for the same file.
    other.input.space.id = "apple_gamma";
    CameraProfileKernel second(queue, other, nullptr, nullptr, false, std::string());
    ASSERT_NE(second.get_profile(), nullptr);
    EXPECT_NE(second.get_profile(), kernel.get_profile());
}

} // namespace
} // namespace celluvia::test
