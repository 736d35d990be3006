// Textures and buffers of the OpenCL back end.
#include "gpu_test_support.hpp"
#include "opencl/Holders.hpp"
#include "celluvia/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace celluvia;

// Length is width × height × 4 channels × bytes per channel. 1920 × 1080 × 4 = 8294400 for uint8,
// twice that for the 16-bit formats and four times for the 32-bit ones.
TEST(TextureHolder, LengthPerPixelFormatAt1080p)
{
    const struct {
        TextureDesc::PixelFormat format;
        size_t length;
    } cases[] = {
        {TextureDesc::float32, 33177600}, {TextureDesc::float16, 16588800}, {TextureDesc::uint8, 8294400},
        {TextureDesc::uint16, 16588800},  {TextureDesc::uint32, 33177600},
    };
    for (const auto& c : cases) {
        auto texture = TextureHolder::Make(test::queue(), test::desc_2d(1920, 1080, c.format));
        EXPECT_EQ(texture->get_length(), c.length) << c.format;
        EXPECT_EQ(texture->get_pixel_format(), c.format);
    }
}

// A buffer one byte shorter than the texture is refused with code 503 before anything is copied,
// so every float keeps its −7 marker. The vector overload then reads the whole texture into
// storage it sizes itself.
TEST(TextureHolder, ShortReadReturns503AndWritesNothing)
{
    auto texels = test::pattern(4, 3);
    auto texture = test::make_texture(4, 3, texels);
    std::vector<float> buffer(texels.size(), -7.0f);
    Error e = texture->get_contents(buffer.data(), texture->get_length() - 1);
    EXPECT_EQ(e.code(), 503);
    EXPECT_EQ(e.message(), "Texture length greater then buffer length");
    for (float v : buffer) ASSERT_EQ(v, -7.0f);

    std::vector<float> all;
    EXPECT_FALSE(texture->get_contents(all));
    EXPECT_EQ(all.size(), texture->get_length());
    EXPECT_TRUE(std::equal(texels.begin(), texels.end(), all.begin()));
}

// The 5 × 4 × 3 description is uploaded and read back unchanged, then copied through the
// kernel_test_copy3d kernel into a second texture of the same description.
TEST(TextureHolder, ThreeDimensionalTextureRoundTrips)
{
    TextureDesc desc = test::desc_2d(5, 4);
    desc.depth = 3;
    desc.type = TextureDesc::type_3d;
    auto texels = test::pattern(5, 4, 3);
    auto source = TextureHolder::Make(test::queue(), desc, texels.data());
    EXPECT_EQ(test::read(source), texels);

    auto destination = TextureHolder::Make(test::queue(), desc);
    Kernel copy(test::queue(), "kernel_test_copy3d", source, destination, true, "");
    copy.process();
    EXPECT_EQ(test::read(destination), texels);
}

// Equality ignores the label but does compare the memory flags.
TEST(TextureHolder, DescriptionsCompareWithoutLabel)
{
    TextureDesc a = test::desc_2d(8, 8);
    TextureDesc b = a;
    b.label = "another role";
    EXPECT_EQ(a, b);
    b.mem_flags = TextureDesc::intermediate;
    EXPECT_NE(a, b);
}

// Extents of n × 1 × 1 give a 1D texture, n × m × 1 a 2D one and three extents above 1 a 3D one.
// Every texture made through the command has four float32 channels and read_write flags.
TEST(TextureHolder, MakeTextureChoosesTheTypeFromTheExtents)
{
    Command command(test::queue(), false);
    const struct {
        size_t w, h, d;
        TextureDesc::Type type;
    } cases[] = {{64, 1, 1, TextureDesc::type_1d}, {64, 64, 1, TextureDesc::type_2d}, {16, 16, 16, TextureDesc::type_3d}};
    for (const auto& c : cases) {
        auto texture = command.make_texture(c.w, c.h, c.d);
        EXPECT_EQ(texture->get_type(), c.type);
        EXPECT_EQ(texture->get_pixel_format(), TextureDesc::float32);
        EXPECT_EQ(texture->get_channels(), 4u);
        EXPECT_EQ(texture->get_desc().mem_flags, TextureDesc::read_write);
    }
}

// Asks OpenCL for the flags it was actually given. read_only maps to CL_MEM_READ_ONLY, while
// intermediate sets neither the read-only nor the write-only bit.
TEST(TextureHolder, AccessFlagsFollowTheDescription)
{
    auto flags_of = [](TextureDesc::MemFlags flags) {
        TextureDesc desc = test::desc_2d(4, 4);
        desc.mem_flags = flags;
        auto texture = TextureHolder::Make(test::queue(), desc);
        cl_mem_flags value = 0;
        clGetMemObjectInfo(static_cast<cl_mem>(texture->get_memory()), CL_MEM_FLAGS, sizeof(value), &value, nullptr);
        return value;
    };
    EXPECT_TRUE(flags_of(TextureDesc::read_only) & CL_MEM_READ_ONLY);
    EXPECT_EQ(flags_of(TextureDesc::intermediate) & (CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY), 0u);
}

// A zero width makes image creation fail. Make must throw texture::memory_exception, whose text
// carries the negative OpenCL code, and must add exactly one marker line to the log.
TEST(TextureHolder, FailedAllocationIsAMemoryExceptionWithOneLogLine)
{
    const std::string marker = "TextureHolder::Make: Unable to create texture: ";
    // Counts marker lines rather than checking the last line, since the shared log file may
    // already hold lines from earlier tests.
    auto count_lines = [&] {
        std::ifstream log(log_file_path());
        std::string line;
        int n = 0;
        while (std::getline(log, line)) n += line.find(marker) != std::string::npos;
        return n;
    };
    const int before = count_lines();
    try {
        TextureHolder::Make(test::queue(), test::desc_2d(0, 4));
        FAIL();
    } catch (const texture::memory_exception& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Unable to create texture: -")) << e.what();
    }
    EXPECT_EQ(count_lines(), before + 1);
}

// With the last argument true, the pointer handed to Make is the device buffer's handle, not host
// memory, and the texels are filled from that buffer.
TEST(TextureHolder, FillsFromADeviceBufferAndCopiesBackIntoOne)
{
    auto texels = test::pattern(6, 5);
    auto buffer = MemoryHolder::Make(test::queue(), texels.data(), texels.size() * sizeof(float));
    auto texture = TextureHolder::Make(test::queue(), test::desc_2d(6, 5),
                                       static_cast<const float*>(buffer->get_memory()), true);
    EXPECT_EQ(test::read(texture), texels);

    auto target = MemoryHolder::Make(test::queue(), nullptr, texels.size() * sizeof(float));
    EXPECT_FALSE(texture->copy_to_device_buffer(target->get_memory()));
    auto bytes = test::read(target);
    EXPECT_EQ(std::memcmp(bytes.data(), texels.data(), bytes.size()), 0);

    // A null target is rejected with code 503 and its own message.
    Error e = texture->copy_to_device_buffer(nullptr);
    EXPECT_EQ(e.code(), 503);
    EXPECT_EQ(e.message(), "Target buffer is undefined");
}

// A copy from a device buffer that fails must not leave a texture with undefined texels behind.
TEST(TextureHolder, FailingCopyFromADeviceBufferMakesNoTexture)
{
    // 16 bytes cannot fill an 8 × 8 float32 texture of 8 × 8 × 4 × 4 = 1024 bytes, so Make must
    // throw instead of returning a texture.
    auto small = MemoryHolder::Make(test::queue(), nullptr, 16);
    EXPECT_THROW(TextureHolder::Make(test::queue(), test::desc_2d(8, 8), static_cast<const float*>(small->get_memory()),
                                     true),
                 texture::memory_exception);
}

TEST(MemoryHolder, AllocationWrappingAndReadBack)
{
    try {
        // A zero size is refused with a runtime_error whose text includes the size.
        MemoryHolder::Make(test::queue(), nullptr, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Device memory could not be allocated with size: 0");
    }

    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    auto buffer = MemoryHolder::Make(test::queue(), data.data(), data.size());
    EXPECT_EQ(buffer->get_length(), data.size());
    EXPECT_NE(buffer->get_pointer_to_memory(), nullptr);
    EXPECT_EQ(test::read(buffer), data);
    // Seven bytes are one short of the eight-byte buffer. The read fails with 503 and the 0xAB
    // markers stay untouched.
    std::vector<uint8_t> short_buffer(7, 0xAB);
    Error short_read = buffer->get_contents(short_buffer.data(), short_buffer.size());
    EXPECT_EQ(short_read.code(), 503);
    EXPECT_EQ(short_read.message(), "Buffer length not enough to copy memory object");
    EXPECT_EQ(short_buffer, std::vector<uint8_t>(7, 0xAB));

    // A wrapped buffer reports OpenCL's size and stays with its maker.
    cl_mem raw = static_cast<cl_mem>(buffer->get_memory());
    {
        // Wrapping an existing cl_mem takes the length from OpenCL. After the wrapper is destroyed
        // the reference count is back to 1, so raw stays owned by buffer alone.
        auto wrapped = MemoryHolder::Make(test::queue(), static_cast<void*>(raw));
        EXPECT_EQ(wrapped->get_length(), data.size());
    }
    cl_uint references = 0;
    clGetMemObjectInfo(raw, CL_MEM_REFERENCE_COUNT, sizeof(references), &references, nullptr);
    EXPECT_EQ(references, 1u);

    // An image of its own: a texture may be kept in a buffer.
    const opencl::Context context(test::queue());
    const cl_image_format format = opencl::image_format(test::desc_2d(2, 2));
    const cl_image_desc description = opencl::image_desc(test::desc_2d(2, 2));
    cl_int made = CL_SUCCESS;
    // An image is a cl_mem too, but Make refuses it with "not a memory object". The test therefore
    // releases the image itself, since no holder took it.
    cl_mem image = clCreateImage(context.get_command_context(), CL_MEM_READ_WRITE, &format, &description, nullptr, &made);
    ASSERT_EQ(made, CL_SUCCESS);
    try {
        MemoryHolder::Make(test::queue(), static_cast<void*>(image));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Device memory is not a memory object");
    }
    clReleaseMemObject(image);

    // Clearing memobj_ directly reaches the null-object paths. The pointer is null, and a 100-byte
    // read fails on the null object rather than on the length.
    opencl::MemoryHolder empty(test::queue(), static_cast<cl_mem>(buffer->get_memory()));
    empty.memobj_ = nullptr;
    EXPECT_EQ(empty.get_pointer_to_memory(), nullptr);
    EXPECT_EQ(empty.get_contents(short_buffer.data(), 100).message(), "Memory object is null");
}
