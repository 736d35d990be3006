#pragma once
// Conversions of a CLUT into another layout and size, run on the device.

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/clut.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace celluvia {

// Runs one conversion function once, from its constructor: every identity texel of the
// destination is looked up in the source and overwritten in place.
class CLutTransformFunction : public Function {
public:
    CLutTransformFunction(const void* command_queue, const std::string& kernel_name,
                          const std::shared_ptr<TextureHolder>& source,
                          const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                          const std::string& library_path);
};

// A Hald image read as the 3D texture whose storage order it already has.
class CLutHaldTo3DTransform : public CLut {
public:
    CLutHaldTo3DTransform(const void* command_queue, const CLut& source);

    std::shared_ptr<TextureHolder>& get_texture() override { return texture_; }
    const std::shared_ptr<TextureHolder>& get_texture() const override { return texture_; }
    size_t get_lut_size() const override { return lut_size_; }
    Type get_lut_type() const override { return lut_3d; }

private:
    std::shared_ptr<TextureHolder> texture_;
    size_t lut_size_;
};

// The source converted to the requested layout and size (0: the source's size); complete on the
// device when the constructor returns.
class CLutTransform : public CLut {
public:
    CLutTransform(const void* command_queue, const CLut& source, CLut::Type type, size_t lut_size,
                  const std::string& library_path);

    std::shared_ptr<TextureHolder>& get_texture() override;
    const std::shared_ptr<TextureHolder>& get_texture() const override;
    size_t get_lut_size() const override { return lut_size_; }
    Type get_lut_type() const override { return type_; }
    const std::string& get_kernel_name() const { return kernel_name_; }

private:
    std::shared_ptr<CLut> destination_;
    std::shared_ptr<CLut> intermediate_;
    size_t lut_size_;
    CLut::Type type_;
    std::string kernel_name_;
};

} // namespace celluvia
