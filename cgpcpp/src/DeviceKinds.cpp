#include "celluvia/gpu/DeviceKinds.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace celluvia {

namespace {

// Asked sizes round up, so that one just over a limit never reads as equal to it.
size_t mb_up(size_t bytes) { return bytes / (1u << 20) + (bytes % (1u << 20) != 0 ? 1 : 0); }

// The setting without the white space around it, as env files leave it ("6 ", "6\r"); empty when unset.
std::string_view device_kinds_value()
{
    const char* text = std::getenv("CELLUVIA_DEVICE_KINDS");
    std::string_view value = text ? text : "";
    constexpr std::string_view space = " \t\n\r\v\f";
    value.remove_prefix(std::min(value.find_first_not_of(space), value.size()));
    value.remove_suffix(value.size() - (value.find_last_not_of(space) + 1));
    return value;
}

// The setting as a kind mask: a decimal sum of the kind bits (a leading zero is no octal); 0 when
// it is unset or not one.
int device_kinds_setting()
{
    const std::string_view text = device_kinds_value();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0
        || (value & ~device_kinds_all) != 0)
        return 0;
    return value;
}

} // namespace

int effective_device_kind_mask(int kind_mask)
{
    const int setting = device_kinds_setting();
    return setting != 0 ? setting : kind_mask;
}

std::optional<std::string> ignored_device_kinds_setting()
{
    const std::string_view text = device_kinds_value();
    if (text.empty() || device_kinds_setting() != 0) return std::nullopt;
    return std::string(text);
}

std::string device_kinds_advice(int kind_mask, int machine_kinds)
{
    std::string text;
    // Only a kind the mask leaves out, of which the machine has a device, could help.
    if ((machine_kinds & ~kind_mask & device_kinds_all) != 0)
        text = " (set CELLUVIA_DEVICE_KINDS, e.g. 6 for GPU and CPU)";
    if (const auto ignored = ignored_device_kinds_setting())
        text += "; CELLUVIA_DEVICE_KINDS=" + *ignored +
                " is not a sum of the kinds 2 GPU, 4 CPU and 8 other and is ignored";
    return text;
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
        if (kind_mask & bit) {
            if (!text.empty()) text += '|';
            text += name;
        }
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

std::string allocation_refusal_detail(allocation_refusal why, const std::string& what, size_t bytes, size_t largest,
                                      size_t memory)
{
    const std::string asked = what + " of " + std::to_string(mb_up(bytes)) + " MB";
    std::string text;
    switch (why) {
    case allocation_refusal::too_large: text = ": " + asked + " is larger than the device allows"; break;
    case allocation_refusal::shortage: text = ": the device is short of memory for " + asked; break;
    default: text = ": the device refused " + asked; break;
    }
    if (largest != 0 && memory != 0)
        text += " (its largest allocation is " + std::to_string(largest >> 20) + " MB, its memory " +
                std::to_string(memory >> 20) + " MB)";
    else if (largest != 0 || memory != 0)
        text += largest != 0 ? " (its largest allocation is " + std::to_string(largest >> 20) + " MB)"
                             : " (its memory is " + std::to_string(memory >> 20) + " MB)";
    return text;
}

} // namespace celluvia
