/*
 * Declares the OpenCL command encoder: one set overload per argument type, all funnelling into
 * clSetKernelArg on one kernel object, plus the packer for the stream-space record.
 */
#pragma once
// Sets each argument on the function's kernel object at once; the values live in the kernel object.

#include "opencl/OpenCL.hpp"
#include "celluvia/gpu/CommandEncoder.hpp"

#include <cstdint>

namespace celluvia {
namespace impl {
// Declared only; the encoder reads its kernel name, command and texture storage through this
// pointer.
struct Function;
}
namespace opencl {

// Bytes of the device form of the stream-space record.
inline constexpr size_t stream_space_device_size = 240;
// Writes the device form of value into bytes; the array reference fixes its size at compile time.
void pack_stream_space(const CLVA_StreamSpace& value, uint8_t (&bytes)[stream_space_device_size]);

class CommandEncoder final : public celluvia::CommandEncoder {
public:
    // Keeps both pointers as given and never releases the kernel, so the kernel and the function
    // must outlive the encoder.
    CommandEncoder(cl_kernel kernel, impl::Function* function) : function_(function), kernel_(kernel) {}
    ~CommandEncoder() = default;

    void set(const CLVA_StreamSpace& value, int index) override;
    void set(const bool4& value, int index) override;
    void set(const bool3& value, int index) override;
    void set(const bool2& value, int index) override;
    void set(const int4& value, int index) override;
    void set(const int3& value, int index) override;
    void set(const int2& value, int index) override;
    void set(const uint4& value, int index) override;
    void set(const uint3& value, int index) override;
    void set(const uint2& value, int index) override;
    void set(const float4x4& value, int index) override;
    void set(const float3x3& value, int index) override;
    void set(const float2x2& value, int index) override;
    void set(const float4& value, int index) override;
    void set(const float3& value, int index) override;
    void set(const float2& value, int index) override;
    void set(float value, int index) override;
    void set(uint32_t value, int index) override;
    void set(uint16_t value, int index) override;
    void set(uint8_t value, int index) override;
    void set(int32_t value, int index) override;
    void set(int16_t value, int index) override;
    void set(int8_t value, int index) override;
    void set(char value, int index) override;
    void set(bool value, int index) override;
    void set_bytes(const void* bytes, size_t length, int index) override;
    void set(const std::shared_ptr<MemoryHolder>& buffer, int index) override;
    void set(const std::shared_ptr<TextureHolder>& texture, int index) override;

private:
    // Returns a reference into the function, valid while the function lives.
    const std::string& kernel_name() const;
    // The device and platform, as failure texts add them.
    std::string on_device() const;

    impl::Function* function_;
    // The kernel whose argument slots every set call writes; null makes each set throw.
    cl_kernel kernel_;
};

} // namespace opencl
} // namespace celluvia
