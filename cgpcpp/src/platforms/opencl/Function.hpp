#pragma once
// Device program, kernel lookup and launch of the OpenCL back end.

#include "opencl/Context.hpp"
#include "celluvia/gpu/Command.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace celluvia {
namespace opencl {

class CommandEncoder;

struct LaunchGeometry {
    cl_uint dimensions = 2;
    size_t global[3] = {0, 0, 0};
    size_t local[3] = {1, 1, 1};
};

// Groups of the kernel's preferred multiple across and enough rows for about 64 items, no more than
// the kernel's group limit; global extents the size rounded up to whole groups.
LaunchGeometry launch_geometry(const celluvia::CommandEncoder::Size& size, size_t preferred_multiple,
                               size_t max_group_items = SIZE_MAX);

// The text of a program carried as the data symbols <name> and <name>_len ('.' and '/' become '_').
std::string get_embedded_source(const std::string& program_name);

// The device program text linked into this binary (empty when none was embedded).
std::string_view device_program_text();

inline constexpr const char* build_options =
    "-cl-std=CL2.0 -cl-kernel-arg-info -cl-unsafe-math-optimizations -cl-single-precision-constant";
// Added to the options of a program built for buffer-kept textures.
inline constexpr const char* buffer_textures_option = "-DCLVA_BUFFER_TEXTURES";

} // namespace opencl

namespace impl {

struct Function {
    Function(Command* command, const std::string& kernel_name, const std::string& library_path);
    ~Function();
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

    void execute(const EncodeCallback& callback);

    Command* command_ = nullptr;
    std::string kernel_name_;
    std::string library_path_;
    cl_kernel kernel_ = nullptr; // shared with the cache; the function holds a reference of its own
    std::shared_ptr<opencl::CommandEncoder> encoder_;
    bool buffer_textures_ = false; // the program reads and writes textures kept in buffers
};

} // namespace impl
} // namespace celluvia
