#pragma once
// One command queue per test process, on whichever OpenCL device the machine has (PoCL here).

#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace celluvia::test {

inline const void* shared_queue()
{
    static gpu_device_cache cache;
    static const void* queue = [] {
        const auto devices = cache.get_device_list(device_kind_gpu | device_kind_cpu);
        return devices.empty() ? nullptr : cache.get_command_queue(get_device_id(devices.front()));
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
