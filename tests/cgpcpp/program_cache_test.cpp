// The program and kernel cache of the OpenCL back end over many queues that hosts make and free.
#include "gpu_test_support.hpp"
#include "opencl/clHelper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

using namespace celluvia;

namespace {

cl_uint context_references(cl_context context)
{
    cl_uint references = 0;
    clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(references), &references, nullptr);
    return references;
}

// A host's frame: a new queue, a function built and run on it, the queue freed again.
uint32_t run_on_a_new_queue(cl_context context, cl_device_id device)
{
    cl_int result = CL_SUCCESS;
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &result);
    EXPECT_EQ(result, CL_SUCCESS);
    uint32_t value = 0;
    {
        auto out = MemoryHolder::Make(queue, nullptr, 4 * sizeof(uint32_t));
        Function named(queue, "kernel_test_named", true, "celluvia_test_named.cl");
        named.execute([&](CommandEncoder& e) {
            e.set(out, 0);
            return CommandEncoder::Size{4, 1, 1};
        });
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(out->get_contents(bytes));
        if (bytes.size() >= 4) std::memcpy(&value, bytes.data(), 4);
    }
    clFinish(queue);
    clReleaseCommandQueue(queue);
    return value;
}

} // namespace

// What the cache built for a queue is released once nobody else holds the queue: the context
// the queues came from is held no more in the last frames than in the first (the runtime lets go
// of finished commands in its own time, so single readings vary). While its entry exists a queue
// stays alive, so a new queue (of another context) never takes its address and its kernels.
TEST(ProgramCache, LetsGoOfQueuesNobodyElseHolds)
{
    cl_device_id device = clHelper::GetAllDevices().front()->clDeviceID;
    cl_int result = CL_SUCCESS;
    for (bool new_context_each_frame : {false, true}) {
        cl_context shared = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
        ASSERT_EQ(result, CL_SUCCESS);
        cl_uint settled = 0;        // the most references in the first frames
        cl_uint last = UINT32_MAX;  // the fewest in the last ones
        const int frames = 30;
        for (int frame = 0; frame < frames; ++frame) {
            cl_context context = shared;
            if (new_context_each_frame) context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
            EXPECT_EQ(run_on_a_new_queue(context, device), 7u) << "frame " << frame;
            if (new_context_each_frame) clReleaseContext(context);
            if (frame < 5) settled = std::max(settled, context_references(shared));
            if (frame >= frames - 5) last = std::min(last, context_references(shared));
        }
        // A loaded machine lets go of the last frames' finished commands later still; what stays held
        // for good never goes.
        for (int wait = 0; wait < 250 && last > settled; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            last = std::min(last, context_references(shared));
        }
        EXPECT_LE(last, settled) << (new_context_each_frame ? "new contexts" : "one context");
        clReleaseContext(shared);
    }
}
