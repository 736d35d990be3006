#pragma once
// Device kinds as the plug-in and the host library both read them: bits of an int mask, not OpenCL
// type values, so that one CELLUVIA_DEVICE_KINDS means the same device to both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace celluvia {

inline constexpr int device_kind_gpu = 2;
inline constexpr int device_kind_cpu = 4;
inline constexpr int device_kind_other = 8;
inline constexpr int device_kinds_all = device_kind_gpu | device_kind_cpu | device_kind_other;

// The kind mask after the CELLUVIA_DEVICE_KINDS override: a decimal sum of the kind bits (2, 4, 6,
// ... 14), white space around it allowed, a leading zero no octal ("010" is 10). Unset, empty, 0,
// text and any other number leave kind_mask as it is. The plug-in's render path applies it to the
// mask it asks for; gpu_device_cache::get_device_list takes every mask as given.
int effective_device_kind_mask(int kind_mask);

// The CELLUVIA_DEVICE_KINDS value, without the white space around it, when it is set and ignored.
std::optional<std::string> ignored_device_kinds_setting();

// What a text that found no device of the kinds of kind_mask adds: the advice to set
// CELLUVIA_DEVICE_KINDS when the machine has a device of a kind the mask leaves out (machine_kinds,
// the kinds of its devices), and that the setting is ignored when it is.
std::string device_kinds_advice(int kind_mask, int machine_kinds);

// The kind of an OpenCL device type value: exactly GPU is a GPU, exactly CPU a CPU, and every other
// value (the default-device bit with either, accelerators, custom devices) another kind.
int device_kind_of_opencl_type(uint64_t type);

// "GPU", "CPU" and "other" joined by "|" in bit order; "none" for a mask without kind bits.
std::string device_kinds_text(int kind_mask);

// How texts name a device and its platform, so that a user knows which one to leave out:
// `what "NAME"`, or `what name unavailable` for a name that cannot be read.
std::string naming(const char* what, const std::optional<std::string>& name);
// `device "NAME", platform "PLATFORM"`.
std::string device_naming(const std::optional<std::string>& device, const std::optional<std::string>& platform);

// Why a device refused a texture or buffer: short of memory now (letting kept textures go may
// help), larger than the device allows (nothing will), or anything else.
enum class allocation_refusal { other, shortage, too_large };

// What a refused allocation's text adds: what was asked (`what`, e.g. a texture's label, and its
// size in MB) and what the device allows (its largest allocation and its memory; 0 when not known).
std::string allocation_refusal_detail(allocation_refusal why, const std::string& what, size_t bytes, size_t largest,
                                      size_t memory);

// A text an OpenCL information query gives (clGetDeviceInfo, clGetPlatformInfo: 0 is success), at
// whatever length, without its terminating zero; none when it cannot be read. `code`, when given, gets
// the failing query's code, 0 when the driver answers with no text at all.
template <class Id, class Info, class Query>
std::optional<std::string> opencl_info_text(Id id, Info what, Query query, int* code = nullptr)
{
    size_t size = 0;
    int result = query(id, what, 0, nullptr, &size);
    std::optional<std::string> text;
    if (result == 0 && size > 0) {
        text.emplace(size, '\0');
        result = query(id, what, size, text->data(), nullptr);
        if (result != 0) text.reset();
        while (text && !text->empty() && text->back() == '\0') text->pop_back();
    }
    if (code != nullptr) *code = result;
    return text;
}

} // namespace celluvia
