#pragma once
// One command queue per test process, on whichever OpenCL device the machine has (PoCL here).

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace celluvia::test {

inline gpu_device_cache& test_device_cache()
{
    static gpu_device_cache cache;
    return cache;
}

inline const void* shared_queue()
{
    static const void* queue = [] {
        const auto devices = test_device_cache().get_device_list(device_kind_gpu | device_kind_cpu);
        return devices.empty() ? nullptr : test_device_cache().get_command_queue(get_device_id(devices.front()));
    }();
    return queue;
}

// Another queue of the same device, for what is kept per queue.
inline const void* second_queue()
{
    static const void* queue = [] {
        const auto devices = test_device_cache().get_device_list(device_kind_gpu | device_kind_cpu);
        return devices.empty() ? nullptr : test_device_cache().get_command_queue(get_device_id(devices.front()));
    }();
    return queue;
}

inline std::shared_ptr<TextureHolder> make_texture(size_t width, size_t height, const std::vector<float>* pixels = nullptr)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    return TextureHolder::Make(shared_queue(), desc, pixels ? pixels->data() : nullptr, false);
}

inline std::vector<float> read_texture(const std::shared_ptr<TextureHolder>& texture)
{
    std::vector<float> pixels(texture->get_length() / sizeof(float));
    const Error error = texture->get_contents(pixels.data(), texture->get_length());
    EXPECT_FALSE(error) << error.message();
    return pixels;
}

// One row of RGBA pixels.
inline std::vector<float> pixel_row(const std::vector<std::array<float, 4>>& colours)
{
    std::vector<float> pixels;
    for (const auto& c : colours)
        pixels.insert(pixels.end(), c.begin(), c.end());
    return pixels;
}

// Runs the kernel over one row of pixels and reads the result back.
inline std::vector<float> run_on_row(Kernel& kernel, const std::vector<float>& pixels)
{
    auto source = make_texture(pixels.size() / 4, 1, &pixels);
    auto destination = make_texture(pixels.size() / 4, 1);
    kernel.process(source, destination);
    return read_texture(destination);
}

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue = shared_queue();
        if (queue == nullptr)
            GTEST_SKIP() << "no OpenCL device";
    }
    const void* queue = nullptr;
};

} // namespace celluvia::test
