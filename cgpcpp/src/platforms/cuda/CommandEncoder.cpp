/*
 * Collects the argument pointers of one CUDA kernel launch in args_, one slot per index. Scalars
 * and small vectors are copied into heap storage kept in kept_values, so their pointers stay valid
 * as long as the encoder, while buffers and textures contribute their device pointer without a
 * copy. Vectors become arrays of plain 32-bit lanes, bool vectors become 0 or 1 per lane, and a
 * CLVA_StreamSpace is packed into the fixed device record whose layout the static asserts pin
 * down.
 */
#include "celluvia/cuda/Function.hpp"

#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/state/stream_space.hpp"

#include <array>
#include <cstring>
#include <stdexcept>

namespace celluvia::cuda {

// The device record that the packing below fills (the device header checks its own offsets).
static_assert(sizeof(device::CLVA_StreamSpace) == stream_space_record_size, "the CUDA build's stream-space record is 236 bytes");
// These checks fail the build if the host and device layouts of the packed record drift apart.
static_assert(offsetof(device::CLVA_StreamSpace, transform_lut) == 208, "transform_lut offset");
static_assert(offsetof(device::CLVA_GammaParameters, base) == 4 && offsetof(device::CLVA_GammaParameters, gamma_side_break) == 24,
              "gamma floats follow the flag's 4-byte slot");
static_assert(offsetof(device::CLVA_LogParameters, base) == 4 && offsetof(device::CLVA_LogParameters, log2_base) == 40,
              "log floats follow the flag's 4-byte slot");

// Grows args_ so that index is a valid slot, filling new slots with nullptr; a negative index
// throws, naming the kernel when there is a function.
void CommandEncoder::grow(int index)
{
    if (index < 0)
        throw std::out_of_range("Negative kernel argument index for kernel: " + (function_ ? function_->kernel_name_ : std::string()));
    if (static_cast<size_t>(index) + 1 > args_.size())
        args_.resize(static_cast<size_t>(index) + 1, nullptr);
}

// Copies value to the heap and points the slot at the copy; an earlier value at the same index
// stays in kept_values but is no longer referenced.
template <class T>
void CommandEncoder::keep(const T& value, int index)
{
    grow(index);
    auto kept = std::make_shared<T>(value);
    args_[static_cast<size_t>(index)] = kept.get();
    kept_values.emplace_back(std::move(kept));
}

// Packs the host description into the device struct and copies its bytes out, so the record is
// exactly stream_space_record_size bytes.
std::array<uint8_t, stream_space_record_size> pack_stream_space_record(const CLVA_StreamSpace& value)
{
    const device::CLVA_StreamSpace packed = celluvia::pack_stream_space(value);
    std::array<uint8_t, stream_space_record_size> record;
    std::memcpy(record.data(), &packed, record.size());
    return record;
}

void CommandEncoder::set(const CLVA_StreamSpace& value, int index)
{
    const auto record = pack_stream_space_record(value);
    set_bytes(record.data(), record.size(), index);
}

namespace {

// Each lane becomes 1u when non-zero and 0u otherwise, giving four-byte flags.
template <size_t N, class Vector>
std::array<uint32_t, N> as_flags(const Vector& value)
{
    std::array<uint32_t, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = value[i] != 0 ? 1u : 0u;
    return out;
}

// Copies the first N lanes, converting each to T.
template <class T, size_t N, class Vector>
std::array<T, N> as_array(const Vector& value)
{
    std::array<T, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = value[i];
    return out;
}

} // namespace

void CommandEncoder::set(const bool4& value, int index) { keep(as_flags<4>(value), index); }
void CommandEncoder::set(const bool3& value, int index) { keep(as_flags<3>(value), index); }
void CommandEncoder::set(const bool2& value, int index) { keep(as_flags<2>(value), index); }
void CommandEncoder::set(const int4& value, int index) { keep(as_array<int32_t, 4>(value), index); }
void CommandEncoder::set(const int3& value, int index) { keep(as_array<int32_t, 3>(value), index); }
void CommandEncoder::set(const int2& value, int index) { keep(as_array<int32_t, 2>(value), index); }
void CommandEncoder::set(const uint4& value, int index) { keep(as_array<uint32_t, 4>(value), index); }
void CommandEncoder::set(const uint3& value, int index) { keep(as_array<uint32_t, 3>(value), index); }
void CommandEncoder::set(const uint2& value, int index) { keep(as_array<uint32_t, 2>(value), index); }
// Matrices take no slot in this back end: no device function of the CUDA code receives one by value.
void CommandEncoder::set(const float4x4&, int) {}
void CommandEncoder::set(const float3x3&, int) {}
void CommandEncoder::set(const float2x2&, int) {}
void CommandEncoder::set(const float4& value, int index) { keep(as_array<float, 4>(value), index); }
void CommandEncoder::set(const float3& value, int index) { keep(as_array<float, 3>(value), index); }
void CommandEncoder::set(const float2& value, int index) { keep(as_array<float, 2>(value), index); }
void CommandEncoder::set(float value, int index) { keep(value, index); }
// The unsigned and narrow types go through set_bytes, so the slot points at a byte copy of the
// value.
void CommandEncoder::set(uint32_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(uint16_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(uint8_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(int32_t value, int index) { keep(value, index); }
void CommandEncoder::set(int16_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(int8_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(char value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(bool value, int index) { keep(value, index); }

void CommandEncoder::set_bytes(const void* bytes, size_t length, int index)
{
    grow(index);
    // Always allocates at least one zeroed byte, so a zero length still yields a non-null slot.
    auto kept = std::shared_ptr<uint8_t[]>(new uint8_t[length > 0 ? length : 1]());
    if (length > 0)
        std::memcpy(kept.get(), bytes, length);
    args_[static_cast<size_t>(index)] = kept.get();
    kept_values.emplace_back(std::move(kept));
}

void CommandEncoder::set(const std::shared_ptr<MemoryHolder>& buffer, int index)
{
    // A null holder leaves the slot untouched.
    if (!buffer)
        return;
    grow(index);
    args_[static_cast<size_t>(index)] = buffer->get_pointer_to_memory();
}

void CommandEncoder::set(const std::shared_ptr<TextureHolder>& texture, int index)
{
    if (!texture)
        return;
    grow(index);
    // The slot points at the texture's device memory, which must outlive the launch since no copy
    // is kept.
    args_[static_cast<size_t>(index)] = texture->get_memory();
}

} // namespace celluvia::cuda
