// Renders of the GPU path as a host that renders two frames at once makes them: two command queues
// of one context, one thread each, device buffers in and out. The plug-in's steps for such a render:
// the source copied into a kept texture, the film chain into a kept destination, the copy out, and
// the kept textures handed back when the render ends.
#include "image_transfer.hpp"

#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/TexturePool.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "processor/film_filter.hpp"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace celluvia::ofx {
namespace {

constexpr size_t width = 160, height = 90;

// Stages whose kernels need no profile files; halation and bloom take kept textures of their own.
State film_state()
{
    State state;
    state.input.include = false;
    state.film.include = false;
    state.print_options.print_media.include = false;
    state.grain_options.include = false;
    state.halation_options.include = state.halation_options.enabled = true;
    state.bloom_options.include = state.bloom_options.enabled = true;
    state.halation_options.basic_size = state.bloom_options.basic_size = 8.0f;
    return state;
}

std::vector<float> frame(int thread, int round)
{
    std::vector<float> pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 4 == 3 ? 1.0f
                               : static_cast<float>((i * 7 + size_t(round) * 13) % 101) / 60.0f
                                     + 0.25f * static_cast<float>(thread);
    return pixels;
}

// One render on the queue, as the plug-in's processor does it for a host queue.
std::vector<float> render(const void* queue, const State& state, const std::vector<float>& pixels)
{
    cl_command_queue q = static_cast<cl_command_queue>(const_cast<void*>(queue));
    cl_context context = nullptr;
    clGetCommandQueueInfo(q, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr);
    const size_t bytes = pixels.size() * sizeof(float);
    cl_int result = CL_SUCCESS;
    cl_mem in = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                               const_cast<float*>(pixels.data()), &result);
    cl_mem out = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &result);
    {
        auto source = std::make_unique<Rgba2Texture>(queue, reinterpret_cast<const float*>(in), width, height, true,
                                                     false, std::string());
        TextureDesc desc = source->get_texture()->get_desc();
        desc.label = "Frame destination texture";
        auto destination = texture_pool::take(queue, desc);
        {
            processor::Film film(queue, state, nullptr, nullptr, false, std::string());
            film.set_source(source->get_texture());
            film.set_destination(destination);
            film.process();
        }
        RgbaFromTexture copy(queue, reinterpret_cast<float*>(out), destination, true, false, std::string());
        EXPECT_FALSE(copy.result());
    }
    DeviceStore::instance().end_render(queue);
    std::vector<float> output(pixels.size());
    clEnqueueReadBuffer(q, out, CL_TRUE, 0, bytes, output.data(), 0, nullptr, nullptr);
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    return output;
}

TEST(ConcurrentGpuRenders, FramesOnTwoQueuesOfOneContextEqualTheirSerialRenders)
{
    gpu_device_cache cache;
    const auto devices = cache.get_device_list(device_kind_gpu | device_kind_cpu);
    ASSERT_FALSE(devices.empty());
    // Two queues of one item, so of one context, as a host's.
    const int64_t id = get_device_id(devices.front());
    const void* queues[2] = {cache.get_command_queue(id), cache.get_command_queue(id)};
    const State state = film_state();
    constexpr int rounds = 12;
    std::vector<std::vector<float>> serial[2];
    for (int t = 0; t < 2; ++t)
        for (int round = 0; round < rounds; ++round) serial[t].push_back(render(queues[t], state, frame(t, round)));
    EXPECT_NE(serial[0][0], frame(0, 0));
    std::atomic<int> wrong{0};
    auto run = [&](int t) {
        for (int round = 0; round < rounds; ++round)
            if (render(queues[t], state, frame(t, round)) != serial[t][size_t(round)]) ++wrong;
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << 2 * rounds << " frames";
    for (const void* queue : queues) clFinish(static_cast<cl_command_queue>(const_cast<void*>(queue)));
}

} // namespace
} // namespace celluvia::ofx
