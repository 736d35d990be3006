#include "celluvia/gpu/DeviceKinds.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace celluvia {

namespace {

// The override as a kind mask; 0 when it is unset or not one.
int device_kinds_setting(const char* text)
{
    if (!text || !*text) return 0;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || value <= 0 || (value & ~long{device_kinds_all}) != 0) return 0;
    return static_cast<int>(value);
}

} // namespace

int effective_device_kind_mask(int kind_mask)
{
    const int setting = device_kinds_setting(std::getenv("CELLUVIA_DEVICE_KINDS"));
    return setting != 0 ? setting : kind_mask;
}

int device_kind_of_opencl_type(uint64_t type)
{
    // CL_DEVICE_TYPE_CPU is 2 and CL_DEVICE_TYPE_GPU is 4.
    if (type == 4) return device_kind_gpu;
    if (type == 2) return device_kind_cpu;
    return device_kind_other;
}

std::string device_kinds_text(int kind_mask)
{
    static constexpr std::pair<int, const char*> names[] = {
        {device_kind_gpu, "GPU"}, {device_kind_cpu, "CPU"}, {device_kind_other, "other"}};
    std::string text;
    for (const auto& [bit, name] : names)
        if (kind_mask & bit) text += (text.empty() ? "" : "|") + std::string(name);
    return text.empty() ? "none" : text;
}

std::string naming(const char* what, const std::optional<std::string>& name)
{
    return std::string(what) + (name ? " \"" + *name + "\"" : " name unavailable");
}

std::string device_naming(const std::optional<std::string>& device, const std::optional<std::string>& platform)
{
    return naming("device", device) + ", " + naming("platform", platform);
}

} // namespace celluvia
