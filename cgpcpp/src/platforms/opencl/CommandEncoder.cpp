/*
 * Turns each argument type into the bytes the OpenCL kernel expects and hands them to
 * clSetKernelArg, which copies the value at once. Vectors and matrices go through word or bool
 * packers, scalars pass at their own size, and memory and texture holders pass their cl_mem
 * handle. Every failure throws std::runtime_error naming the kernel and, for most, the index and
 * the device.
 */
#include "opencl/CommandEncoder.hpp"
#include "opencl/Function.hpp"
#include "opencl/clHelper.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <cstring>
#include <stdexcept>

namespace celluvia::opencl {

namespace {

// Vectors of 3 take the 16 bytes of their 4-component device type, the fourth word zero.
template <size_t N, class T>
void set_words(celluvia::CommandEncoder& encoder, const T* elements, size_t count, int index)
{
    // Zeroed so components past count stay 0: float3 fills words 0 to 2 of 4, sending 16 bytes
    // with the last word 0.
    uint32_t words[N] = {};
    // memcpy moves the element's bits into a word without aliasing casts; each element must be 4
    // bytes wide.
    for (size_t i = 0; i < count; ++i) std::memcpy(&words[i], &elements[i], sizeof(uint32_t));
    encoder.set_bytes(words, sizeof(words), index);
}

template <size_t N>
void set_bools(celluvia::CommandEncoder& encoder, const uint8_t* elements, size_t count, int index)
{
    uint32_t words[N] = {};
    // Any nonzero byte becomes 1: bool3 {1, 0, 2} is sent as words {1, 0, 1, 0}.
    for (size_t i = 0; i < count; ++i) words[i] = elements[i] != 0 ? 1u : 0u;
    encoder.set_bytes(words, sizeof(words), index);
}

} // namespace

// The kernel name of the owning function, used in every failure text.
const std::string& CommandEncoder::kernel_name() const { return function_->kernel_name_; }

std::string CommandEncoder::on_device() const { return clHelper::named(function_->command_->get_device()); }

void CommandEncoder::set(const CLVA_StreamSpace& value, int index)
{
    // Zero-filled first, so bytes pack_stream_space leaves untouched reach the device as 0.
    uint8_t bytes[stream_space_device_size] = {};
    pack_stream_space(value, bytes);
    set_bytes(bytes, sizeof(bytes), index);
}

void CommandEncoder::set(const bool4& value, int index) { set_bools<4>(*this, value.memptr(), 4, index); }
void CommandEncoder::set(const bool3& value, int index) { set_bools<4>(*this, value.memptr(), 3, index); }
void CommandEncoder::set(const bool2& value, int index) { set_bools<2>(*this, value.memptr(), 2, index); }
void CommandEncoder::set(const int4& value, int index) { set_words<4>(*this, value.memptr(), 4, index); }
void CommandEncoder::set(const int3& value, int index) { set_words<4>(*this, value.memptr(), 3, index); }
void CommandEncoder::set(const int2& value, int index) { set_words<2>(*this, value.memptr(), 2, index); }
void CommandEncoder::set(const uint4& value, int index) { set_words<4>(*this, value.memptr(), 4, index); }
void CommandEncoder::set(const uint3& value, int index) { set_words<4>(*this, value.memptr(), 3, index); }
void CommandEncoder::set(const uint2& value, int index) { set_words<2>(*this, value.memptr(), 2, index); }
// Matrices go as packed float words: 16 words (64 bytes) for 4x4, 9 words (36 bytes) for 3x3 with
// no padding.
void CommandEncoder::set(const float4x4& value, int index) { set_words<16>(*this, value.memptr(), 16, index); }
void CommandEncoder::set(const float3x3& value, int index) { set_words<9>(*this, value.memptr(), 9, index); }
void CommandEncoder::set(const float2x2& value, int index) { set_words<4>(*this, value.memptr(), 4, index); }
void CommandEncoder::set(const float4& value, int index) { set_words<4>(*this, value.memptr(), 4, index); }
void CommandEncoder::set(const float3& value, int index) { set_words<4>(*this, value.memptr(), 3, index); }
void CommandEncoder::set(const float2& value, int index) { set_words<2>(*this, value.memptr(), 2, index); }
// Scalars go at their own width: an int8_t argument is one byte.
void CommandEncoder::set(float value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(uint32_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(uint16_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(uint8_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(int32_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(int16_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(int8_t value, int index) { set_bytes(&value, sizeof(value), index); }
void CommandEncoder::set(char value, int index) { set_bytes(&value, sizeof(value), index); }

// Device flags are 32-bit unsigned in this back end.
void CommandEncoder::set(bool value, int index)
{
    // A true flag is sent as the word 1 and false as 0, four bytes either way.
    const uint32_t word = value ? 1u : 0u;
    set_bytes(&word, sizeof(word), index);
}

void CommandEncoder::set_bytes(const void* bytes, size_t length, int index)
{
    // Refused here so that the failure names the kernel and the device.
    if (!kernel_) throw std::runtime_error("Unable to pass bytes to null kernel " + kernel_name() + on_device());
    // Any error code from the runtime, such as a size that does not fit the argument at index,
    // throws with that code.
    const cl_int result = clSetKernelArg(kernel_, static_cast<cl_uint>(index), length, bytes);
    if (result != CL_SUCCESS)
        throw std::runtime_error("Unable to pass to kernel " + kernel_name() + " bytes at index: " +
                                 std::to_string(index) + ", error code: " + std::to_string(result) + on_device());
}

void CommandEncoder::set(const std::shared_ptr<MemoryHolder>& buffer, int index)
{
    // Both checks come before the handle is read, so an empty holder is never dereferenced.
    if (!kernel_) throw std::runtime_error("Unable to pass memory to null kernel " + kernel_name() + on_device());
    // An empty holder would leave the previous launch's buffer bound to this index.
    if (!buffer)
        throw std::runtime_error("Unable to pass to kernel " + kernel_name() +
                                 " an empty memory holder at index: " + std::to_string(index));
    // std::as_const selects the const get_memory overload; its pointer is the cl_mem handle,
    // passed by address with size sizeof(cl_mem) as OpenCL takes memory-object arguments.
    cl_mem memory = static_cast<cl_mem>(const_cast<void*>(std::as_const(*buffer).get_memory()));
    const cl_int result = clSetKernelArg(kernel_, static_cast<cl_uint>(index), sizeof(cl_mem), &memory);
    if (result != CL_SUCCESS)
        throw std::runtime_error("Unable to pass to kernel " + kernel_name() + " the memory object at index: " +
                                 std::to_string(index) + ", error code: " + std::to_string(result) + on_device());
}

void CommandEncoder::set(const std::shared_ptr<TextureHolder>& texture, int index)
{
    if (!kernel_) throw std::runtime_error("Unable to pass texture to null kernel " + kernel_name() + on_device());
    if (!texture)
        throw std::runtime_error("Unable to pass to kernel " + kernel_name() +
                                 " an empty texture holder at index: " + std::to_string(index));
    cl_mem memory = static_cast<cl_mem>(const_cast<void*>(std::as_const(*texture).get_memory()));
    // A texture kept in the other storage than the program's would be read as the wrong object.
    cl_mem_object_type type = 0;
    // Checked only when the handle is non-null and its type can be read; otherwise the handle goes
    // to clSetKernelArg as is. A buffer when the program reads images, or an image when it reads
    // buffers, throws.
    if (memory && clGetMemObjectInfo(memory, CL_MEM_TYPE, sizeof(type), &type, nullptr) == CL_SUCCESS
        && (type == CL_MEM_OBJECT_BUFFER) != function_->buffer_textures_)
        throw std::runtime_error("Unable to pass to kernel " + kernel_name() + " the texture buffer at index: " +
                                 std::to_string(index) + ": the texture is kept in " +
                                 (type == CL_MEM_OBJECT_BUFFER ? "a buffer" : "an image") +
                                 ", the program reads the other storage");
    // Reached once the storage matches or could not be checked.
    const cl_int result = clSetKernelArg(kernel_, static_cast<cl_uint>(index), sizeof(cl_mem), &memory);
    if (result != CL_SUCCESS)
        throw std::runtime_error("Unable to pass to kernel " + kernel_name() + " the texture buffer at index: " +
                                 std::to_string(index) + ", error code: " + std::to_string(result) + on_device());
}

} // namespace celluvia::opencl
