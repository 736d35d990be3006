/*
 * Tests colour lookup tables. The cases are identity LUTs in 3D, square 2D and 1D layouts,
 * CLutTransform conversions and resampling between layouts, the Hald-to-3D path, and the
 * CLutSquareInput and CLutCubeInput loaders. texel_at indexes a flat RGBA float array by (x, y,
 * z). expect_texel compares RGB within a tolerance and requires alpha to be exactly 1. HaldLut and
 * UnreadableTexture are small test versions of CLut and TextureHolder: one hands the transforms a
 * Hald image shaped as a caller gives it, the other a read-back that always fails.
 */
#include "celluvia/gpu/clut.hpp"
#include "celluvia/gpu/clut_input.hpp"
#include "celluvia/gpu/clut_transform.hpp"

#include "gpu_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>

namespace celluvia {
namespace {

struct Texel {
    float r, g, b, a;
};

Texel texel_at(const std::vector<float>& texels, size_t width, size_t height, size_t x, size_t y, size_t z = 0)
{
    // x varies fastest, then y, then z; (21, 0, 42) in a 64³ cube is float (42 · 64 · 64 + 21) ·
    // 4.
    const size_t i = ((z * height + y) * width + x) * 4;
    return {texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
}

void expect_texel(const Texel& t, float r, float g, float b, float tolerance = 1e-6f)
{
    EXPECT_NEAR(t.r, r, tolerance);
    EXPECT_NEAR(t.g, g, tolerance);
    EXPECT_NEAR(t.b, b, tolerance);
    EXPECT_EQ(t.a, 1.0f);
}

TEST(CLutIdentity, ThreeDimensional)
{
    CELLUVIA_REQUIRE_QUEUE();
    auto lut = make_clut_3d_identity(test::queue(), 64);
    EXPECT_FALSE(lut->get_wait_completed());
    EXPECT_EQ(lut->get_lut_size(), 64u);
    EXPECT_EQ(lut->get_lut_type(), CLut::lut_3d);
    EXPECT_EQ(lut->get_channels(), 4u);
    const auto& texture = lut->get_texture();
    EXPECT_EQ(texture->get_type(), TextureDesc::type_3d);
    EXPECT_EQ(texture->get_depth(), 64u);
    const auto texels = test::contents(texture);
    expect_texel(texel_at(texels, 64, 64, 0, 0, 0), 0, 0, 0);
    expect_texel(texel_at(texels, 64, 64, 63, 63, 63), 1, 1, 1);
    // Node (x, y, z) holds (x, y, z) / 63, so 21 / 63 = 1/3 and 42 / 63 = 2/3.
    expect_texel(texel_at(texels, 64, 64, 21, 0, 42), 1.0f / 3.0f, 0, 2.0f / 3.0f);
}

TEST(CLutIdentity, SquareAndOneDimensional)
{
    CELLUVIA_REQUIRE_QUEUE();
    auto square = std::make_shared<CLut2DIdentity>(test::queue(), 64, true, "");
    // 64 blue levels laid out as 8 x 8 tiles of 64 x 64 texels give a 512 x 512 image.
    EXPECT_EQ(square->get_clevel(), 8u);
    EXPECT_EQ(square->get_lut_type(), CLut::lut_2d);
    auto texels = test::contents(square->get_texture());
    ASSERT_EQ(square->get_texture()->get_width(), 512u);
    expect_texel(texel_at(texels, 512, 512, 63, 0), 1, 0, 0);
    // Texel 64 starts the second tile in the row, blue step 1. Texel row 64 starts the second tile
    // row, blue step 8 because each tile row holds 8 tiles.
    expect_texel(texel_at(texels, 512, 512, 64, 0), 0, 0, 1.0f / 63.0f);
    expect_texel(texel_at(texels, 512, 512, 0, 64), 0, 0, 8.0f / 63.0f);
    expect_texel(texel_at(texels, 512, 512, 511, 511), 1, 1, 1);

    auto sixty_five = std::make_shared<CLut2DIdentity>(test::queue(), 65, false, "");
    EXPECT_EQ(sixty_five->get_lut_size(), 65u);
    // A size of 65 still makes a 512 x 512 texture.
    EXPECT_EQ(sixty_five->get_texture()->get_width(), 512u);
    EXPECT_EQ(sixty_five->get_texture()->get_height(), 512u);

    auto line = std::make_shared<CLut1DIdentity>(test::queue(), 256, false, "");
    EXPECT_EQ(line->get_lut_type(), CLut::lut_1d);
    EXPECT_EQ(line->get_texture()->get_type(), TextureDesc::type_1d);
    texels = test::contents(line->get_texture());
    // Checks texels 0, 51, … 255, each holding i / 255 in all three colour channels.
    for (size_t i = 0; i < 256; i += 51) expect_texel(texel_at(texels, 256, 1, i, 0), i / 255.0f, i / 255.0f, i / 255.0f);
}

TEST(CLutIdentity, SizesTooSmallForTheLayoutAreRefused)
{
    CELLUVIA_REQUIRE_QUEUE();
    // Each layout has a smallest size: 1 is refused for 3D, 3 for square and 0 for 1D, each with
    // std::invalid_argument.
    EXPECT_THROW(CLut3DIdentity(test::queue(), 1, false, ""), std::invalid_argument);
    EXPECT_THROW(CLut2DIdentity(test::queue(), 3, false, ""), std::invalid_argument);
    EXPECT_THROW(CLut1DIdentity(test::queue(), 0, false, ""), std::invalid_argument);
}

TEST(CLutTransform, SquareIdentityToThreeDimensionsScalesBlue)
{
    CELLUVIA_REQUIRE_QUEUE();
    auto square = std::make_shared<CLut2DIdentity>(test::queue(), 64, false, "");
    // A requested size of 0 here yields the source's size, 64.
    CLutTransform cube(test::queue(), *square, CLut::lut_3d, 0, "");
    EXPECT_EQ(cube.get_lut_size(), 64u);
    EXPECT_EQ(cube.get_lut_type(), CLut::lut_3d);
    EXPECT_EQ(cube.get_kernel_name(), "kernel_convert2DLut_to_3DLut");
    ASSERT_EQ(cube.get_texture()->get_depth(), 64u);
    const auto texels = test::contents(cube.get_texture());
    const float blue_scale = 62.2f / 63.0f;
    for (size_t z : {0, 1, 17, 40, 63})
        for (size_t y : {0, 5, 63})
            for (size_t x : {0, 30, 63})
                expect_texel(texel_at(texels, 64, 64, x, y, z), x / 63.0f, y / 63.0f, z / 63.0f * blue_scale, 1e-4f);
}

TEST(CLutTransform, ThreeDimensionalResampleAndOtherLayouts)
{
    CELLUVIA_REQUIRE_QUEUE();
    // A cube of 5 that squares every channel, resampled at 3 points per axis with linear filtering.
    const size_t n = 5;
    std::vector<float> data(n * n * n * 4);
    for (size_t b = 0; b < n; ++b)
        for (size_t g = 0; g < n; ++g)
            for (size_t r = 0; r < n; ++r) {
                // Node (r, g, b) sits at r + 5g + 25b, with each channel equal to its coordinate
                // over 4, squared.
                float* t = &data[4 * (r + n * g + n * n * b)];
                t[0] = std::pow(r / 4.0f, 2.0f);
                t[1] = std::pow(g / 4.0f, 2.0f);
                t[2] = std::pow(b / 4.0f, 2.0f);
                t[3] = 1.0f;
            }
    CLutCubeInput input(test::queue());
    ASSERT_FALSE(input.load(data.data(), n));
    CLutTransform small(test::queue(), input, CLut::lut_3d, 3, "");
    const auto texels = test::contents(small.get_texture());
    // Input 0.5 samples at 0.5 x 5 - 0.5 = 2: exactly the middle node, 0.25.
    expect_texel(texel_at(texels, 3, 3, 1, 1, 1), 0.25f, 0.25f, 0.25f, 1e-5f);
    // Node (2, 0, 2) samples inputs (1, 0, 1), which fall on cube corners whose squares are 1, 0
    // and 1.
    expect_texel(texel_at(texels, 3, 3, 2, 0, 2), 1.0f, 0.0f, 1.0f, 1e-5f);

    auto line = std::make_shared<CLut1DIdentity>(test::queue(), 16, false, "");
    CLutTransform same(test::queue(), *line, CLut::lut_1d, 32, "");
    EXPECT_EQ(same.get_kernel_name(), "kernel_resample1DLut_to_1DLut");
    EXPECT_EQ(same.get_texture()->get_width(), 32u);

    CLutTransform to_square(test::queue(), input, CLut::lut_2d, 16, "");
    EXPECT_EQ(to_square.get_kernel_name(), "kernel_convert3DLut_to_2DLut");
    // Converting the 3D cube to a square LUT of size 16 gives a texture 64 wide.
    EXPECT_EQ(to_square.get_texture()->get_width(), 64u);
}

// A Hald LUT as a caller would hand it in: a 2D image reported as lut_hald.
class HaldLut : public CLut {
public:
    HaldLut(std::shared_ptr<TextureHolder> texture, size_t size) : texture_(std::move(texture)), size_(size) {}
    std::shared_ptr<TextureHolder>& get_texture() override { return texture_; }
    const std::shared_ptr<TextureHolder>& get_texture() const override { return texture_; }
    size_t get_lut_size() const override { return size_; }
    Type get_lut_type() const override { return lut_hald; }

private:
    std::shared_ptr<TextureHolder> texture_;
    size_t size_;
};

TEST(CLutTransform, HaldTexelsAreTheCubeInRasterOrder)
{
    CELLUVIA_REQUIRE_QUEUE();
    // Hald level 2: a 8 x 8 image holding the 4 x 4 x 4 cube.
    std::vector<float> pixels(8 * 8 * 4);
    for (size_t i = 0; i < 64; ++i) {
        // Red encodes each texel's raster index over 64, so the expected value shows exactly which
        // texel a node read.
        pixels[i * 4] = static_cast<float>(i) / 64.0f;
        pixels[i * 4 + 1] = 0.5f;
        pixels[i * 4 + 2] = 0.25f;
        pixels[i * 4 + 3] = 1.0f;
    }
    HaldLut hald(TextureHolder::Make(test::queue(), test::desc_2d(8, 8), pixels.data()), 4);
    CLutHaldTo3DTransform direct(test::queue(), hald);
    ASSERT_EQ(direct.get_texture()->get_depth(), 4u);
    // The direct conversion must copy the 64 texels unchanged, the 8 x 8 raster order being the
    // cube's x, y, z order.
    EXPECT_EQ(test::contents(direct.get_texture()), pixels);

    CLutTransform cube(test::queue(), hald, CLut::lut_3d, 0, "");
    EXPECT_EQ(cube.get_kernel_name(), "kernel_resample3DLut_to_3DLut");
    const auto texels = test::contents(cube.get_texture());
    // Node (x, y, z) samples the cube at (x, y, z) / 3, linearly, clamped, without a half-texel shift.
    auto red = [&](int x, int y, int z) {
        // Neighbours beyond the cube are clamped to index 0 or 3.
        return pixels[static_cast<size_t>(std::clamp(x, 0, 3) + 4 * std::clamp(y, 0, 3) + 16 * std::clamp(z, 0, 3)) * 4];
    };
    for (size_t z = 0; z < 4; ++z)
        for (size_t y = 0; y < 4; ++y)
            for (size_t x = 0; x < 4; ++x) {
                // x = 3 gives 3 / 3 · 4 − 0.5 = 3.5: floor 3, weight 0.5. Its neighbour 4 is
                // clamped to 3, so the node reads texel 3 in full.
                float p[3] = {x / 3.0f * 4.0f - 0.5f, y / 3.0f * 4.0f - 0.5f, z / 3.0f * 4.0f - 0.5f};
                int i[3];
                float f[3];
                for (int k = 0; k < 3; ++k) {
                    i[k] = static_cast<int>(std::floor(p[k]));
                    f[k] = p[k] - std::floor(p[k]);
                }
                float expected = 0.0f;
                for (int c = 0; c < 8; ++c) {
                    const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
                    // Trilinear weight of corner c, whose bits 0, 1 and 2 pick the upper neighbour
                    // on x, y and z.
                    const float w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
                    expected += w * red(i[0] + dx, i[1] + dy, i[2] + dz);
                }
                EXPECT_NEAR(texel_at(texels, 4, 4, x, y, z).r, expected, 1e-5f) << x << "," << y << "," << z;
            }
}

// A texture whose read-back always fails.
class UnreadableTexture : public TextureHolder {
public:
    const void* get_memory() const override { return nullptr; }
    void* get_memory() override { return nullptr; }
    Error get_contents(float*, size_t) const override { return make_error(400, "Texture could not be read"); }
    Error copy_to_device_buffer(void*) const override { return make_error(400, "no"); }
    size_t get_width() const override { return 8; }
    size_t get_height() const override { return 8; }
    size_t get_depth() const override { return 1; }
    size_t get_channels() const override { return 4; }
    size_t get_length() const override { return 8 * 8 * 16; }
    TextureDesc::PixelFormat get_pixel_format() const override { return TextureDesc::float32; }
    TextureDesc::Type get_type() const override { return TextureDesc::type_2d; }
    TextureDesc get_desc() const override { return test::desc_2d(8, 8); }
};

TEST(CLutTransform, AnUnreadableOrShortHaldIsAnErrorNotABlackLut)
{
    CELLUVIA_REQUIRE_QUEUE();
    HaldLut unreadable(std::make_shared<UnreadableTexture>(), 4);
    // Both Hald paths must throw when the texels cannot be read, rather than build a LUT.
    EXPECT_THROW(CLutHaldTo3DTransform(test::queue(), unreadable), std::runtime_error);
    EXPECT_THROW(CLutTransform(test::queue(), unreadable, CLut::lut_3d, 0, ""), std::runtime_error);

    std::vector<float> pixels(4 * 4 * 4, 1.0f);
    HaldLut short_hald(TextureHolder::Make(test::queue(), test::desc_2d(4, 4), pixels.data()), 4);
    // A 4 x 4 image holds 16 texels, fewer than the 64 a cube of size 4 needs, so the direct
    // conversion throws.
    EXPECT_THROW(CLutHaldTo3DTransform(test::queue(), short_hald), std::runtime_error);
}

TEST(CLutInput, SquareLutSizeRule)
{
    struct Case {
        size_t width;
        size_t size;
    };
    // Each expected size is the square of the width's cube root: 512 = 8³ gives 64, 4096 gives
    // 256, 64 gives 16 and 8 gives 4. 500 gives the same 64 as 512.
    for (const Case& c : {Case{512, 64}, Case{4096, 256}, Case{64, 16}, Case{500, 64}, Case{8, 4}})
        EXPECT_EQ(square_lut_size(c.width), c.size) << c.width;
}

TEST(CLutInput, SquarePngBecomesAThreeDimensionalLut)
{
    CELLUVIA_REQUIRE_QUEUE();
    // The square identity of size 64 as a 16-bit PNG.
    auto identity = std::make_shared<CLut2DIdentity>(test::queue(), 64, false, "");
    const auto texels = test::contents(identity->get_texture());
    cv::Mat image(512, 512, CV_16UC3);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const float* t = &texels[(static_cast<size_t>(y) * 512 + static_cast<size_t>(x)) * 4];
            // OpenCV stores colour as BGR, so blue goes in first and red last.
            image.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<uint16_t>(std::lround(t[2] * 65535.0f)),
                                                  static_cast<uint16_t>(std::lround(t[1] * 65535.0f)),
                                                  static_cast<uint16_t>(std::lround(t[0] * 65535.0f)));
        }
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", image, png));

    CLutSquareInput input(test::queue());
    // Before any load the input holds no texture, no channels and size 0.
    EXPECT_FALSE(input.get_texture());
    EXPECT_EQ(input.get_channels(), 0u);
    EXPECT_EQ(input.get_lut_size(), 0u);
    ASSERT_FALSE(input.load_from_data(png));
    EXPECT_EQ(input.get_lut_size(), 64u);
    EXPECT_EQ(input.get_lut_type(), CLut::lut_2d);
    EXPECT_EQ(input.get_channels(), 4u);
    EXPECT_EQ(input.get_texture()->get_width(), 512u);

    CLutTransform cube(test::queue(), input, CLut::lut_3d, 0, "");
    EXPECT_EQ(cube.get_texture()->get_width(), 64u);
    EXPECT_EQ(cube.get_texture()->get_depth(), 64u);
    const auto out = test::contents(cube.get_texture());
    const float scale = 65535.0f / 65536.0f;
    // Red 1.0, stored as 65535, is expected back as 65535 / 65536; green carries the same factor.
    expect_texel(texel_at(out, 64, 64, 63, 10, 0), scale, 10.0f / 63.0f * scale, 0.0f, 1e-4f);

    // A failed load keeps the size; a 64-wide image gives 16.
    EXPECT_EQ(input.load_from_data(std::vector<uint8_t>{1, 2, 3}).code(), 400);
    EXPECT_EQ(input.get_lut_size(), 64u);
    std::vector<float> pixels(64 * 64 * 4, 0.0f);
    ASSERT_FALSE(input.load_from_image(pixels, 64, 64));
    // A 64 x 64 image gives 4³ = 64 → size 16.
    EXPECT_EQ(input.get_lut_size(), 16u);
}

// An image whose dimensions do not make a whole square LUT of the size its width gives is refused,
// and the input keeps what it held.
TEST(CLutInput, SquareInputRefusesImagesOutsideTheLayout)
{
    CELLUVIA_REQUIRE_QUEUE();
    struct Case {
        size_t width, height, depth;
        size_t lut_size;  // 0: refused
    };
    // Accepted: 8 → 4, 64 → 16 and 27 → 9, each square with a cube-root width. Refused: non-cube
    // widths such as 500 and 26, heights that differ from the width, depth 2, 1 x 1, and 4 x 4.
    const Case cases[] = {
        {8, 8, 1, 4},    {64, 64, 1, 16},  {500, 500, 1, 0}, {512, 511, 1, 0}, {64, 512, 1, 0},
        {64, 63, 1, 0},  {1, 1, 1, 0},     {8, 8, 2, 0},     {27, 27, 1, 9},   {26, 26, 1, 0},
        {4, 4, 1, 0},
    };
    CLutSquareInput input(test::queue());
    std::vector<float> first(8 * 8 * 4, 0.5f);
    ASSERT_FALSE(input.load_from_image(first, 8, 8));
    for (const Case& c : cases) {
        const auto held = input.get_texture();
        const size_t held_size = input.get_lut_size();
        std::vector<float> pixels(c.width * c.height * c.depth * 4, 0.25f);
        const Error error = c.depth == 1 ? input.load_from_image(pixels, c.width, c.height)
                                         : input.load_from_image(pixels, c.width, c.height, c.depth);
        const std::string shape = std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth);
        if (c.lut_size != 0) {
            EXPECT_FALSE(error) << shape << ": " << error.message();
            EXPECT_EQ(input.get_lut_size(), c.lut_size) << shape;
            EXPECT_EQ(input.get_texture()->get_width(), c.width) << shape;
            continue;
        }
        // Refusals carry code 300 and name the image as width x height. The texture and size held
        // before must remain.
        EXPECT_EQ(error.code(), 300) << shape;
        EXPECT_NE(error.message().find(std::to_string(c.width) + " x " + std::to_string(c.height)), std::string::npos)
            << shape << ": " << error.message();
        EXPECT_EQ(input.get_texture(), held) << shape;
        EXPECT_EQ(input.get_lut_size(), held_size) << shape;
    }

    // An encoded image of the wrong height, as a damaged profile may carry one.
    cv::Mat image(60, 64, CV_16UC3, cv::Scalar(1000, 2000, 3000));
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", image, png));
    // A decoded image is held to the same layout: 64 wide gives size 16, which needs 64 rows, not
    // 60.
    const Error error = input.load_from_data(png);
    EXPECT_EQ(error.code(), 300);
    EXPECT_EQ(error.message(), "Celluvia error: Square LUT image of 64 x 60 pixels does not fit the square layout: "
                               "a LUT of size 16 needs 64 x 64 pixels");
}

TEST(CLutInput, CubeDataKeepsItsSize)
{
    CELLUVIA_REQUIRE_QUEUE();
    const size_t n = 65;
    std::vector<float> data(n * n * n * 4, 0.5f);
    CLutCubeInput cube(test::queue());
    EXPECT_FALSE(cube.get_texture());
    // Cube data keeps its own size of 65 in width and depth, with no conversion to another size.
    ASSERT_FALSE(cube.load(data.data(), n));
    EXPECT_EQ(cube.get_lut_size(), 65u);
    EXPECT_EQ(cube.get_lut_type(), CLut::lut_3d);
    EXPECT_EQ(cube.get_texture()->get_depth(), 65u);
    EXPECT_EQ(cube.get_channels(), 4u);
}

} // namespace
} // namespace celluvia
