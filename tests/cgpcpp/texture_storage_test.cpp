// Textures kept in buffers read and write as images do: the device library's own sampling against
// the image path on the same device and a CPU form of OpenCL's linear filter. Each test sets the
// storage itself for what it makes, whatever storage the suite runs in.
#include "gpu_test_support.hpp"
#include "opencl/Holders.hpp"
#include "opencl/clHelper.hpp"
#include "opencl_vendors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

using namespace celluvia;

namespace {

// Sets the texture storage while it lives; gives the caller's setting back.
class Storage {
public:
    explicit Storage(const char* storage)
    {
        if (const char* value = std::getenv(name)) saved_ = value;
        setenv(name, storage, 1);
    }
    ~Storage()
    {
        if (saved_) setenv(name, saved_->c_str(), 1);
        else unsetenv(name);
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

private:
    static constexpr const char* name = "CELLUVIA_TEXTURE_STORAGE";
    std::optional<std::string> saved_;
};

struct Shape {
    TextureDesc::Type type;
    size_t width, height, depth;
    const char* kernel;
};

TextureDesc desc_of(const Shape& shape, TextureDesc::PixelFormat format = TextureDesc::float32)
{
    TextureDesc desc = test::desc_2d(shape.width, shape.height, format);
    desc.depth = shape.depth;
    desc.type = shape.type;
    return desc;
}

using Texel = std::array<float, 4>;

Texel texel(const std::vector<float>& texels, const Shape& s, long x, long y, long z)
{
    auto c = [](long v, size_t n) { return static_cast<size_t>(std::clamp<long>(v, 0, static_cast<long>(n) - 1)); };
    const size_t i = ((c(z, s.depth) * s.height + c(y, s.height)) * s.width + c(x, s.width)) * 4;
    return {texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
}

// OpenCL's linear filter with clamp-to-edge at a normalised position, in double precision.
Texel linear_reference(const std::vector<float>& texels, const Shape& s, const std::array<float, 4>& at)
{
    const size_t extent[3] = {s.width, s.height, s.depth};
    long first[3];
    double weight[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double u = static_cast<double>(at[axis]) * static_cast<double>(extent[axis]) - 0.5;
        first[axis] = static_cast<long>(std::floor(u));
        weight[axis] = u - std::floor(u);
    }
    if (s.type != TextureDesc::type_3d) weight[2] = 0.0, first[2] = 0;
    if (s.type == TextureDesc::type_1d) weight[1] = 0.0, first[1] = 0;
    std::array<double, 4> sum{};
    for (int corner = 0; corner < 8; ++corner) {
        double w = 1.0;
        long p[3];
        for (int axis = 0; axis < 3; ++axis) {
            const int side = (corner >> axis) & 1;
            w *= side ? weight[axis] : 1.0 - weight[axis];
            p[axis] = first[axis] + side;
        }
        const Texel t = texel(texels, s, p[0], p[1], p[2]);
        for (int c = 0; c < 4; ++c) sum[c] += w * t[c];
    }
    return {static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2]),
            static_cast<float>(sum[3])};
}

// Integer reads at `texel_at` and normalised reads at `at` through the layer, in one storage:
// two texels a position.
std::vector<float> layer_reads(const char* storage, const Shape& shape, const std::vector<float>& texels,
                               const std::vector<int32_t>& texel_at, const std::vector<float>& at)
{
    Storage chosen(storage);
    const int count = static_cast<int>(at.size() / 4);
    auto texture = TextureHolder::Make(test::queue(), desc_of(shape), texels.data());
    auto integer_positions = MemoryHolder::Make(test::queue(), texel_at.data(), texel_at.size() * sizeof(int32_t));
    auto positions = MemoryHolder::Make(test::queue(), at.data(), at.size() * sizeof(float));
    auto out = MemoryHolder::Make(test::queue(), nullptr, static_cast<size_t>(count) * 8 * sizeof(float));
    Function reads(test::queue(), shape.kernel, true, "");
    reads.execute([&](CommandEncoder& e) {
        e.set(texture, 0);
        e.set(integer_positions, 1);
        e.set(positions, 2);
        e.set(out, 3);
        e.set(int32_t{count}, 4);
        return CommandEncoder::Size{static_cast<size_t>(count), 1, 1};
    });
    const std::vector<uint8_t> bytes = test::read(out);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

} // namespace

TEST(TextureStorage, BufferReadsMatchImageReadsAndOpenCLsLinearFilter)
{
    const Shape shapes[] = {
        {TextureDesc::type_1d, 7, 1, 1, "kernel_test_layer_reads_1d"},
        {TextureDesc::type_2d, 5, 4, 1, "kernel_test_layer_reads_2d"},
        {TextureDesc::type_3d, 4, 3, 5, "kernel_test_layer_reads_3d"},
    };
    // Integer positions inside, on and beyond every edge.
    const std::vector<int32_t> texel_at = {
        0, 0, 0, 0,    3, 2, 1, 0,   -1, -1, -1, 0,  4, 3, 4, 0,    7, 4, 5, 0,    -5, 9, 2, 0,
        100, -100, 100, 0,  INT_MIN, INT_MAX, INT_MIN, 0,  2, 1, 3, 0,  1, 2, 0, 0,  6, 0, 4, 0,  0, 3, 2, 0,
    };
    // Normalised positions: corners, texel centres and edges, between texels, and outside.
    const std::vector<float> at = {
        0.0f, 0.0f, 0.0f, 0.0f,     1.0f, 1.0f, 1.0f, 0.0f,      0.5f, 0.5f, 0.5f, 0.0f,
        0.13f, 0.77f, 0.41f, 0.0f,  -0.2f, 1.3f, 0.9f, 0.0f,     0.999f, 0.001f, 0.62f, 0.0f,
        0.1f, 0.125f, 0.1f, 0.0f,   0.35f, 0.6f, 0.05f, 0.0f,    0.71f, 0.29f, 0.83f, 0.0f,
        -7.0f, 3.0f, -0.01f, 0.0f,  0.58f, 0.93f, 0.27f, 0.0f,   0.26f, 0.44f, 0.68f, 0.0f,
    };
    const size_t count = at.size() / 4;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.kernel);
        const auto texels = test::pattern(shape.width, shape.height, shape.depth, 0.5f);
        const auto image = layer_reads("image", shape, texels, texel_at, at);
        const auto buffer = layer_reads("buffer", shape, texels, texel_at, at);
        ASSERT_EQ(buffer.size(), count * 8);
        for (size_t i = 0; i < count; ++i) {
            const int32_t* p = &texel_at[i * 4];
            const Texel nearest = texel(texels, shape, p[0], shape.type == TextureDesc::type_1d ? 0 : p[1],
                                        shape.type == TextureDesc::type_3d ? p[2] : 0);
            const Texel linear = linear_reference(texels, shape, {at[i * 4], at[i * 4 + 1], at[i * 4 + 2], 0.0f});
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE("position " + std::to_string(i) + " channel " + std::to_string(c));
                EXPECT_EQ(buffer[i * 8 + c], nearest[c]);
                EXPECT_EQ(image[i * 8 + c], nearest[c]);
                EXPECT_NEAR(buffer[i * 8 + 4 + c], linear[c], 1e-5);
                EXPECT_NEAR(buffer[i * 8 + 4 + c], image[i * 8 + 4 + c], 1e-5);
            }
        }
    }
}

// A position far outside, or NaN, still reads inside the buffer: the far edge texel itself (the
// fraction there is 0), or NaN.
TEST(TextureStorage, HugeAndNaNPositionsStayInsideTheBuffer)
{
    const Shape shapes[] = {
        {TextureDesc::type_1d, 7, 1, 1, "kernel_test_layer_reads_1d"},
        {TextureDesc::type_2d, 5, 4, 1, "kernel_test_layer_reads_2d"},
        {TextureDesc::type_3d, 4, 3, 5, "kernel_test_layer_reads_3d"},
    };
    const float nan = std::nanf("");
    const std::vector<float> at = {1e30f, 1e30f, 1e30f, 0.0f, -1e30f, -1e30f, -1e30f, 0.0f,
                                   nan, 0.5f, 0.5f, 0.0f};
    const std::vector<int32_t> texel_at(at.size(), 0);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.kernel);
        const auto texels = test::pattern(shape.width, shape.height, shape.depth, 0.5f);
        const auto buffer = layer_reads("buffer", shape, texels, texel_at, at);
        ASSERT_EQ(buffer.size(), 3u * 8);
        const long far[3] = {static_cast<long>(shape.width) - 1, static_cast<long>(shape.height) - 1,
                             static_cast<long>(shape.depth) - 1};
        const Texel last = texel(texels, shape, far[0], far[1], far[2]);
        const Texel first = texel(texels, shape, 0, 0, 0);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(buffer[4 + c], last[c]) << c;
            EXPECT_EQ(buffer[8 + 4 + c], first[c]) << c;
            EXPECT_TRUE(std::isnan(buffer[16 + 4 + c])) << c << ": " << buffer[16 + 4 + c];
        }
    }
}

TEST(TextureStorage, HalfWritesRoundAsAHalfImageDoes)
{
    // Ties to even, either side of a tie, the largest half and beyond, a half subnormal, signs.
    const std::vector<float> colours = {
        1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f, 1.0f + 0x1p-11f + 0x1p-20f, 1.0f + 0x1p-11f - 0x1p-22f,
        65519.0f, 65520.0f, 70000.0f, -70000.0f,
        1e-7f, 0x1p-25f, -0.0f, -3.14159f,
        0.1f, 2048.5f, 2049.0f, -0.33333f,
    };
    const Shape row{TextureDesc::type_2d, colours.size() / 4, 1, 1, "kernel_test_layer_write"};
    auto write = [&](const char* storage) {
        Storage chosen(storage);
        auto texture = TextureHolder::Make(test::queue(), desc_of(row, TextureDesc::float16));
        auto values = MemoryHolder::Make(test::queue(), colours.data(), colours.size() * sizeof(float));
        Function writes(test::queue(), row.kernel, true, "");
        writes.execute([&](CommandEncoder& e) {
            e.set(texture, 0);
            e.set(values, 1);
            e.set(static_cast<int32_t>(row.width), 2);
            return CommandEncoder::Size{row.width, 1, 1};
        });
        std::vector<uint16_t> halves(texture->get_length() / sizeof(uint16_t));
        EXPECT_FALSE(texture->get_contents(reinterpret_cast<float*>(halves.data()), texture->get_length()));
        return halves;
    };
    const auto image = write("image");
    const auto buffer = write("buffer");
    EXPECT_EQ(buffer, image);
    // Round to nearest even: 1 + 2^-11 is a tie going down to 1, 1 + 3 x 2^-11 one going up.
    EXPECT_EQ(buffer[0], 0x3C00);
    EXPECT_EQ(buffer[1], 0x3C02);
    EXPECT_EQ(buffer[2], 0x3C01);
    EXPECT_EQ(buffer[3], 0x3C00);
    EXPECT_EQ(buffer[4], 0x7BFF);
}

TEST(TextureStorage, ATextureOfTheOtherStorageIsRefusedByName)
{
    std::shared_ptr<TextureHolder> image;
    {
        Storage chosen("image");
        image = TextureHolder::Make(test::queue(), test::desc_2d(2, 2));
    }
    Storage chosen("buffer");
    Function fill(test::queue(), "kernel_test_fill", true, "");
    try {
        fill.execute([&](CommandEncoder& e) {
            e.set(image, 0);
            return CommandEncoder::Size{2, 2, 1};
        });
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("kernel_test_fill the texture buffer at index: 0"), std::string::npos)
            << e.what();
    }
}

namespace {

// What the stub driver's GPU, the machine's one device, does not do as it should; run where the
// stub is the only driver.
std::string stub_storage_failures()
{
    gpu_device_cache cache;
    const auto devices = cache.get_device_list(device_kinds_all);
    if (devices.size() != 1) return "the stub GPU is not the one device\n";
    const void* queue = cache.get_command_queue(get_device_id(devices.front()));
    const cl_device_id device = static_cast<const clHelper::Device*>(devices.front())->clDeviceID;
    const std::string refusal = "CELLUVIA_TEXTURE_STORAGE=image is refused: the OpenCL device has no image "
                                "support (device \"Stub GPU\", platform \"Stub platform\")";
    const struct {
        const char* no_images;
        const char* setting; // null: unset
        size_t width, height;
        const char* made;    // "image", "buffer" or the start of the failure's text
        size_t extent;       // of the largest 2D texture
    } rows[] = {
        {"", nullptr, 8, 8, "image", 8192},
        {"", "buffer", 8, 8, "buffer", 8192},
        {"", "buffer", 8193, 1, "Unable to create texture", 8192},
        {"1", nullptr, 8, 8, "buffer", 4095},
        {"1", "", 8, 8, "buffer", 4095},
        {"1", "buffer", 8, 8, "buffer", 4095},
        // One 64 KiB allocation holds the 16-byte header and 4095 float texels, not 4096.
        {"1", nullptr, 4095, 1, "buffer", 4095},
        {"1", nullptr, 4096, 1, "Unable to create texture", 4095},
        {"1", nullptr, 64, 64, "Unable to create texture", 4095},
        {"1", "image", 8, 8, refusal.c_str(), 4095},
    };
    std::string failures;
    for (const auto& row : rows) {
        setenv("CELLUVIA_STUB_ICD_NO_IMAGES", row.no_images, 1);
        if (row.setting) setenv("CELLUVIA_TEXTURE_STORAGE", row.setting, 1);
        else unsetenv("CELLUVIA_TEXTURE_STORAGE");
        const std::string name = std::string("images ") + (*row.no_images ? "no" : "yes") + ", setting "
            + (row.setting ? row.setting : "unset") + ", " + std::to_string(row.width) + " x "
            + std::to_string(row.height) + ": ";
        std::string made;
        const auto pixels = test::pattern(row.width, row.height);
        try {
            auto texture = TextureHolder::Make(queue, test::desc_2d(row.width, row.height), pixels.data());
            cl_mem_object_type type = 0;
            clGetMemObjectInfo(static_cast<cl_mem>(texture->get_memory()), CL_MEM_TYPE, sizeof(type), &type,
                               nullptr);
            made = type == CL_MEM_OBJECT_BUFFER ? "buffer" : "image";
            std::vector<float> back;
            if (texture->get_contents(back) || !std::equal(pixels.begin(), pixels.end(), back.begin()))
                failures += name + "the texels did not come back\n";
        } catch (const texture::memory_exception& e) {
            made = e.what();
        }
        if (!made.starts_with(row.made)) failures += name + "made " + made + ", not " + row.made + "\n";
        const size_t extent = max_texture_2d_extent(queue).width;
        if (extent != row.extent || max_texture_2d_extent(queue).height != row.extent)
            failures += name + "largest 2D texture " + std::to_string(extent) + "\n";
    }
    // A program built there would be built for the storage that cannot be: the device is refused.
    try {
        opencl::texture_storage(device);
        failures += "images asked for where there are none were not refused\n";
    } catch (const device_error& e) {
        if (e.what() != refusal) failures += std::string("refused with ") + e.what() + "\n";
    }
    return failures;
}

} // namespace

// The stub driver's GPU, alone on the machine, with and without image support (OpenCL 3.0 makes it
// optional). Without it, textures live in buffers whatever the device's type would choose, sized by
// the device's memory (its image limits read 0), and a setting that asks for images there is refused
// naming the device. The driver loader reads its vendor list once, so this runs in a child process.
TEST(TextureStorage, ADeviceWithoutImageSupportKeepsItsTexturesInBuffers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto root = std::filesystem::path(testing::TempDir()) / "no-image-vendors";
    const std::string folder = test::opencl_vendor_folder(root, {.stub = true});
    setenv("OCL_ICD_VENDORS", folder.c_str(), 1);
    setenv("CELLUVIA_STUB_ICD_FAULT", "build", 1);
    unsetenv("OPENCL_LAYERS");
    EXPECT_EXIT(
        {
            const std::string failures = stub_storage_failures();
            std::fputs(failures.c_str(), stderr);
            std::exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    unsetenv("OCL_ICD_VENDORS");
    unsetenv("CELLUVIA_STUB_ICD_FAULT");
    unsetenv("CELLUVIA_STUB_ICD_NO_IMAGES");
}
