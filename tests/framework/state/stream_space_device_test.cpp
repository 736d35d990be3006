// The OpenCL C compiler (PoCL) must lay out the stream-space record exactly as the host packs it.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <celluvia/state/stream_space.hpp>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The kernel runs as a single work-item, and every other id returns early. Words 0 to 9 hold sizes
// and offsets as the device compiler lays them out. Words 10 to 19 echo chosen fields of the
// record received by value, with floats passed through as_uint so the host can compare their bit
// patterns exactly. Word 13 reads flat element 4 of the forward matrix, which the host fills
// through (0, 1): in column-major order that is column 1, row 0, giving 1 * 4 + 0 = 4.
const char* const kernel_source = R"CLC(
#include <celluvia/state/stream_space.h>

__kernel void echo_stream_space(__global uint* out, CLVA_StreamSpace s)
{
    if (get_global_id(0) != 0)
        return;
    out[0] = sizeof(CLVA_StreamSpace);
    out[1] = __builtin_offsetof(CLVA_StreamSpace, expandable);
    out[2] = __builtin_offsetof(CLVA_StreamSpace, transform_func);
    out[3] = __builtin_offsetof(CLVA_StreamSpace, transform_func.cs_forward_matrix);
    out[4] = __builtin_offsetof(CLVA_StreamSpace, transform_func.cs_inverse_matrix);
    out[5] = __builtin_offsetof(CLVA_StreamSpace, transform_func.cs_params.gamma);
    out[6] = __builtin_offsetof(CLVA_StreamSpace, transform_func.cs_params.log);
    out[7] = __builtin_offsetof(CLVA_StreamSpace, transform_lut);
    out[8] = __builtin_offsetof(CLVA_StreamSpace, transform_lut.forward);
    out[9] = __builtin_offsetof(CLVA_StreamSpace, transform_lut.inverse);
    out[10] = (uint)s.type;
    out[11] = s.expandable;
    out[12] = s.transform_func.is_identity;
    out[13] = as_uint(s.transform_func.cs_forward_matrix[4]);
    out[14] = as_uint(s.transform_func.cs_inverse_matrix[15]);
    out[15] = as_uint(s.transform_func.cs_params.gamma.gamma_side_break);
    out[16] = as_uint(s.transform_func.cs_params.log.log2_base);
    out[17] = s.transform_lut.is_identity;
    out[18] = s.transform_lut.forward.size;
    out[19] = s.transform_lut.inverse.channels;
}
)CLC";

// Evaluates the call once and asserts on its status. ASSERT_EQ returns from the enclosing void
// test body on failure, and the stringised call names the step that failed.
#define CHECK_CL(call)                                                                                                 \
    do {                                                                                                               \
        const cl_int status_ = (call);                                                                                 \
        ASSERT_EQ(status_, CL_SUCCESS) << #call;                                                                       \
    } while (0)

// Holds the OpenCL handles so that any early return from an ASSERT still releases what was
// created. The destructor releases them in the reverse of their creation order and skips members
// that are still null.
struct ClObjects {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_mem out = nullptr;
    ~ClObjects()
    {
        if (out) clReleaseMemObject(out);
        if (kernel) clReleaseKernel(kernel);
        if (program) clReleaseProgram(program);
        if (queue) clReleaseCommandQueue(queue);
        if (context) clReleaseContext(context);
    }
};

// Copies the float's bytes into an integer rather than casting pointers, so the host gets the same
// bit pattern that as_uint yields on the device without breaking aliasing rules.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

} // namespace

// Runs on the first platform that reports any device and builds the kernel against the state
// headers. It passes the host-packed record as a by-value kernel argument and compares the 20
// words the kernel writes with the OpenCL layout and the values set below.
TEST(StreamSpaceOpenCL, DeviceLayoutMatchesTheHostPacking)
{
    cl_uint platform_count = 0;
    // Asks only for the count first, so that the vector below can be sized before the IDs are
    // fetched.
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &platform_count), CL_SUCCESS) << "no OpenCL platform";
    ASSERT_GT(platform_count, 0u);
    std::vector<cl_platform_id> platforms(platform_count);
    CHECK_CL(clGetPlatformIDs(platform_count, platforms.data(), nullptr));
    cl_device_id device = nullptr;
    // Stops at the first platform that yields a device; the ASSERT below fails the test when none
    // does.
    for (auto platform : platforms)
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) == CL_SUCCESS)
            break;
    ASSERT_NE(device, nullptr);

    ClObjects cl;
    cl_int status = CL_SUCCESS;
    cl.context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    CHECK_CL(status);
    cl.queue = clCreateCommandQueue(cl.context, device, 0, &status);
    CHECK_CL(status);
    const char* sources[] = {kernel_source};
    cl.program = clCreateProgramWithSource(cl.context, 1, sources, nullptr, &status);
    CHECK_CL(status);
    // CELLUVIA_STATE_INCLUDE_DIR is a string-literal macro joined to the other literal at compile
    // time, which lets the kernel source include the state header.
    const std::string options = "-cl-std=CL2.0 -I " CELLUVIA_STATE_INCLUDE_DIR;
    // On a failed build, the log size is queried first and then the log text is fetched into a
    // buffer of that size. FAIL then ends the test with the log shown.
    if (clBuildProgram(cl.program, 1, &device, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
        size_t size = 0;
        clGetProgramBuildInfo(cl.program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        clGetProgramBuildInfo(cl.program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        FAIL() << "device build failed:\n" << log;
    }
    cl.kernel = clCreateKernel(cl.program, "echo_stream_space", &status);
    CHECK_CL(status);

    // Each field set here differs from its default, so an echo that read the wrong bytes would
    // show up. Inverse (3, 3) is flat element 15, the last of the 16.
    celluvia::CLVA_StreamSpace space;
    space.type = CLVA_Camera;
    space.expandable = 1;
    space.transform_func.is_identity = 0;
    space.transform_func.cs_forward_matrix(0, 1) = 42.5f;
    space.transform_func.cs_inverse_matrix(3, 3) = -3.25f;
    space.transform_func.cs_params.gamma.gamma_side_break = 0.018f;
    space.transform_func.cs_params.log.log2_base = 1.5f;
    space.transform_lut.is_identity = 0;
    space.transform_lut.forward.size = 65;
    space.transform_lut.inverse.channels = 4;
    const auto packed = celluvia::pack_stream_space(space);

    constexpr size_t words = 20;
    cl.out = clCreateBuffer(cl.context, CL_MEM_WRITE_ONLY, words * sizeof(cl_uint), nullptr, &status);
    CHECK_CL(status);
    CHECK_CL(clSetKernelArg(cl.kernel, 0, sizeof(cl_mem), &cl.out));
    // The argument size must be exactly the byte size of the packed record; OpenCL rejects a size
    // that differs from the kernel parameter's.
    CHECK_CL(clSetKernelArg(cl.kernel, 1, sizeof packed, &packed));
    const size_t global = 1;
    CHECK_CL(clEnqueueNDRangeKernel(cl.queue, cl.kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr));
    // Prefilled with all-ones so that a word the kernel failed to write cannot pass as a zero
    // expectation.
    std::vector<cl_uint> out(words, 0xFFFFFFFFu);
    // The blocking read returns only once the kernel, queued earlier on the same in-order queue,
    // has finished and the words have been copied.
    CHECK_CL(clEnqueueReadBuffer(cl.queue, cl.out, CL_TRUE, 0, words * sizeof(cl_uint), out.data(), 0, nullptr, nullptr));

    // The first ten words match the OpenCL column of the layout table in the host tests. Word 10
    // is CLVA_Camera, 30, and the float words are compared as raw bits.
    const cl_uint expected[words] = {240, 4, 8, 12, 76, 140, 168, 212, 216, 228,
                                     30, 1, 0, bits(42.5f), bits(-3.25f), bits(0.018f), bits(1.5f), 0, 65, 4};
    for (size_t i = 0; i < words; ++i)
        EXPECT_EQ(out[i], expected[i]) << "word " << i;
}
