#pragma once
// Colour lookup tables held in textures, and the identity tables every conversion starts from.

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace celluvia {

class CLut {
public:
    enum Type : int32_t { lut_1d = 0, lut_2d = 1, lut_3d = 2, lut_hald = 3 };

    virtual std::shared_ptr<TextureHolder>& get_texture() = 0;
    virtual const std::shared_ptr<TextureHolder>& get_texture() const = 0;
    virtual size_t get_lut_size() const = 0;
    virtual Type get_lut_type() const = 0;
    // The texture's channel count, 0 without a texture.
    virtual size_t get_channels() const;
    virtual ~CLut() = default;
};

// lut_size^3 texels; texel (x, y, z) holds (x, y, z) / (lut_size - 1).
class CLut3DIdentity : public Function, public CLut {
public:
    CLut3DIdentity(const void* command_queue, uint32_t lut_size, bool wait_until_completed,
                   const std::string& library_path);

    std::shared_ptr<TextureHolder>& get_texture() override { return texture_; }
    const std::shared_ptr<TextureHolder>& get_texture() const override { return texture_; }
    size_t get_lut_size() const override { return lut_size_; }
    Type get_lut_type() const override { return lut_3d; }

private:
    uint32_t lut_size_;
    std::shared_ptr<TextureHolder> texture_;
};

// The square layout: clevel^3 x clevel^3 texels in clevel x clevel tiles, clevel = floor(sqrt(lut_size)).
class CLut2DIdentity : public Function, public CLut {
public:
    CLut2DIdentity(const void* command_queue, size_t lut_size, bool wait_until_completed,
                   const std::string& library_path);

    std::shared_ptr<TextureHolder>& get_texture() override { return texture_; }
    const std::shared_ptr<TextureHolder>& get_texture() const override { return texture_; }
    size_t get_lut_size() const override { return lut_size_; }
    Type get_lut_type() const override { return lut_2d; }
    size_t get_clevel() const { return clevel_; }

private:
    size_t lut_size_;
    std::shared_ptr<TextureHolder> texture_;
    size_t clevel_;
};

class CLut1DIdentity : public Function, public CLut {
public:
    CLut1DIdentity(const void* command_queue, size_t lut_size, bool wait_until_completed,
                   const std::string& library_path);

    std::shared_ptr<TextureHolder>& get_texture() override { return texture_; }
    const std::shared_ptr<TextureHolder>& get_texture() const override { return texture_; }
    size_t get_lut_size() const override { return lut_size_; }
    Type get_lut_type() const override { return lut_1d; }

private:
    size_t lut_size_;
    std::shared_ptr<TextureHolder> texture_;
};

// A 3D identity queued on the queue without waiting, with the default library path.
std::shared_ptr<CLut3DIdentity> make_clut_3d_identity(const void* command_queue, uint32_t lut_size);

} // namespace celluvia
