/*
 * Tests TextureInput, which loads encoded image bytes or raw float pixels into an RGBA float32
 * texture. It covers channel reordering from OpenCV's BGR, scaling of 8-bit values by 256 and
 * 16-bit values by 65536, grey copied to three channels, alpha filled when the image has none, the
 * 1D, 2D and 3D texture choice, and error codes: 300 for unsupported layouts and 400 for
 * undecodable data. After a refusal the previous texture stays in place, and OpenCV's temporary
 * folder is checked for leftover files.
 */
#include "celluvia/gpu/texture_input.hpp"

#include "gpu_fixture.hpp"
#include "opencv_temp_folder.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace celluvia {
namespace {

// A failed encode marks the test failed and returns empty bytes, which the loader then refuses.
std::vector<uint8_t> encode(const cv::Mat& image, const std::string& extension = ".png")
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return bytes;
}

TEST(TextureInput, EightBitColourBecomesRgbaFloatScaledBy256)
{
    CELLUVIA_REQUIRE_QUEUE();
    cv::Mat image(2, 3, CV_8UC3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b(10, 128, 255); // BGR
    const auto bytes = encode(image);
    TextureInput input(test::queue());
    EXPECT_FALSE(input.get_texture());
    Error error = input.load_from_data(bytes.data(), bytes.size());
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(input.get_texture());
    EXPECT_EQ(input.get_texture()->get_width(), 3u);
    EXPECT_EQ(input.get_texture()->get_height(), 2u);
    EXPECT_EQ(input.get_texture()->get_pixel_format(), TextureDesc::float32);
    const auto texels = test::contents(input.get_texture());
    // 255/256 is exactly representable in binary, so exact equality holds. The divisor is 256, not
    // 255.
    EXPECT_EQ(texels[0], 255.0f / 256.0f);
    EXPECT_EQ(texels[0], 0.99609375f);
    EXPECT_EQ(texels[1], 128.0f / 256.0f);
    EXPECT_EQ(texels[2], 10.0f / 256.0f);
    // A missing alpha gets the 8-bit maximum scaled the same way as colour.
    EXPECT_EQ(texels[3], 0.99609375f) << "alpha of an image without one";
}

TEST(TextureInput, SixteenBitGreyAndColourWithAlpha)
{
    CELLUVIA_REQUIRE_QUEUE();
    cv::Mat grey(1, 2, CV_16UC1);
    grey.at<uint16_t>(0, 0) = 65535;
    grey.at<uint16_t>(0, 1) = 1024;
    TextureInput input(test::queue());
    ASSERT_FALSE(input.load_from_data(encode(grey)));
    auto texels = test::contents(input.get_texture());
    // A single row makes a 1D texture.
    EXPECT_EQ(input.get_texture()->get_type(), TextureDesc::type_1d) << "one row";
    // Grey 65535 fills red, green and blue alike, alpha takes the 16-bit maximum, and texel 4 is
    // the second texel's red.
    EXPECT_EQ(texels[0], 65535.0f / 65536.0f);
    EXPECT_EQ(texels[0], texels[1]);
    EXPECT_EQ(texels[2], texels[1]);
    EXPECT_EQ(texels[3], 65535.0f / 65536.0f);
    EXPECT_EQ(texels[4], 1024.0f / 65536.0f);

    // The scalar is in B, G, R, A order, so red reads 3, blue 1 and alpha 4.
    cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    ASSERT_FALSE(input.load_from_data(encode(bgra)));
    texels = test::contents(input.get_texture());
    EXPECT_EQ(texels[0], 3.0f / 256.0f);
    EXPECT_EQ(texels[2], 1.0f / 256.0f);
    EXPECT_EQ(texels[3], 4.0f / 256.0f);
}

TEST(TextureInput, RefusedImagesKeepTheTextureAndReportWhy)
{
    CELLUVIA_REQUIRE_QUEUE();
    TextureInput input(test::queue());
    cv::Mat good(2, 2, CV_8UC3, cv::Scalar(0, 0, 0));
    // The texture from a good load is kept, to confirm at the end that none of the refusals
    // replaced it.
    ASSERT_FALSE(input.load_from_data(encode(good)));
    const auto texture = input.get_texture();

    // Grey and alpha: a Netpbm PAM image decodes with its two channels.
    const std::string pam = "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    std::vector<uint8_t> two_channels(pam.begin(), pam.end());
    // Eight bytes of 100 fill the 2 x 2 image with its two channels.
    two_channels.resize(two_channels.size() + 8, 100);
    Error error = input.load_from_data(two_channels);
    EXPECT_EQ(error.code(), 300);
    EXPECT_EQ(error.message(), "Celluvia error: Image channels depth is not supported");

    cv::Mat signed16(2, 2, CV_16SC1, cv::Scalar(-5));
    // The decoded image has a signed 16-bit depth, which gets the pixel-depth message rather than
    // the channel one.
    error = input.load_from_data(encode(signed16, ".tiff"));
    EXPECT_EQ(error.code(), 300);
    EXPECT_EQ(error.message(), "Celluvia error: Image pixel depth is not supported");

    // Empty input and five arbitrary bytes both fail decoding with code 400 and some message.
    for (const std::vector<uint8_t>& broken : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3, 4, 5}}) {
        error = input.load_from_data(broken);
        EXPECT_EQ(error.code(), 400);
        EXPECT_FALSE(error.message().empty());
    }
    EXPECT_EQ(input.get_texture(), texture);
}

// Copies every byte of the view. In the Sun raster case the explicit length of 35 keeps the
// embedded zero bytes, where a plain C string would stop.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// OpenCV decodes these formats through a temporary file; one whose header declares a width beyond
// the decoder's limit is refused with the decoder's own text, and leaves no file behind.
TEST(TextureInput, ImagesDecodedThroughAFileLeaveNoneBehind)
{
    CELLUVIA_REQUIRE_QUEUE();
    // First: the EXR encoder writes its own temporary file too.
    const test::OpenCvTempFolder temp;
    // The folder must be in use before the EXR encoders below run, so their own temporary files
    // are counted too.
    ASSERT_TRUE(temp.in_use());
    const struct Case {
        const char* name;
        std::vector<uint8_t> image;
    } cases[] = {
        {"OpenEXR", test::exr_of_width(test::too_wide_to_decode)},
        {"Radiance", bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1048577\n\1\2\3\4")},
        {"PFM", bytes("PF\n1048577 1\n-1.0\n")},
        {"Sun raster", bytes(std::string_view("\x59\xa6\x6a\x95\0\x10\0\1\0\0\0\1\0\0\0\x18\0\0\0\3\0\0\0\1"
                                              "\0\0\0\0\0\0\0\0\1\2\3",
                                              35))},
    };
    const std::vector<uint8_t> exr = test::exr_of_width(3);
    // Encoding alone must leave no files, or the later checks would not tell decoding apart from
    // encoding.
    ASSERT_EQ(temp.files(), 0) << "after encoding";

    TextureInput input(test::queue());
    Error error = input.load_from_data(exr);
    ASSERT_FALSE(error) << error.message();
    const auto texels = test::contents(input.get_texture());
    // The first texel of the three-wide OpenEXR image reads 1, 0.5, 0.25 with alpha 1.
    EXPECT_EQ(std::vector<float>(texels.begin(), texels.begin() + 4), (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(temp.files(), 0) << "after a decoded image";

    for (const Case& c : cases) {
        error = input.load_from_data(c.image);
        EXPECT_EQ(error.code(), 400) << c.name;
        // The refusal must carry OpenCV's own text naming its width limit, not just a generic
        // decode failure.
        EXPECT_NE(error.message().find("CV_IO_MAX_IMAGE_WIDTH"), std::string::npos) << c.name << ": " << error.message();
        EXPECT_EQ(temp.files(), 0) << c.name;
    }
}

// What the decoder cannot read, or what cannot reach it because OpenCV's temporary folder cannot be
// written, is refused saying so (naming the folder and why), and leaves no file behind.
TEST(TextureInput, ImagesThatCannotBeDecodedAreRefusedSayingWhy)
{
    CELLUVIA_REQUIRE_QUEUE();
    // First: the encoders write their own temporary files too.
    const test::OpenCvTempFolder temp;
    ASSERT_TRUE(temp.in_use());
    const cv::Mat colour(2, 3, CV_32FC3, cv::Scalar(0.25, 0.5, 1.0));
    const std::vector<uint8_t> exr = test::exr_of_width(3), hdr = encode(colour, ".hdr"), pfm = encode(colour, ".pfm");
    std::vector<uint8_t> truncated = exr;
    // Dropping the last 8 bytes leaves a header that parses but data that cannot be read in full.
    truncated.resize(truncated.size() - 8);

    namespace fs = std::filesystem;
    // missing is never created, and plain becomes a file, so a folder beneath it cannot exist.
    // read_only gets owner read and enter rights only.
    const fs::path missing = temp.path() / "missing", plain = temp.path() / "plain",
                   read_only = temp.path() / "read-only";
    std::ofstream(plain) << "a file, not a folder";
    fs::create_directory(read_only);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    // Counted after the test's own file and folder exist, so later checks compare against this
    // count rather than zero.
    const std::ptrdiff_t made = temp.files();

    const std::string undecodable = "Celluvia error: Image could not be decoded";
    struct Case {
        std::string name;
        std::vector<uint8_t> image;
        fs::path temp_folder;
        std::string text;
    };
    std::vector<Case> cases = {
        {"truncated OpenEXR", truncated, temp.path(), undecodable},
        {"OpenEXR with an empty data window", test::exr_of_width(0), temp.path(), undecodable},
        {"PNG signature alone", bytes("\x89PNG\r\n\x1a\n"), temp.path(), undecodable},
        {"OpenEXR magic alone", bytes("\x76\x2f\x31\x01"), temp.path(), undecodable},
        {"Radiance magic alone", bytes("#?RADIANCE"), temp.path(), undecodable},
        {"PFM header alone", bytes("PF\n3 2\n-1.0\n"), temp.path(), undecodable},
        {"no known format", {1, 2, 3, 4, 5}, temp.path(), undecodable},
    };
    // A missing folder and one under a file are unwritable for root too; a read-only one is not.
    std::vector<std::pair<fs::path, std::string>> unwritable = {{missing, "No such file or directory"},
                                                                 {plain / "folder", "Not a directory"}};
    if (geteuid() != 0)
        unwritable.emplace_back(read_only, "Permission denied");
    // Each unwritable folder is paired with the three formats decoded through a file. The expected
    // text joins the decode failure, the folder path and the system's reason.
    for (const auto& [folder, why] : unwritable)
        for (const auto& [format, image] : {std::pair{"OpenEXR", exr}, {"Radiance", hdr}, {"PFM", pfm}})
            cases.push_back({std::string(format) + " in " + folder.lexically_relative(temp.path()).string(), image,
                             folder,
                             undecodable + ": the temporary folder " + folder.string() + " could not be written: "
                                 + why});

    TextureInput input(test::queue());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the variable for every case, so the normal cases point OpenCV back at the
        // counted folder.
        setenv("OPENCV_TEMP_PATH", c.temp_folder.c_str(), 1);
        const Error error = input.load_from_data(c.image);
        EXPECT_EQ(error.code(), 400);
        EXPECT_EQ(error.message(), c.text);
        // Neither a failed decode nor a failed temporary write may leave a file behind.
        EXPECT_EQ(temp.files(), made);
    }
}

TEST(TextureInput, PixelDataChoosesTheDimensionality)
{
    CELLUVIA_REQUIRE_QUEUE();
    TextureInput input(test::queue());
    // 4 x 4 x 4 texels of four floats each, enough for the largest load below.
    std::vector<float> pixels(4 * 4 * 4 * 4, 0.5f);
    // A height of 1 gives 1D. The pointer overload with depth 4 below gives 3D.
    ASSERT_FALSE(input.load_from_image(pixels, 4, 1));
    EXPECT_EQ(input.get_texture()->get_type(), TextureDesc::type_1d);
    ASSERT_FALSE(input.load_from_image(pixels, 4, 4));
    EXPECT_EQ(input.get_texture()->get_type(), TextureDesc::type_2d);
    ASSERT_FALSE(input.load_from_image(pixels.data(), 4, 4, 4));
    EXPECT_EQ(input.get_texture()->get_type(), TextureDesc::type_3d);
    EXPECT_EQ(input.get_texture()->get_depth(), 4u);
    EXPECT_EQ(test::contents(input.get_texture()), pixels);

    // A vector shorter than its stated size is refused instead of read past its end.
    const auto kept = input.get_texture();
    // 16 x 16 texels need 1024 floats, but the vector holds 256, so the load is refused with 300
    // and the texture is kept.
    EXPECT_EQ(input.load_from_image(pixels, 16, 16).code(), 300);
    EXPECT_EQ(input.get_texture(), kept);
}

} // namespace
} // namespace celluvia
