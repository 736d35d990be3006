/*
 * Shared test fixture: a single lazily created OpenCL command queue, a global environment that
 * drains it at the end, and helpers that build RGBA float images on the host, move them to and
 * from TextureHolder textures, and model half-precision rounding. The queue comes from the first
 * platform and its first device of any type.
 */
#pragma once
// One OpenCL queue per test process on the first device (PoCL here), and small texture helpers.

#include "celluvia/gpu/TextureHolder.hpp"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace celluvia::test {

// Set inside the queue initialiser, so the teardown can tell whether a queue was ever requested
// without creating one just to drain it.
inline bool& queue_made()
{
    static bool made = false;
    return made;
}

inline const void* queue()
{
    // The lambda runs once, on the first call. Any failing step returns a null queue, which
    // CELLUVIA_REQUIRE_QUEUE turns into a failed test.
    static cl_command_queue q = [] {
        queue_made() = true;
        cl_platform_id platform = nullptr;
        cl_device_id device = nullptr;
        cl_int err = clGetPlatformIDs(1, &platform, nullptr);
        if (err == CL_SUCCESS) err = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
        if (err != CL_SUCCESS) return static_cast<cl_command_queue>(nullptr);
        cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
        if (err != CL_SUCCESS) return static_cast<cl_command_queue>(nullptr);
        cl_command_queue created = clCreateCommandQueue(context, device, 0, &err);
        return err == CL_SUCCESS ? created : nullptr;
    }();
    return q;
}

// Blocks until every launch queued so far has finished. Readers of texture contents depend on it.
inline void finish() { clFinish(static_cast<cl_command_queue>(const_cast<void*>(queue()))); }

// Launches are queued without waiting; drain them when the tests end, before the exit handlers
// run: PoCL crashes when it still compiles a launch while the process tears its compiler down.
struct DrainQueueAtEnd : ::testing::Environment {
    void TearDown() override
    {
        if (queue_made() && queue())
            finish();
    }
};
// Registered during static initialisation, before main runs the tests. googletest takes ownership
// of the environment object.
inline ::testing::Environment* const drain_queue_at_end = ::testing::AddGlobalTestEnvironment(new DrainQueueAtEnd);

struct Image {
    size_t width = 0;
    size_t height = 0;
    std::vector<float> texels; // RGBA, rows packed

    // Index of the red float of texel (x, y). There is no bounds check.
    float* at(size_t x, size_t y) { return &texels[(y * width + x) * 4]; }
    const float* at(size_t x, size_t y) const { return &texels[(y * width + x) * 4]; }
};

inline Image make_image(size_t width, size_t height, float r, float g, float b, float a)
{
    Image image{width, height, {}};
    image.texels.resize(width * height * 4);
    for (size_t i = 0; i < width * height; ++i) {
        image.texels[i * 4 + 0] = r;
        image.texels[i * 4 + 1] = g;
        image.texels[i * 4 + 2] = b;
        image.texels[i * 4 + 3] = a;
    }
    return image;
}

// Deterministic values in [lo, hi).
inline Image random_image(size_t width, size_t height, uint32_t seed, float lo = 0.0f, float hi = 1.0f)
{
    Image image{width, height, {}};
    image.texels.resize(width * height * 4);
    uint32_t s = seed;
    for (auto& v : image.texels) {
        s = s * 1664525u + 1013904223u;
        v = lo + (hi - lo) * static_cast<float>(s >> 8) / 16777216.0f;
    }
    return image;
}

inline TextureDesc desc_2d(size_t width, size_t height, TextureDesc::PixelFormat format = TextureDesc::float32)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.channels = 4;
    desc.pixel_format = format;
    // A height of 1 makes a 1D texture. Every texture has four channels and is readable and
    // writable.
    desc.type = height != 1 ? TextureDesc::type_2d : TextureDesc::type_1d;
    desc.mem_flags = TextureDesc::read_write;
    return desc;
}

inline std::shared_ptr<TextureHolder> upload(const Image& image)
{
    return TextureHolder::Make(queue(), desc_2d(image.width, image.height), image.texels.data());
}

inline std::shared_ptr<TextureHolder> empty_texture(size_t width, size_t height)
{
    return TextureHolder::Make(queue(), desc_2d(width, height));
}

// Float32 textures only: width x height x depth RGBA floats.
inline std::vector<float> contents(const std::shared_ptr<TextureHolder>& texture)
{
    // The queue is drained first, so the read sees every launch queued before it.
    finish();
    // The size assumes four float32 channels. On a failed read the test is marked failed, but the
    // zero-filled vector is still returned.
    std::vector<float> values(texture->get_width() * texture->get_height() * texture->get_depth() * 4);
    Error error = texture->get_contents(values.data(), values.size() * sizeof(float));
    EXPECT_FALSE(error) << error.message();
    return values;
}

inline Image download(const std::shared_ptr<TextureHolder>& texture)
{
    return Image{texture->get_width(), texture->get_height(), contents(texture)};
}

inline float to_half_and_back(float v)
{
    // Round to the nearest half-precision value, as a half texture stores it.
    if (v == 0.0f || !std::isfinite(v)) return v;
    // frexp writes v as m x 2^exponent with m in [0.5, 1). A half has 11 significant bits, so the
    // spacing is 2^(exponent - 11), never finer than 2^-24. For example v = 1.0 gives exponent 1
    // and a step of 2^-10.
    int exponent = 0;
    std::frexp(v, &exponent);
    const int e = std::max(exponent - 11, -24);
    const float step = std::ldexp(1.0f, e);
    return std::nearbyint(v / step) * step;
}

// ASSERT returns from the enclosing function, so the macro only works in functions returning void.
// The do-while makes it a single statement.
#define CELLUVIA_REQUIRE_QUEUE()                                                                                \
    do {                                                                                                        \
        ASSERT_NE(::celluvia::test::queue(), nullptr) << "no OpenCL device";                                    \
    } while (0)

} // namespace celluvia::test
