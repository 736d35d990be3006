// Byte layouts of the OpenCL encoder, read back by a kernel that echoes its by-value arguments.
#include "gpu_test_support.hpp"

#include <celluvia/state/stream_space.hpp>

#include <gtest/gtest.h>

#include <cstring>

using namespace celluvia;

namespace {

// Copies the float's bit pattern with memcpy, so floats are compared word for word with what the
// kernel wrote, not by float equality.
uint32_t bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

} // namespace

TEST(CommandEncoder, ValuesArriveWithTheDeviceLayouts)
{
    // One group per stretch of words the checks walk: 7 for the two float3s, then bool4, bool3,
    // bool2, int3, bool, the three matrices, the 60-word record, and 2 for uint8 and int16. That
    // is 113 in all.
    constexpr size_t words = 7 + 4 + 4 + 2 + 4 + 1 + 9 + 4 + 16 + 60 + 2;
    auto out = MemoryHolder::Make(test::queue(), nullptr, words * sizeof(uint32_t));
    float3x3 m3;
    float2x2 m2;
    float4x4 m4;
    // The first index varies fastest as i grows, and the words are expected back in i order, so
    // storage puts that index fastest: m3(1,0) holds 11 and is read second.
    for (int i = 0; i < 9; ++i) m3(i % 3, i / 3) = static_cast<float>(10 + i);
    for (int i = 0; i < 4; ++i) m2(i % 2, i / 2) = static_cast<float>(20 + i);
    for (int i = 0; i < 16; ++i) m4(i % 4, i / 4) = static_cast<float>(30 + i);
    uint32_t record[60];
    for (uint32_t i = 0; i < 60; ++i) record[i] = 1000 + i;

    Function echo(test::queue(), "kernel_test_echo", true, "");
    echo.execute([&](CommandEncoder& e) {
        // Index 0 is the buffer the kernel writes into; indices 1 to 13 are the by-value arguments
        // it copies out.
        e.set(out, 0);
        e.set(float3{1.0f, 2.0f, 3.0f}, 1);
        e.set(float3{4.0f, 5.0f, 6.0f}, 2);
        e.set(bool4{1, 0, 1, 1}, 3);
        e.set(bool3{1, 0, 1}, 4);
        // The 7 comes back as 1, as the bool2 check expects: a nonzero lane is written as 1.
        e.set(bool2{0, 7}, 5);
        e.set(int3{-1, 2, -3}, 6);
        e.set(true, 7);
        e.set(m3, 8);
        e.set(m2, 9);
        e.set(m4, 10);
        // 60 words, 240 bytes, passed raw into the slot the third test fills with a
        // CLVA_StreamSpace.
        e.set_bytes(record, sizeof(record), 11);
        e.set(uint8_t{200}, 12);
        // Read back below through an int32 cast, so the kernel's word must carry the sign: -1234,
        // not the unsigned 16-bit pattern.
        e.set(int16_t{-1234}, 13);
        return CommandEncoder::Size{1, 1, 1};
    });
    auto bytes = test::read(out);
    const uint32_t* w = reinterpret_cast<const uint32_t*>(bytes.data());
    size_t n = 0;
    EXPECT_EQ(w[n++], bits(1.0f));
    EXPECT_EQ(w[n++], bits(2.0f));
    EXPECT_EQ(w[n++], bits(3.0f));
    // A float3 travels as 16 bytes with a zero fourth word; so do bool3 and int3.
    for (float v : {4.0f, 5.0f, 6.0f, 0.0f}) EXPECT_EQ(w[n++], bits(v));
    for (uint32_t v : {1u, 0u, 1u, 1u}) EXPECT_EQ(w[n++], v);
    for (uint32_t v : {1u, 0u, 1u, 0u}) EXPECT_EQ(w[n++], v);
    for (uint32_t v : {0u, 1u}) EXPECT_EQ(w[n++], v);
    // Negative lanes compare through their two's complement word, so -1 must have all bits set.
    for (int32_t v : {-1, 2, -3, 0}) EXPECT_EQ(w[n++], static_cast<uint32_t>(v));
    EXPECT_EQ(w[n++], 1u);
    // Matrices travel in their storage order: 36, 16 and 64 bytes.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(w[n++], bits(static_cast<float>(10 + i)));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w[n++], bits(static_cast<float>(20 + i)));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(w[n++], bits(static_cast<float>(30 + i)));
    for (uint32_t i = 0; i < 60; ++i) EXPECT_EQ(w[n++], 1000 + i);
    EXPECT_EQ(w[n++], 200u);
    EXPECT_EQ(static_cast<int32_t>(w[n++]), -1234);
    // Ending exactly at words proves every written word was checked and the layout sum is right.
    EXPECT_EQ(n, words);
}

TEST(CommandEncoder, ArgumentErrorsNameTheKernelAndIndex)
{
    Function echo(test::queue(), "kernel_test_echo", false, "");
    // Runs one argument setting inside execute and returns the runtime_error text, or "no error"
    // if nothing throws, so each case compares a full message.
    auto attempt = [&](auto&& set) {
        try {
            echo.execute([&](CommandEncoder& e) {
                set(e);
                return CommandEncoder::Size{1, 1, 1};
            });
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Index 40 is past the echo kernel's arguments, so CL_INVALID_ARG_INDEX and the device name
    // end the message.
    EXPECT_EQ(attempt([](CommandEncoder& e) { e.set(1.0f, 40); }),
              "Unable to pass to kernel kernel_test_echo bytes at index: 40, error code: " +
                  std::to_string(CL_INVALID_ARG_INDEX) + test::device_named());
    // An empty holder is reported with no error code, unlike a rejected index.
    EXPECT_EQ(attempt([](CommandEncoder& e) { e.set(std::shared_ptr<MemoryHolder>(), 0); }),
              "Unable to pass to kernel kernel_test_echo an empty memory holder at index: 0");
    EXPECT_EQ(attempt([](CommandEncoder& e) { e.set(std::shared_ptr<TextureHolder>(), 0); }),
              "Unable to pass to kernel kernel_test_echo an empty texture holder at index: 0");
    auto texture = test::make_texture(2, 2, test::pattern(2, 2));
    EXPECT_EQ(attempt([&](CommandEncoder& e) { e.set(texture, 40); }),
              "Unable to pass to kernel kernel_test_echo the texture buffer at index: 40, error code: " +
                  std::to_string(CL_INVALID_ARG_INDEX) + test::device_named());
}

TEST(CommandEncoder, StreamSpaceTravelsAs240Bytes)
{
    CLVA_StreamSpace space;
    space.type = CLVA_Camera;
    space.expandable = 1;
    space.transform_func.is_identity = 0;
    for (int i = 0; i < 16; ++i) {
        // Same fill order as the first test: forward element i sits at byte 12 + 4i, inverse
        // element i at 76 + 4i.
        space.transform_func.cs_forward_matrix(i % 4, i / 4) = static_cast<float>(i);
        space.transform_func.cs_inverse_matrix(i % 4, i / 4) = static_cast<float>(100 + i);
    }
    space.transform_func.cs_params.gamma.enabled = 1;
    space.transform_func.cs_params.gamma.gamma_side_break = 0.5f;
    space.transform_func.cs_params.log.enabled = 1;
    space.transform_func.cs_params.log.log2_base = 0.25f;
    space.transform_lut.is_identity = 0;
    space.transform_lut.forward = {1, 65, 4};
    space.transform_lut.inverse = {0, 33, 3};

    constexpr size_t words = 7 + 4 + 4 + 2 + 4 + 1 + 9 + 4 + 16 + 60 + 2;
    auto out = MemoryHolder::Make(test::queue(), nullptr, words * sizeof(uint32_t));
    Function echo(test::queue(), "kernel_test_echo", true, "");
    echo.execute([&](CommandEncoder& e) {
        e.set(out, 0);
        e.set(float3{}, 1);
        e.set(float3{}, 2);
        e.set(bool4{}, 3);
        e.set(bool3{}, 4);
        e.set(bool2{}, 5);
        e.set(int3{}, 6);
        e.set(false, 7);
        e.set(float3x3{}, 8);
        e.set(float2x2{}, 9);
        e.set(float4x4{}, 10);
        e.set(space, 11);
        e.set(uint8_t{0}, 12);
        e.set(int16_t{0}, 13);
        return CommandEncoder::Size{1, 1, 1};
    });
    auto bytes = test::read(out);
    // 62 words back from the end skips the record and the two trailing small integers: 113 - 62 =
    // 51 is the record's first word.
    const uint32_t* record = reinterpret_cast<const uint32_t*>(bytes.data()) + (words - 62);
    // Takes a byte offset into the record and divides by 4.
    auto at = [&](size_t offset) { return record[offset / 4]; };
    EXPECT_EQ(static_cast<int32_t>(at(0)), 30);
    EXPECT_EQ(at(4), 1u);
    EXPECT_EQ(at(8), 0u);
    EXPECT_EQ(at(12), bits(0.0f));
    EXPECT_EQ(at(12 + 4 * 15), bits(15.0f));
    // 12 + 64 = 76: the inverse matrix starts right after the 16 forward floats.
    EXPECT_EQ(at(76), bits(100.0f));
    // 76 + 64 = 140 is gamma.enabled; the side break lies 24 bytes on, at 164.
    EXPECT_EQ(at(140), 1u);
    EXPECT_EQ(at(164), bits(0.5f));
    EXPECT_EQ(at(168), 1u);
    EXPECT_EQ(at(208), bits(0.25f));
    EXPECT_EQ(at(212), 0u);
    // Forward's three words fill 216 to 224 and inverse's 228 to 236, closing the 240-byte record.
    EXPECT_EQ(at(216), 1u);
    EXPECT_EQ(at(220), 65u);
    EXPECT_EQ(at(224), 4u);
    EXPECT_EQ(at(228), 0u);
    EXPECT_EQ(at(232), 33u);
    EXPECT_EQ(at(236), 3u);
}
