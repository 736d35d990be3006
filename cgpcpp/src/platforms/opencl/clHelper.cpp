/*
 * Lists OpenCL platforms and devices and reads their properties into Platform and Device records.
 * Each driver call goes through check, which throws runtime_error with the failing call's site
 * text appended. GetAllDevices tolerates failures one platform and one device at a time, logging
 * and skipping them, while GetPlatform and GetDeviceInfo let the exception through. describe and
 * named build readable device names for error texts in the back end.
 */
#include "opencl/clHelper.hpp"
#include "celluvia/gpu/DeviceKinds.hpp"
#include "celluvia/log.hpp"

#include <CL/cl_ext.h>

#include <stdexcept>
#include <vector>

namespace celluvia::clHelper {

namespace {

// Site texts are appended to check's messages, so each error names the call that failed.
constexpr const char* platform_count_site = " in GetPlatformIDs(0,0,&numPlatforms)";
constexpr const char* platform_ids_site = " in GetPlatformIDs(numPlatforms,clPlatformIDs,0)";
constexpr const char* device_count_site = " in GetDeviceIDs(clPlatformID,0xFFFFFFFF,0,0,&numDevices)";

void check(cl_int result, const char* site)
{
    if (result != CL_SUCCESS)
        throw std::runtime_error("opencl call returned error " + std::to_string(result) + site);
}

std::optional<std::string> platform_name(cl_platform_id id)
{
    return opencl_info_text(id, CL_PLATFORM_NAME, clGetPlatformInfo);
}

// A driver's text at whatever length it has; a failing query throws.
template <class Id, class Info, class Query>
std::string queried_text(Id id, Info what, Query query, const char* site)
{
    // The code comes from opencl_info_text, and check throws on any failure. A successful query
    // that yields no text returns an empty string.
    int code = 0;
    std::optional<std::string> text = opencl_info_text(id, what, query, &code);
    check(code, site);
    return text.value_or(std::string());
}

} // namespace

// Unlike GetAllDevices, this throws when no platform exists at all, as well as on any other error.
uint32_t GetPlatformIDs()
{
    cl_uint numPlatforms = 0;
    check(clGetPlatformIDs(0, nullptr, &numPlatforms), platform_count_site);
    return numPlatforms;
}

namespace {

// The platform's identity strings; a failing query throws.
std::shared_ptr<Platform> platform_record(cl_platform_id id)
{
    // Each query throws on failure, so a partly filled record is never returned.
    auto query = [&](cl_platform_info what, const char* site) { return queried_text(id, what, clGetPlatformInfo, site); };
    auto platform = std::make_shared<Platform>();
    platform->clPlatformID = id;
    platform->profile = query(CL_PLATFORM_PROFILE, " in GetPlatformInfo(clPlatformID,0x0900,10000,buffer,0)");
    platform->version = query(CL_PLATFORM_VERSION, " in GetPlatformInfo(clPlatformID,0x0901,10000,buffer,0)");
    platform->vendor = query(CL_PLATFORM_VENDOR, " in GetPlatformInfo(clPlatformID,0x0903,10000,buffer,0)");
    platform->name = query(CL_PLATFORM_NAME, " in GetPlatformInfo(clPlatformID,0x0902,10000,buffer,0)");
    platform->extensions =
        query(CL_PLATFORM_EXTENSIONS, " in GetPlatformInfo(clPlatformID,0x0904,10000,buffer,0)");
    return platform;
}

} // namespace

std::shared_ptr<Platform> GetPlatform(size_t index)
{
    const cl_uint numPlatforms = GetPlatformIDs();
    // An index past the platform count throws before any ids are fetched.
    if (numPlatforms <= index) throw std::runtime_error("invalid platform ID");
    std::vector<cl_platform_id> ids(numPlatforms);
    check(clGetPlatformIDs(numPlatforms, ids.data(), nullptr), platform_ids_site);
    auto platform = platform_record(ids[index]);
    // The platform's index is stored in each of its devices.
    platform->devices = GetDeviceIDs(ids[index], index);
    return platform;
}

namespace {

// The platform's device ids; a failing call throws.
std::vector<cl_device_id> device_ids(cl_platform_id clPlatformID)
{
    cl_uint numDevices = 0;
    // Counted first so the id vector can be sized. A second call then fills it.
    const cl_int counted = clGetDeviceIDs(clPlatformID, CL_DEVICE_TYPE_ALL, 0, nullptr, &numDevices);
    // Many machines carry a platform that drives nothing there (mesa's beside another vendor's):
    // it has no device to give, and the other platforms' devices still serve.
    if (counted == CL_DEVICE_NOT_FOUND) return {};
    check(counted, device_count_site);
    // A driver that counts no device without saying so has none to list either.
    if (numDevices == 0) {
        log_error(true, "OpenCL platform left out (%s): opencl call returned no device and no error%s",
                  naming("platform", platform_name(clPlatformID)).c_str(), device_count_site);
        return {};
    }
    std::vector<cl_device_id> ids(numDevices);
    check(clGetDeviceIDs(clPlatformID, CL_DEVICE_TYPE_ALL, numDevices, ids.data(), nullptr),
          " in GetDeviceIDs(clPlatformID,0xFFFFFFFF,numDevices,clDeviceIDs,0)");
    return ids;
}

} // namespace

std::vector<std::shared_ptr<Device>> GetDeviceIDs(cl_platform_id clPlatformID, size_t platformIndex)
{
    std::vector<std::shared_ptr<Device>> devices;
    // Any device whose properties cannot be read makes the whole call throw.
    for (cl_device_id id : device_ids(clPlatformID)) devices.push_back(GetDeviceInfo(id, platformIndex));
    return devices;
}

std::shared_ptr<Device> GetDeviceInfo(cl_device_id clDeviceID, size_t platformIndex)
{
    auto device = std::make_shared<Device>();
    device->platformIndex = platformIndex;
    device->clDeviceID = clDeviceID;

    // The memory sizes are read straight into the record's own fields. Each failing query throws
    // with its site.
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(device->globalMemSize),
                          &device->globalMemSize, nullptr),
          " in GetDeviceInfo(clDeviceID,0x101F, sizeof(device->globalMemSize),&device->globalMemSize,0)");
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, sizeof(device->globalCacheSize),
                          &device->globalCacheSize, nullptr),
          " in GetDeviceInfo(clDeviceID,0x101E, sizeof(device->globalCacheSize),&device->globalCacheSize,0)");
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_LOCAL_MEM_SIZE, sizeof(device->localMemSize),
                          &device->localMemSize, nullptr),
          " in GetDeviceInfo(clDeviceID,0x1023, sizeof(device->localMemSize),&device->localMemSize,0)");
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(device->maxMemAllocSize),
                          &device->maxMemAllocSize, nullptr),
          " in GetDeviceInfo(clDeviceID,0x1010, sizeof(device->maxMemAllocSize),&device->maxMemAllocSize,0)");

    cl_uint maxComputeUnits = 0;
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(maxComputeUnits), &maxComputeUnits,
                          nullptr),
          " in GetDeviceInfo(clDeviceID,0x1002, sizeof(maxComputeUnits),&maxComputeUnits,0)");
    device->maxComputeUnits = maxComputeUnits;
    cl_uint maxClockFrequency = 0;
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof(maxClockFrequency), &maxClockFrequency,
                          nullptr),
          " in GetDeviceInfo(clDeviceID,0x100C, sizeof(maxClockFrequency),&maxClockFrequency,0)");
    // The megahertz value is scaled by 1,048,576, not 1,000,000. For example 1000 MHz becomes
    // 1,048,576,000.
    device->maxClockFrequency = static_cast<double>(maxClockFrequency) * 1048576.0;
    cl_uint vectorWidthInt = 0;
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, sizeof(vectorWidthInt), &vectorWidthInt,
                          nullptr),
          " in GetDeviceInfo(clDeviceID,0x1008, sizeof(vectorWidthInt),&vectorWidthInt,0)");
    device->vectorWidthInt = vectorWidthInt;
    cl_uint cacheLineSize = 0;
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, sizeof(cacheLineSize), &cacheLineSize,
                          nullptr),
          " in GetDeviceInfo(clDeviceID,0x101D, sizeof(cacheLineSize),&cacheLineSize,0)");
    device->cacheLineSize = cacheLineSize;
    size_t maxWorkGroupSize = 0;
    check(clGetDeviceInfo(clDeviceID, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(maxWorkGroupSize), &maxWorkGroupSize,
                          nullptr),
          " in GetDeviceInfo(clDeviceID,0x1004, sizeof(maxWorkGroupSize),&maxWorkGroupSize,0)");
    device->maxWorkGroupSize = static_cast<int64_t>(maxWorkGroupSize);

    // Name and vendor are read last. Like the numeric queries, a failure throws.
    device->name = queried_text(clDeviceID, CL_DEVICE_NAME, clGetDeviceInfo, " in GetDeviceInfo(clDeviceID,0x102B, 10000,buffer,0)");
    device->vendor =
        queried_text(clDeviceID, CL_DEVICE_VENDOR, clGetDeviceInfo, " in GetDeviceInfo(clDeviceID,0x102C, 10000,buffer,0)");
    return device;
}

std::vector<std::shared_ptr<Device>> GetAllDevices()
{
    std::vector<std::shared_ptr<Device>> result;
    // No platform at all is a machine without devices, not a failing driver.
    cl_uint n = 0;
    const cl_int counted = clGetPlatformIDs(0, nullptr, &n);
    // The loader reports CL_PLATFORM_NOT_FOUND_KHR when no platform is installed, and this returns
    // an empty list instead of throwing.
    if (counted == CL_PLATFORM_NOT_FOUND_KHR) return result;
    check(counted, platform_count_site);
    std::vector<cl_platform_id> ids(n);
    check(clGetPlatformIDs(n, ids.data(), nullptr), platform_ids_site);
    // A driver that fails (a stale one after an update, one that answers some queries with errors)
    // costs its own devices only: each is logged and left out, and the others serve as before.
    for (cl_uint i = 0; i < n; ++i) {
        std::vector<cl_device_id> devices;
        try {
            // The record is discarded; the call is made only for its throw.
            platform_record(ids[i]); // a platform that cannot tell who it is serves nothing either
            devices = device_ids(ids[i]);
        } catch (const std::runtime_error& e) {
            log_error(true, "OpenCL platform left out (%s): %s", naming("platform", platform_name(ids[i])).c_str(),
                      e.what());
            continue;
        }
        for (cl_device_id device : devices) {
            try {
                // i is the platform's position among all platforms, the same index GetPlatform
                // takes.
                result.push_back(GetDeviceInfo(device, i));
            } catch (const std::runtime_error& e) {
                // One device failing leaves out only that device. The rest of its platform still
                // serve.
                log_error(true, "OpenCL device left out (%s): %s", describe(device).c_str(), e.what());
            }
        }
    }
    return result;
}

std::string describe(cl_device_id device)
{
    cl_platform_id platform = nullptr;
    std::optional<std::string> platform_text;
    // A failing platform query leaves the platform text empty, and the device is described without
    // it.
    if (clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr) == CL_SUCCESS)
        platform_text = platform_name(platform);
    return device_naming(opencl_info_text(device, CL_DEVICE_NAME, clGetDeviceInfo), platform_text);
}

// The leading space and parentheses let callers append this directly to an error message.
std::string named(cl_device_id device) { return " (" + describe(device) + ")"; }

} // namespace celluvia::clHelper
