// The host's OpenCL context and queue, on a device of the allowed kinds.

#include "celluvia/ofxhost/opencl.hpp"

#include "celluvia/ofxhost/host.hpp"
#include "setup_lock.hpp"

#include <cstdlib>
#include <string>
#include <utility>

namespace celluvia::ofxhost {

namespace {
// Finds OpenCL devices on every platform, describes them, and opens a context and command queue on
// the first device of the requested kinds that can be opened, plus float buffers zeroed on that
// queue. Enumeration runs platforms, then their devices, then per-device queries. list_devices and
// OpenCLRuntime::create both walk it under the shared setup mutex, and list_devices also builds a
// test context so that only devices that can be opened count as allowed. DeviceImage takes its own
// reference to the runtime's queue and releases the buffer and then the queue when destroyed or
// moved over. Error texts name the device through device_naming.
std::optional<std::string> platform_name(cl_platform_id p)
{
    return opencl_info_text(p, CL_PLATFORM_NAME, clGetPlatformInfo);
}

// Same query helper as platform_name, applied to the device's name.
std::optional<std::string> name_of_device(cl_device_id d) { return opencl_info_text(d, CL_DEVICE_NAME, clGetDeviceInfo); }

// Asks first only for the count, then fills a vector of that size; an error or zero platforms
// gives an empty list, so the callers' loops do nothing.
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

// A context of the device alone on its platform, as the runtime makes it; null when it cannot be made.
cl_context make_context(cl_platform_id p, cl_device_id d, cl_int& err)
{
    // The property list is key/value pairs ended by 0; it ties the context to platform p.
    cl_context_properties props[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(p), 0};
    err = CL_SUCCESS;
    cl_context context = clCreateContext(props, 1, &d, nullptr, nullptr, &err);
    // A null context reported as success becomes CL_INVALID_CONTEXT, so callers can rely on err
    // alone: any non-success comes with a null return.
    if (err == CL_SUCCESS && !context) err = CL_INVALID_CONTEXT;
    return err == CL_SUCCESS ? context : nullptr;
}
} // namespace

std::string device_naming(cl_device_id device)
{
    // When the platform query fails, platform_text stays nullopt and the combined naming gets no
    // platform part.
    cl_platform_id platform = nullptr;
    std::optional<std::string> platform_text;
    if (clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr) == CL_SUCCESS)
        platform_text = platform_name(platform);
    return celluvia::device_naming(name_of_device(device), platform_text);
}

// Evaluated on each call, so describe_device reflects the mask at the time it runs.
int device_kinds() { return effective_device_kind_mask(device_kind_gpu); }

// Here allowed reflects only the kind mask; list_devices narrows it further by building a test
// context. max_allocation and memory are written only when their queries succeed.
DeviceInfo describe_device(cl_device_id device)
{
    DeviceInfo info;
    info.name = name_of_device(device);
    info.type = device_type(device);
    info.kind = device_kind_of_opencl_type(info.type);
    info.allowed = (info.kind & device_kinds()) != 0;
    clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof(info.image_width), &info.image_width, nullptr);
    clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof(info.image_height), &info.image_height, nullptr);
    cl_ulong bytes = 0;
    if (clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(bytes), &bytes, nullptr) == CL_SUCCESS)
        info.max_allocation = static_cast<size_t>(bytes);
    bytes = 0;
    if (clGetDeviceInfo(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(bytes), &bytes, nullptr) == CL_SUCCESS)
        info.memory = static_cast<size_t>(bytes);
    return info;
}

// Classifies a failed allocation as too large when the runtime said CL_INVALID_BUFFER_SIZE or the
// request exceeds the known per-allocation limit, and as a shortage otherwise. Example: 600 MB
// asked of a device with a 512 MB limit is too_large whatever the code; with max_allocation 0,
// treated as unknown, only the code decides.
std::string buffer_refusal(cl_device_id device, cl_int code, const std::string& what, size_t bytes)
{
    const DeviceInfo info = describe_device(device);
    const bool too_large = code == CL_INVALID_BUFFER_SIZE || (info.max_allocation != 0 && bytes > info.max_allocation);
    return allocation_refusal_detail(too_large ? allocation_refusal::too_large : allocation_refusal::shortage, what, bytes,
                                     info.max_allocation, info.memory);
}

std::vector<DeviceInfo> list_devices()
{
    // Same mutex as OpenCLRuntime::create, so listing never interleaves with runtime setup.
    std::lock_guard lock(setup_mutex());
    std::vector<DeviceInfo> out;
    for (cl_platform_id p : platforms()) {
        // Fetched once per platform and shared by all its devices.
        const auto platform = platform_name(p);
        for (cl_device_id d : devices(p)) {
            DeviceInfo info = describe_device(d);
            info.platform = platform;
            // A device whose context cannot be made (a stale driver's) serves no render.
            if (info.allowed) {
                // The test context is released at once; only context_error and the allowed flag
                // are kept.
                if (cl_context context = make_context(p, d, info.context_error)) clReleaseContext(context);
                info.allowed = info.context_error == CL_SUCCESS;
            }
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
    int machine_kinds = 0; // of the devices looked at, for the advice when none serves
    std::string unopened;  // the devices of the kinds that cannot be opened, named, with why
    // Builds the tail of the error message: the first entry is prefixed with ": " and later ones
    // with "; ", giving for example ": A: its context cannot be made (error N); B: its command
    // queue cannot be made (error M)".
    const auto cannot = [&unopened](cl_device_id d, const char* what, cl_int err) {
        unopened += (unopened.empty() ? ": " : "; ") + device_naming(d) + ": " + what + " cannot be made (error " +
                    std::to_string(err) + ")";
    };
    // Returns on the first device of a requested kind that yields both a context and a queue, so
    // the order in which the runtime lists platforms and devices decides which one wins.
    for (cl_platform_id p : platforms()) {
        for (cl_device_id d : devices(p)) {
            const int kind = device_kind_of_opencl_type(device_type(d));
            // Every device found adds its kind, including skipped ones, so the advice can tell
            // which kinds the machine has.
            machine_kinds |= kind;
            if ((kind & kinds) == 0) continue;
            // On each continue, this unique_ptr's destructor releases whatever context or queue
            // was already made for the failed attempt.
            std::unique_ptr<OpenCLRuntime> r(new OpenCLRuntime);
            cl_int err = CL_SUCCESS;
            r->context_ = make_context(p, d, err);
            if (!r->context_) {
                cannot(d, "its context", err);
                continue;
            }
            r->queue_ = clCreateCommandQueue(r->context_, d, 0, &err);
            if (err != CL_SUCCESS || !r->queue_) {
                // A success code with a null queue is reported as CL_INVALID_COMMAND_QUEUE, so the
                // message never shows the success code.
                cannot(d, "its command queue", err == CL_SUCCESS ? CL_INVALID_COMMAND_QUEUE : err);
                continue;
            }
            r->device_ = d;
            r->name_ = name_of_device(d).value_or("name unavailable");
            r->naming_ = device_naming(d);
            return r;
        }
    }
    // With nothing tried, the message is just the kinds plus advice; when devices of those kinds
    // failed, " can be opened" and the list of failures are inserted before the advice.
    return celluvia::unexpected(celluvia::make_error(
        1, "no OpenCL device of the kinds " + device_kinds_text(kinds) + (unopened.empty() ? "" : " can be opened") +
               unopened + device_kinds_advice(kinds, machine_kinds)));
}

OpenCLRuntime::~OpenCLRuntime()
{
    // The queue is released before the context it was created on.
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
    // bytes() is derived from width_ and height_, which is why they are set first.
    image.buffer_ = clCreateBuffer(runtime.context(), CL_MEM_READ_WRITE, image.bytes(), nullptr, &err);
    if (err != CL_SUCCESS || !image.buffer_) {
        // Cleared so the image's destructor does not release a handle from a failed call.
        image.buffer_ = nullptr;
        return celluvia::unexpected(
            celluvia::make_error(1, "clCreateBuffer failed: " + std::to_string(err) + runtime.on_device()));
    }
    image.queue_ = runtime.queue();
    // The image holds its own reference, so the queue stays usable after the runtime drops its
    // own; release() gives it back.
    clRetainCommandQueue(image.queue_);
    const float zero = 0.f;
    // Fills with a float zero pattern and waits with clFinish, so a new image always reads as
    // zeros. On failure the local image is destroyed, releasing both buffer and queue.
    err = clEnqueueFillBuffer(image.queue_, image.buffer_, &zero, sizeof zero, 0, image.bytes(), 0, nullptr, nullptr);
    if (err == CL_SUCCESS) err = clFinish(image.queue_);
    if (err != CL_SUCCESS)
        return celluvia::unexpected(
            celluvia::make_error(1, "clearing a device image failed: " + std::to_string(err) + runtime.on_device()));
    return image;
}

DeviceImage::~DeviceImage() { release(); }

std::string DeviceImage::on_device() const
{
    cl_device_id device = nullptr;
    // The image keeps no device handle, so the device is found through its queue.
    clGetCommandQueueInfo(queue_, CL_QUEUE_DEVICE, sizeof(device), &device, nullptr);
    return " (" + device_naming(device) + ")";
}

// The moved-from image is left with null handles and zero size, so its destructor releases nothing
// and write and read report it empty.
DeviceImage::DeviceImage(DeviceImage&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), buffer_(std::exchange(other.buffer_, nullptr)),
      width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0))
{
}

DeviceImage& DeviceImage::operator=(DeviceImage&& other) noexcept
{
    if (this != &other) {
        // Releasing first keeps the old buffer and queue reference from leaking; the self-move
        // guard keeps this from releasing what is about to be taken.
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
    // Buffer before queue; the handles are cleared afterwards, so a second call does nothing.
    if (buffer_) clReleaseMemObject(buffer_);
    if (queue_) clReleaseCommandQueue(queue_);
    buffer_ = nullptr;
    queue_ = nullptr;
}

celluvia::expected<void> DeviceImage::write(const Image& image)
{
    if (!buffer_) return celluvia::unexpected(celluvia::make_error(1, "the device image is empty"));
    // Both dimensions and the total byte count must match exactly; a pixel count that alone
    // differs is also refused.
    if (image.width != width_ || image.height != height_ || image.pixels.size() * sizeof(float) != bytes())
        return celluvia::unexpected(celluvia::make_error(1, "the image's size differs from the device image's"));
    // Blocking write (CL_TRUE): it returns only after the host pixels are copied, so the caller
    // may change image at once.
    const cl_int err = clEnqueueWriteBuffer(queue_, buffer_, CL_TRUE, 0, bytes(), image.pixels.data(), 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
        return celluvia::unexpected(
            celluvia::make_error(1, "writing a device image failed: " + std::to_string(err) + on_device()));
    return {};
}

celluvia::expected<Image> DeviceImage::read() const
{
    if (!buffer_) return celluvia::unexpected(celluvia::make_error(1, "the device image is empty"));
    Image image(width_, height_);
    // Blocking read into the freshly made Image; it returns only once the copy has completed.
    const cl_int err = clEnqueueReadBuffer(queue_, buffer_, CL_TRUE, 0, bytes(), image.pixels.data(), 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
        return celluvia::unexpected(
            celluvia::make_error(1, "reading a device image failed: " + std::to_string(err) + on_device()));
    return image;
}

} // namespace celluvia::ofxhost
