#pragma once
// Sets the arguments of one device function launch, one slot per argument index.

#include "celluvia/gpu/Types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace celluvia {

// The stream-space record of the state model (celluvia/state/stream_space.hpp); its flag widths
// differ per deliverable, so only the back ends' encoders, built once per deliverable, see it.
struct CLVA_StreamSpace;

class MemoryHolder;
class TextureHolder;

class CommandEncoder {
public:
    struct Size {
        size_t width = 0;
        size_t height = 0;
        size_t depth = 0;
    };

    virtual void set(const CLVA_StreamSpace& value, int index) = 0;
    virtual void set(const bool4& value, int index) = 0;
    virtual void set(const bool3& value, int index) = 0;
    virtual void set(const bool2& value, int index) = 0;
    virtual void set(const int4& value, int index) = 0;
    virtual void set(const int3& value, int index) = 0;
    virtual void set(const int2& value, int index) = 0;
    virtual void set(const uint4& value, int index) = 0;
    virtual void set(const uint3& value, int index) = 0;
    virtual void set(const uint2& value, int index) = 0;
    virtual void set(const float4x4& value, int index) = 0;
    virtual void set(const float3x3& value, int index) = 0;
    virtual void set(const float2x2& value, int index) = 0;
    virtual void set(const float4& value, int index) = 0;
    virtual void set(const float3& value, int index) = 0;
    virtual void set(const float2& value, int index) = 0;
    virtual void set(float value, int index) = 0;
    virtual void set(uint32_t value, int index) = 0;
    virtual void set(uint16_t value, int index) = 0;
    virtual void set(uint8_t value, int index) = 0;
    virtual void set(int32_t value, int index) = 0;
    virtual void set(int16_t value, int index) = 0;
    virtual void set(int8_t value, int index) = 0;
    virtual void set(char value, int index) = 0;
    virtual void set(bool value, int index) = 0;
    // The bytes are copied before the call returns.
    virtual void set_bytes(const void* bytes, size_t length, int index) = 0;
    virtual void set(const std::shared_ptr<MemoryHolder>& buffer, int index) = 0;
    virtual void set(const std::shared_ptr<TextureHolder>& texture, int index) = 0;

protected:
    // Owned and destroyed by the back end through its concrete type.
    ~CommandEncoder() = default;
};

} // namespace celluvia
