/*
 * Provides what the GPU tests share: one command queue per test process on the first OpenCL
 * device, 2D texture descriptions, RGBA test patterns and read-back helpers. shared_queue builds
 * the context and queue on its first call and sets queue_made. queue() hands that queue to the
 * library as an opaque pointer. The read helpers report a failed copy through gtest expectations
 * instead of throwing. A global test environment drains the queue when all tests end, but only if
 * some test made it.
 */
#include "gpu_test_support.hpp"
#include "opencl/clHelper.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace celluvia::test {

namespace {
// Set by the first call to shared_queue, so the teardown below waits only on a queue that exists
// and does not build a context just to drain it.
bool queue_made = false;
}

cl_command_queue shared_queue()
{
    // A function-local static, so the lambda runs once and every later call returns the same
    // queue.
    static cl_command_queue queue = [] {
        queue_made = true;
        auto devices = clHelper::GetAllDevices();
        if (devices.empty()) throw std::runtime_error("no OpenCL device for the tests");
        cl_int result = CL_SUCCESS;
        cl_device_id device = devices.front()->clDeviceID;
        cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
        if (result != CL_SUCCESS) throw std::runtime_error("test context");
        cl_command_queue q = clCreateCommandQueue(context, device, 0, &result);
        if (result != CL_SUCCESS) throw std::runtime_error("test queue");
        return q;
    }();
    return queue;
}

TextureDesc desc_2d(size_t width, size_t height, TextureDesc::PixelFormat format)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.pixel_format = format;
    desc.type = TextureDesc::type_2d;
    return desc;
}

std::vector<float> pattern(size_t width, size_t height, size_t depth, float seed)
{
    // Four floats per texel. For index 1 the value is seed + 37 / 100 + 0.25 = seed + 0.62, and
    // neighbouring channels always differ.
    std::vector<float> texels(width * height * depth * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = seed + static_cast<float>((i * 37) % 101) / 100.0f + static_cast<float>(i % 4) * 0.25f;
    return texels;
}

std::shared_ptr<TextureHolder> make_texture(size_t width, size_t height, const std::vector<float>& texels)
{
    return TextureHolder::Make(queue(), desc_2d(width, height), texels.data(), false);
}

std::vector<float> read(const std::shared_ptr<TextureHolder>& texture)
{
    // get_length is in bytes, so the vector holds length / sizeof(float) floats, exactly one
    // texture's worth.
    std::vector<float> texels(texture->get_length() / sizeof(float));
    Error e = texture->get_contents(texels.data(), texture->get_length());
    EXPECT_FALSE(e) << e.message();
    return texels;
}

std::vector<uint8_t> read(const std::shared_ptr<MemoryHolder>& buffer)
{
    std::vector<uint8_t> bytes;
    Error e = buffer->get_contents(bytes);
    EXPECT_FALSE(e) << e.message();
    return bytes;
}

void finish() { clFinish(shared_queue()); }

std::string device_named()
{
    cl_device_id device = nullptr;
    clGetCommandQueueInfo(shared_queue(), CL_QUEUE_DEVICE, sizeof(device), &device, nullptr);
    return clHelper::named(device);
}

namespace {
// Launches are queued without waiting; drain them when the tests end, before the exit handlers
// run: PoCL crashes when it still compiles a launch while the process tears its compiler down.
struct DrainQueueAtEnd : ::testing::Environment {
    void TearDown() override
    {
        if (queue_made)
            finish();
    }
};
::testing::Environment* const drain_queue_at_end = ::testing::AddGlobalTestEnvironment(new DrainQueueAtEnd);
} // namespace

} // namespace celluvia::test
