/*
 * Builds identity colour lookup textures by running a make-LUT kernel once, in the constructor. 3D
 * identities are lut_size cubed, 1D identities are lut_size x 1, and 2D identities lay a cube of
 * side floor(sqrt(lut_size)) out on a square image.
 */
#include "celluvia/gpu/clut.hpp"

#include <cmath>
#include <stdexcept>

namespace celluvia {

namespace {

// The identity kernels divide by size - 1 and need a texture of the layout's dimensionality.
void check_size(size_t lut_size, size_t smallest, const char* what)
{
    if (lut_size < smallest)
        throw std::invalid_argument(std::string(what) + ": LUT size " + std::to_string(lut_size)
                                    + " is smaller than " + std::to_string(smallest));
}

// A null texture gives an empty grid.
CommandEncoder::Size texture_size(const std::shared_ptr<TextureHolder>& texture)
{
    if (!texture) return {0, 0, 0};
    return {texture->get_width(), texture->get_height(), texture->get_depth()};
}

} // namespace

// Without a texture the LUT reports zero channels.
size_t CLut::get_channels() const
{
    const auto& texture = get_texture();
    return texture ? texture->get_channels() : 0;
}

CLut3DIdentity::CLut3DIdentity(const void* command_queue, uint32_t lut_size, bool wait_until_completed,
                               const std::string& library_path)
    : Function(command_queue, "kernel_make3DLut", wait_until_completed, library_path), lut_size_(lut_size)
{
    check_size(lut_size, 2, "CLut3DIdentity");
    // The whole cube is filled in the constructor, so the object is ready once it exists.
    texture_ = make_texture(lut_size, lut_size, lut_size);
    execute([this](CommandEncoder& encoder) {
        encoder.set(texture_, 0);
        encoder.set(float2{1.0f, 0.0f}, 1);
        return texture_size(texture_);
    });
}

CLut2DIdentity::CLut2DIdentity(const void* command_queue, size_t lut_size, bool wait_until_completed,
                               const std::string& library_path)
    : Function(command_queue, "kernel_make2DLut", wait_until_completed, library_path), lut_size_(lut_size),
      clevel_(static_cast<size_t>(std::sqrt(static_cast<float>(lut_size))))
{
    check_size(lut_size, 4, "CLut2DIdentity");
    // With clevel 8, side is 512, so the texture is 512 x 512. The lower limit of 4 keeps clevel
    // at 2 or more.
    const size_t side = clevel_ * clevel_ * clevel_;
    texture_ = make_texture(side, side, 1);
    execute([this](CommandEncoder& encoder) {
        encoder.set(texture_, 0);
        encoder.set(float2{1.0f, 0.0f}, 1);
        encoder.set(static_cast<uint32_t>(clevel_), 2);
        return texture_size(texture_);
    });
}

CLut1DIdentity::CLut1DIdentity(const void* command_queue, size_t lut_size, bool wait_until_completed,
                               const std::string& library_path)
    : Function(command_queue, "kernel_make1DLut", wait_until_completed, library_path), lut_size_(lut_size)
{
    check_size(lut_size, 2, "CLut1DIdentity");
    texture_ = make_texture(lut_size, 1, 1);
    execute([this](CommandEncoder& encoder) {
        encoder.set(texture_, 0);
        encoder.set(float2{1.0f, 0.0f}, 1);
        return texture_size(texture_);
    });
}

// Uses no wait for completion and an empty library path.
std::shared_ptr<CLut3DIdentity> make_clut_3d_identity(const void* command_queue, uint32_t lut_size)
{
    return std::make_shared<CLut3DIdentity>(command_queue, lut_size, false, std::string());
}

} // namespace celluvia
