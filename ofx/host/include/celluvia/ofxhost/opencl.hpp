#pragma once
// The host's OpenCL side: one context and command queue on a device of the allowed kinds.

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "celluvia/error.hpp"
#include "celluvia/gpu/DeviceKinds.hpp"

namespace celluvia::ofxhost {

struct Image;

struct DeviceInfo {
    std::optional<std::string> platform; // none when its name cannot be read
    std::optional<std::string> name;
    cl_device_type type = 0;
    int kind = 0; // a device kind bit
    bool allowed = false; // of the kinds the host may use, and its context can be made
    cl_int context_error = CL_SUCCESS; // why its context cannot be made (asked of the allowed kinds only)
    size_t image_width = 0, image_height = 0; // largest 2D image; 0 when not known
    size_t max_allocation = 0, memory = 0;   // largest single allocation, global memory; 0 when not known
};

// Device kinds the host may use, as the plug-in reads them (2 GPU, 4 CPU, 8 other):
// CELLUVIA_DEVICE_KINDS (e.g. 6 for GPU and CPU), else GPU.
int device_kinds();
std::vector<DeviceInfo> list_devices();
// One device's name, kind and image limits (no platform).
DeviceInfo describe_device(cl_device_id device);
// The device and its platform as failure texts name them: `device "NAME", platform "PLATFORM"`.
std::string device_naming(cl_device_id device);
// What a refused buffer of `bytes` for `what` adds to its text: its size, what the device allows, and
// whether it is larger than the device allows (CL_INVALID_BUFFER_SIZE, or over its largest
// allocation) or the device is short of memory.
std::string buffer_refusal(cl_device_id device, cl_int code, const std::string& what, size_t bytes);

class OpenCLRuntime {
public:
    static celluvia::expected<std::unique_ptr<OpenCLRuntime>> create(int kinds);
    ~OpenCLRuntime();
    OpenCLRuntime(const OpenCLRuntime&) = delete;
    OpenCLRuntime& operator=(const OpenCLRuntime&) = delete;

    cl_context context() const { return context_; }
    cl_command_queue queue() const { return queue_; }
    cl_device_id device() const { return device_; }
    const std::string& device_name() const { return name_; }
    // What the host's failure texts add, so that a user knows which device kind to leave out.
    std::string on_device() const { return " (" + naming_ + ")"; }

private:
    OpenCLRuntime() = default;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    cl_device_id device_ = nullptr;
    std::string name_;
    std::string naming_;
};

// A float RGBA frame in a buffer of the host's OpenCL context, kept by its owner from render to
// render as a GPU host keeps its frames, so that a render moves nothing through host memory.
// Packed rows, bottom row first, as Image. Made filled with zeros.
class DeviceImage {
public:
    static celluvia::expected<DeviceImage> create(const OpenCLRuntime& runtime, int width, int height);
    DeviceImage() = default;
    ~DeviceImage();
    DeviceImage(DeviceImage&& other) noexcept;
    DeviceImage& operator=(DeviceImage&& other) noexcept;

    int width() const { return width_; }
    int height() const { return height_; }
    size_t bytes() const { return size_t(width_) * size_t(height_) * 4 * sizeof(float); }
    cl_mem buffer() const { return buffer_; }

    // Copies a host image of the same size in, or the frame out; both wait until the copy is done.
    celluvia::expected<void> write(const Image& image);
    celluvia::expected<Image> read() const;

private:
    void release();
    // What its failure texts add: the device of its queue.
    std::string on_device() const;
    cl_command_queue queue_ = nullptr;
    cl_mem buffer_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

} // namespace celluvia::ofxhost
