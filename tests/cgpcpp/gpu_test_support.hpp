#pragma once
// Shared pieces of the GPU tests: one command queue per test process (PoCL builds the device
// program once per queue), small textures and CPU references.

#include "celluvia/gpu/Gpu.hpp"
#include "opencl/OpenCL.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace celluvia::test {

// The process's queue on the first OpenCL device.
cl_command_queue shared_queue();
inline const void* queue() { return shared_queue(); }

TextureDesc desc_2d(size_t width, size_t height, TextureDesc::PixelFormat format = TextureDesc::float32);

// RGBA float texels with distinct values.
std::vector<float> pattern(size_t width, size_t height, size_t depth = 1, float seed = 0.0f);

std::shared_ptr<TextureHolder> make_texture(size_t width, size_t height, const std::vector<float>& texels);
std::vector<float> read(const std::shared_ptr<TextureHolder>& texture);
std::vector<uint8_t> read(const std::shared_ptr<MemoryHolder>& buffer);

// Waits for everything queued on the shared queue.
void finish();

// What failure texts about the shared queue's device add: its name and its platform's.
std::string device_named();

} // namespace celluvia::test
