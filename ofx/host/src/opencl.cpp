// The host's OpenCL context and queue, on a device of the allowed kinds.

#include "celluvia/ofxhost/opencl.hpp"

#include "celluvia/ofxhost/host.hpp"
#include "setup_lock.hpp"

#include <cstdlib>
#include <string>
#include <utility>

namespace celluvia::ofxhost {

namespace {
std::string info_string(cl_platform_id p, cl_platform_info what)
{
    size_t n = 0;
    if (clGetPlatformInfo(p, what, 0, nullptr, &n) != CL_SUCCESS || n == 0) return {};
    std::string s(n, '\0');
    clGetPlatformInfo(p, what, n, s.data(), nullptr);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::string info_string(cl_device_id d, cl_device_info what)
{
    size_t n = 0;
    if (clGetDeviceInfo(d, what, 0, nullptr, &n) != CL_SUCCESS || n == 0) return {};
    std::string s(n, '\0');
    clGetDeviceInfo(d, what, n, s.data(), nullptr);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::vector<cl_platform_id> platforms()
{
    cl_uint n = 0;
    if (clGetPlatformIDs(0, nullptr, &n) != CL_SUCCESS || n == 0) return {};
    std::vector<cl_platform_id> ids(n);
    clGetPlatformIDs(n, ids.data(), nullptr);
    return ids;
}

// Every device of the platform; none for a platform that lists none or fails.
std::vector<cl_device_id> devices(cl_platform_id p)
{
    cl_uint n = 0;
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 0, nullptr, &n) != CL_SUCCESS || n == 0) return {};
    std::vector<cl_device_id> ids(n);
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, n, ids.data(), nullptr) != CL_SUCCESS) return {};
    return ids;
}
// The device's OpenCL type; 0 when the query fails, which counts as another kind.
cl_device_type device_type(cl_device_id d)
{
    cl_device_type type = 0;
    if (clGetDeviceInfo(d, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS) return 0;
    return type;
}
} // namespace

int device_kinds() { return effective_device_kind_mask(device_kind_gpu); }

DeviceInfo describe_device(cl_device_id device)
{
    DeviceInfo info;
    info.name = info_string(device, CL_DEVICE_NAME);
    info.type = device_type(device);
    info.kind = device_kind_of_opencl_type(info.type);
    info.allowed = (info.kind & device_kinds()) != 0;
    clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof(info.image_width), &info.image_width, nullptr);
    clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof(info.image_height), &info.image_height, nullptr);
    return info;
}

std::vector<DeviceInfo> list_devices()
{
    std::lock_guard lock(setup_mutex());
    std::vector<DeviceInfo> out;
    for (cl_platform_id p : platforms()) {
        const std::string platform = info_string(p, CL_PLATFORM_NAME);
        for (cl_device_id d : devices(p)) {
            DeviceInfo info = describe_device(d);
            info.platform = platform;
            out.push_back(info);
        }
    }
    return out;
}

celluvia::expected<std::unique_ptr<OpenCLRuntime>> OpenCLRuntime::create(int kinds)
{
    // PoCL sets its devices up on the first query and finds none for threads that query meanwhile:
    // hosts making their runtimes at once, or beside a plug-in's load, would be told there is none.
    std::lock_guard lock(setup_mutex());
    for (cl_platform_id p : platforms()) {
        for (cl_device_id d : devices(p)) {
            if ((device_kind_of_opencl_type(device_type(d)) & kinds) == 0) continue;
            std::unique_ptr<OpenCLRuntime> r(new OpenCLRuntime);
            cl_int err = CL_SUCCESS;
            cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(p), 0};
            r->context_ = clCreateContext(props, 1, &d, nullptr, nullptr, &err);
            if (err != CL_SUCCESS || !r->context_) continue;
            r->queue_ = clCreateCommandQueue(r->context_, d, 0, &err);
            if (err != CL_SUCCESS || !r->queue_) continue;
            r->device_ = d;
            r->name_ = info_string(d, CL_DEVICE_NAME);
            return r;
        }
    }
    return celluvia::unexpected(celluvia::make_error(
        1, "no OpenCL device of the kinds " + device_kinds_text(kinds) + " (set CELLUVIA_DEVICE_KINDS, e.g. 6 for GPU and CPU)"));
}

OpenCLRuntime::~OpenCLRuntime()
{
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
}

celluvia::expected<DeviceImage> DeviceImage::create(const OpenCLRuntime& runtime, int width, int height)
{
    if (width <= 0 || height <= 0)
        return celluvia::unexpected(celluvia::make_error(1, "a device image needs a width and a height"));
    DeviceImage image;
    image.width_ = width;
    image.height_ = height;
    cl_int err = CL_SUCCESS;
    image.buffer_ = clCreateBuffer(runtime.context(), CL_MEM_READ_WRITE, image.bytes(), nullptr, &err);
    if (err != CL_SUCCESS || !image.buffer_) {
        image.buffer_ = nullptr;
        return celluvia::unexpected(celluvia::make_error(1, "clCreateBuffer failed: " + std::to_string(err)));
    }
    image.queue_ = runtime.queue();
    clRetainCommandQueue(image.queue_);
    const float zero = 0.f;
    err = clEnqueueFillBuffer(image.queue_, image.buffer_, &zero, sizeof zero, 0, image.bytes(), 0, nullptr, nullptr);
    if (err == CL_SUCCESS) err = clFinish(image.queue_);
    if (err != CL_SUCCESS)
        return celluvia::unexpected(celluvia::make_error(1, "clearing a device image failed: " + std::to_string(err)));
    return image;
}

DeviceImage::~DeviceImage() { release(); }

DeviceImage::DeviceImage(DeviceImage&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), buffer_(std::exchange(other.buffer_, nullptr)),
      width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0))
{
}

DeviceImage& DeviceImage::operator=(DeviceImage&& other) noexcept
{
    if (this != &other) {
        release();
        queue_ = std::exchange(other.queue_, nullptr);
        buffer_ = std::exchange(other.buffer_, nullptr);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

void DeviceImage::release()
{
    if (buffer_) clReleaseMemObject(buffer_);
    if (queue_) clReleaseCommandQueue(queue_);
    buffer_ = nullptr;
    queue_ = nullptr;
}

celluvia::expected<void> DeviceImage::write(const Image& image)
{
    if (!buffer_) return celluvia::unexpected(celluvia::make_error(1, "the device image is empty"));
    if (image.width != width_ || image.height != height_ || image.pixels.size() * sizeof(float) != bytes())
        return celluvia::unexpected(celluvia::make_error(1, "the image's size differs from the device image's"));
    const cl_int err = clEnqueueWriteBuffer(queue_, buffer_, CL_TRUE, 0, bytes(), image.pixels.data(), 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
        return celluvia::unexpected(celluvia::make_error(1, "writing a device image failed: " + std::to_string(err)));
    return {};
}

celluvia::expected<Image> DeviceImage::read() const
{
    if (!buffer_) return celluvia::unexpected(celluvia::make_error(1, "the device image is empty"));
    Image image(width_, height_);
    const cl_int err = clEnqueueReadBuffer(queue_, buffer_, CL_TRUE, 0, bytes(), image.pixels.data(), 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
        return celluvia::unexpected(celluvia::make_error(1, "reading a device image failed: " + std::to_string(err)));
    return image;
}

} // namespace celluvia::ofxhost
