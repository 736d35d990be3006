/*
 * Declares the CUDA records behind a launch. Command is a Context resolved from a stream plus
 * whether launches wait for completion. Function names a kernel and the library it comes from, and
 * holds the loaded CUfunction with its thread limit and reported parameter count. CommandEncoder
 * gathers the arguments of one launch: each set overload takes one value and its argument index,
 * args_ holds one untyped pointer per argument and kept_values holds values as std::any. Stream
 * spaces travel as a fixed 236-byte record built by pack_stream_space_record.
 */
#pragma once
// The CUDA records behind Command and Function, and the argument encoder of one launch.

#include "celluvia/cuda/Context.hpp"
#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/state/stream_space.hpp"

#include <cuda.h>

#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace celluvia {
namespace impl {

// Being a Context, a Command resolves its stream's context and device limits on construction;
// enable_shared_from_this lets it hand out shared ownership of itself.
struct Command : cuda::Context, std::enable_shared_from_this<Command> {
    Command(const void* command_queue, bool wait) : cuda::Context(command_queue), wait_until_completed(wait) {}
    bool wait_until_completed;
};

struct Function {
    Function(Command& command, const std::string& kernel_name, const std::string& library_path);
    void execute(const EncodeCallback& callback);

    // A raw pointer, not owned, so the Command must outlive this Function.
    Command* command_;
    std::string kernel_name_;
    std::string library_path_;
    CUfunction kernel_ = nullptr;
    size_t max_threads_per_block = 0;
    size_t parameter_count = ~size_t{0}; // as the driver reports it; all bits: unknown
};

} // namespace impl

namespace cuda {

inline constexpr size_t stream_space_record_size = 236;
// The device record of a stream space as the CUDA device code reads it.
std::array<uint8_t, stream_space_record_size> pack_stream_space_record(const CLVA_StreamSpace& value);

class CommandEncoder final : public celluvia::CommandEncoder {
public:
    CommandEncoder(CUfunction kernel, impl::Function* function) : function_(function), kernel_(kernel) {}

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

    impl::Function* function_;
    CUfunction kernel_;
    // One untyped pointer per argument, the form that launch_kernel's params argument takes.
    std::vector<void*> args_;
    std::vector<std::any> kept_values;

private:
    void grow(int index);
    template <class T>
    void keep(const T& value, int index);
};

} // namespace cuda
} // namespace celluvia
