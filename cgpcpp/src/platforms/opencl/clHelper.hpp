#pragma once
// Platform and device enumeration of the OpenCL back end.

#include "opencl/OpenCL.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace celluvia::clHelper {

struct Device : std::enable_shared_from_this<Device> {
    uint64_t platformIndex = static_cast<uint64_t>(-1);
    cl_device_id clDeviceID = nullptr;
    std::string name;
    std::string vendor;
    int64_t globalMemSize = -1;
    int64_t globalCacheSize = -1;
    int64_t cacheLineSize = -1;
    int64_t localMemSize = -1;
    int64_t maxMemAllocSize = -1;
    int64_t maxComputeUnits = -1;
    int64_t maxWorkGroupSize = -1;
    int64_t vectorWidthInt = -1;
    double maxClockFrequency = -1.0;
};

struct Platform {
    std::vector<std::shared_ptr<Device>> devices;
    cl_platform_id clPlatformID = nullptr;
    std::string profile;
    std::string version;
    std::string vendor;
    std::string name;
    std::string extensions;
};

uint32_t GetPlatformIDs();
std::shared_ptr<Platform> GetPlatform(size_t index);
std::vector<std::shared_ptr<Device>> GetDeviceIDs(cl_platform_id clPlatformID, size_t platformIndex);
std::shared_ptr<Device> GetDeviceInfo(cl_device_id clDeviceID, size_t platformIndex);
// Every device of every platform; a platform or device that cannot be read is logged and left out.
std::vector<std::shared_ptr<Device>> GetAllDevices();

// The device and its platform as texts name them: `device "NAME", platform "PLATFORM"`.
std::string describe(cl_device_id device);
// What a failure text that concerns the device adds after its own text: " (" + describe + ")".
std::string named(cl_device_id device);

// A code by which the driver says it is short of resources now, not that the request is at fault.
inline bool want_of_resources(cl_int code)
{
    return code == CL_OUT_OF_RESOURCES || code == CL_OUT_OF_HOST_MEMORY || code == CL_MEM_OBJECT_ALLOCATION_FAILURE;
}

} // namespace celluvia::clHelper
