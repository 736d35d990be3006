/*
 * Checks the CUDA CommandEncoder by reading its args_ vector directly, where each slot points at
 * the bytes of the kernel argument at that index. The tests set values through set and set_bytes
 * and then compare slot bytes with memcpy: growth and overwrite of slots, the byte layout of
 * scalars, vectors and booleans, copying of caller bytes, matrices taking no slot, holders passing
 * the address of their device handle, and the 236-byte layout of the stream-space record. Each
 * encoder is built from two null pointers, so only its argument storage is exercised and nothing
 * is launched.
 */
#include "celluvia/cuda/Function.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/state/stream_space.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using celluvia::cuda::CommandEncoder;

// Reads sizeof(T) bytes from the slot at index; memcpy avoids alignment assumptions, and at()
// throws std::out_of_range for an index past the end.
template <class T>
T value_at(const CommandEncoder& encoder, int index)
{
    T value;
    std::memcpy(&value, encoder.args_.at(static_cast<size_t>(index)), sizeof(T));
    return value;
}

// Like value_at but reads count consecutive elements, for vectors and raw byte arrays.
template <class T>
std::vector<T> values_at(const CommandEncoder& encoder, int index, size_t count)
{
    std::vector<T> values(count);
    std::memcpy(values.data(), encoder.args_.at(static_cast<size_t>(index)), count * sizeof(T));
    return values;
}

TEST(CudaCommandEncoder, GrowsToTheHighestIndexAndKeepsTheLastValue)
{
    // Setting index 5 on an empty encoder grows args_ to six slots and leaves the five skipped
    // ones null.
    CommandEncoder encoder(nullptr, nullptr);
    encoder.set(2.5f, 5);
    ASSERT_EQ(encoder.args_.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(encoder.args_[static_cast<size_t>(i)], nullptr) << i;

    // Setting an existing index twice neither grows args_ nor keeps the old value: the later -9
    // replaces 7.
    encoder.set(int32_t{7}, 1);
    encoder.set(int32_t{-9}, 1);
    EXPECT_EQ(encoder.args_.size(), 6u);
    EXPECT_EQ(value_at<int32_t>(encoder, 1), -9);
    EXPECT_EQ(value_at<float>(encoder, 5), 2.5f);
}

TEST(CudaCommandEncoder, ScalarsAndVectorsKeepTheDeviceBytes)
{
    CommandEncoder encoder(nullptr, nullptr);
    encoder.set(uint16_t{0x1234}, 0);
    // A bool3 of {1, 0, 7} is stored as three 4-byte elements normalised to {1, 0, 1}, so any
    // nonzero component reads as 1.
    encoder.set(celluvia::bool3{1, 0, 7}, 1);
    encoder.set(celluvia::float3{1.0f, 2.0f, 3.0f}, 2);
    encoder.set(celluvia::int2{-1, 4}, 3);
    encoder.set(uint32_t{0xA1B2C3D4u}, 4);
    encoder.set(true, 5);
    encoder.set(int8_t{-2}, 6);
    encoder.set(celluvia::uint4{1, 2, 3, 4}, 7);
    encoder.set(celluvia::bool4{0, 1, 0, 1}, 8);

    const auto* half = static_cast<const uint8_t*>(encoder.args_[0]);
    // A 16-bit value keeps its two bytes in little-endian order, 0x1234 giving 0x34 then 0x12.
    EXPECT_EQ(half[0], 0x34); // little-endian, two bytes
    EXPECT_EQ(half[1], 0x12);
    EXPECT_EQ(values_at<uint32_t>(encoder, 1, 3), (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(values_at<float>(encoder, 2, 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(values_at<int32_t>(encoder, 3, 2), (std::vector<int32_t>{-1, 4}));
    EXPECT_EQ(value_at<uint32_t>(encoder, 4), 0xA1B2C3D4u);
    // A plain bool takes one byte holding 1, unlike the 4-byte elements of the bool vectors.
    EXPECT_EQ(value_at<uint8_t>(encoder, 5), 1);
    EXPECT_EQ(value_at<int8_t>(encoder, 6), -2);
    EXPECT_EQ(values_at<uint32_t>(encoder, 7, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(values_at<uint32_t>(encoder, 8, 4), (std::vector<uint32_t>{0, 1, 0, 1}));
}

TEST(CudaCommandEncoder, BytesAreCopiedBeforeTheCallReturns)
{
    CommandEncoder encoder(nullptr, nullptr);
    // set_bytes copies the three bytes before returning, so zeroing bytes[0] afterwards leaves the
    // slot at {9, 8, 7}.
    uint8_t bytes[3] = {9, 8, 7};
    encoder.set_bytes(bytes, sizeof(bytes), 0);
    bytes[0] = 0;
    EXPECT_EQ(values_at<uint8_t>(encoder, 0, 3), (std::vector<uint8_t>{9, 8, 7}));
}

TEST(CudaCommandEncoder, MatricesTakeNoSlot)
{
    CommandEncoder encoder(nullptr, nullptr);
    // Matrices of any of the three sizes are ignored: even index 3 on an empty encoder does not
    // grow args_, and nothing is kept in kept_values.
    encoder.set(celluvia::float4x4(arma::fill::eye), 3);
    encoder.set(celluvia::float3x3(arma::fill::eye), 0);
    encoder.set(celluvia::float2x2(arma::fill::eye), 1);
    EXPECT_TRUE(encoder.args_.empty());
    EXPECT_TRUE(encoder.kept_values.empty());
}

// Holders whose device handles are plain host fields, to see what the encoder passes.
struct FakeTexture final : celluvia::TextureHolder {
    const void* get_memory() const override { return &object; }
    void* get_memory() override { return &object; }
    celluvia::Error get_contents(float*, size_t) const override { return celluvia::ok(); }
    celluvia::Error copy_to_device_buffer(void*) const override { return celluvia::ok(); }
    size_t get_width() const override { return 1; }
    size_t get_height() const override { return 1; }
    size_t get_depth() const override { return 1; }
    size_t get_channels() const override { return 4; }
    size_t get_length() const override { return 16; }
    celluvia::TextureDesc::PixelFormat get_pixel_format() const override { return celluvia::TextureDesc::float32; }
    celluvia::TextureDesc::Type get_type() const override { return celluvia::TextureDesc::type_2d; }
    celluvia::TextureDesc get_desc() const override { return {}; }
    // Twelve zeroed 64-bit words, so the texture's handle bytes are all zero.
    uint64_t object[12] = {};
};

struct FakeBuffer final : celluvia::MemoryHolder {
    size_t get_length() const override { return 4; }
    const void* get_memory() const override { return reinterpret_cast<const void*>(device_pointer); }
    void* get_memory() override { return reinterpret_cast<void*>(device_pointer); }
    // Returns the address of device_pointer, or null when it is 0; the encoder passes that
    // address, not the pointer's value.
    const void* get_pointer_to_memory() const override { return device_pointer ? &device_pointer : nullptr; }
    void* get_pointer_to_memory() override { return device_pointer ? &device_pointer : nullptr; }
    celluvia::Error get_contents(void*, size_t) const override { return celluvia::ok(); }
    uintptr_t device_pointer = 0x1000;
};

TEST(CudaCommandEncoder, TexturesAndBuffersPassTheAddressOfTheirHandles)
{
    CommandEncoder encoder(nullptr, nullptr);
    auto texture = std::make_shared<FakeTexture>();
    auto buffer = std::make_shared<FakeBuffer>();
    encoder.set(std::shared_ptr<celluvia::TextureHolder>(texture), 0);
    encoder.set(std::shared_ptr<celluvia::MemoryHolder>(buffer), 1);
    // Both slots point into the holders themselves and kept_values stays empty, so the encoder
    // keeps no copy of a handle and the holders must outlive the launch.
    EXPECT_EQ(encoder.args_[0], static_cast<void*>(texture->object));
    EXPECT_EQ(encoder.args_[1], static_cast<void*>(&buffer->device_pointer));
    EXPECT_TRUE(encoder.kept_values.empty()); // no copies of holders' handles

    // Empty holders leave the entry as it was.
    encoder.set(std::shared_ptr<celluvia::TextureHolder>(), 0);
    encoder.set(std::shared_ptr<celluvia::MemoryHolder>(), 2);
    EXPECT_EQ(encoder.args_[0], static_cast<void*>(texture->object));
    EXPECT_EQ(encoder.args_.size(), 2u);
}

TEST(CudaCommandEncoder, StreamSpaceTravelsAsThe236ByteDeviceRecord)
{
    celluvia::CLVA_StreamSpace space;
    space.type = CLVA_Camera;
    space.expandable = true;
    space.transform_func.is_identity = false;
    for (int i = 0; i < 16; ++i) {
        // Elements are written by linear index, so the record is expected to carry them in the
        // matrix's storage order.
        space.transform_func.cs_forward_matrix(i) = static_cast<float>(i) + 0.5f; // storage order
        space.transform_func.cs_inverse_matrix(i) = -static_cast<float>(i);
    }
    space.transform_func.cs_params.gamma.enabled = true;
    space.transform_func.cs_params.gamma.base = 2.4f;
    space.transform_func.cs_params.gamma.gamma_side_break = 0.018f;
    space.transform_func.cs_params.log.enabled = true;
    space.transform_func.cs_params.log.base = 10.0f;
    space.transform_func.cs_params.log.log2_base = 3.3219f;
    space.transform_lut.is_identity = false;
    space.transform_lut.forward = {true, 33, 3, nullptr};
    space.transform_lut.inverse = {false, 65, 4, nullptr};

    CommandEncoder encoder(nullptr, nullptr);
    // The record becomes one argument at index 2, so args_ grows to three slots.
    encoder.set(space, 2);
    ASSERT_EQ(encoder.args_.size(), 3u);
    const auto* record = static_cast<const uint8_t*>(encoder.args_[2]);
    const auto f32 = [&](size_t offset) { float v; std::memcpy(&v, record + offset, 4); return v; };
    const auto u32 = [&](size_t offset) { uint32_t v; std::memcpy(&v, record + offset, 4); return v; };

    // Offset 0 holds the type as a 4-byte integer, expected to be 30 for CLVA_Camera; bytes 4 and
    // 5 are one-byte flags.
    EXPECT_EQ(static_cast<int32_t>(u32(0)), 30);
    EXPECT_EQ(record[4], 1);   // expandable
    EXPECT_EQ(record[5], 0);   // transform_func.is_identity
    // The record is packed without alignment: the forward matrix fills bytes 6 to 69 and the
    // inverse 70 to 133, 64 bytes each.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(f32(6 + 4 * static_cast<size_t>(i)), static_cast<float>(i) + 0.5f);
        EXPECT_EQ(f32(70 + 4 * static_cast<size_t>(i)), -static_cast<float>(i));
    }
    EXPECT_EQ(u32(134), 1u);   // gamma.enabled, a flag in a 4-byte slot
    EXPECT_EQ(f32(138), 2.4f); // gamma.base
    // Offset 158 is gamma_side_break; the log block starts at 162 with its own 4-byte enabled
    // flag.
    EXPECT_EQ(f32(158), 0.018f);
    EXPECT_EQ(u32(162), 1u);   // log.enabled
    EXPECT_EQ(f32(166), 10.0f);
    EXPECT_EQ(f32(202), 3.3219f);
    EXPECT_EQ(record[206], 0); // padding
    EXPECT_EQ(record[207], 0);
    // After two padding bytes at 206 and 207, the LUT part starts at 208 with is_identity in a
    // 4-byte slot.
    EXPECT_EQ(u32(208), 0u);   // transform_lut.is_identity and its padding
    // Each LUT side takes 12 bytes, enabled, size and channels, and its pointer is not in the
    // record: forward at 212 to 223, inverse at 224 to 235.
    EXPECT_EQ(u32(212), 1u);
    EXPECT_EQ(u32(216), 33u);
    EXPECT_EQ(u32(220), 3u);
    EXPECT_EQ(u32(224), 0u);
    EXPECT_EQ(u32(228), 65u);
    EXPECT_EQ(u32(232), 4u); // inverse.channels: the last field of the 236 bytes

    // A default record: identity flags set, both LUT sides enabled with size 4.
    encoder.set(celluvia::CLVA_StreamSpace{}, 0);
    const auto* plain = static_cast<const uint8_t*>(encoder.args_[0]);
    EXPECT_EQ(plain[5], 1);
    EXPECT_EQ(plain[208], 1);
    uint32_t size = 0;
    std::memcpy(&size, plain + 216, 4);
    EXPECT_EQ(size, 4u);
}

} // namespace
