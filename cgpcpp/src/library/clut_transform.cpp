/*
 * Converts a LUT of one kind (1D, 2D, 3D or Hald) into another kind and size on the device. A Hald
 * LUT is first read back to the host and re-uploaded as a 3D cube. The target identity LUT is then
 * created, and a conversion kernel chosen by source and target type is run over it, waiting for
 * completion.
 */
#include "celluvia/gpu/clut_transform.hpp"

#include <stdexcept>
#include <vector>

namespace celluvia {

CLutTransformFunction::CLutTransformFunction(const void* command_queue, const std::string& kernel_name,
                                             const std::shared_ptr<TextureHolder>& source,
                                             const std::shared_ptr<TextureHolder>& destination,
                                             bool wait_until_completed, const std::string& library_path)
    : Function(command_queue, kernel_name, wait_until_completed, library_path)
{
    // The kernel runs from the constructor itself. The destination is bound to both arguments 0
    // and 1 and the source to argument 2, and the grid is the destination's size.
    execute([&](CommandEncoder& encoder) {
        if (!destination) return CommandEncoder::Size{0, 0, 0};
        encoder.set(destination, 0);
        encoder.set(destination, 1);
        encoder.set(source, 2);
        return CommandEncoder::Size{destination->get_width(), destination->get_height(), destination->get_depth()};
    });
}

CLutHaldTo3DTransform::CLutHaldTo3DTransform(const void* command_queue, const CLut& source)
    : lut_size_(source.get_lut_size())
{
    const auto& hald = source.get_texture();
    if (!hald) throw std::runtime_error("CLutHaldTo3DTransform: the Hald LUT has no texture");
    std::vector<float> texels;
    // A failed read would otherwise upload an empty, black LUT as if it were the profile's.
    if (Error error = hald->get_contents(texels))
        throw std::runtime_error("CLutHaldTo3DTransform: the Hald LUT could not be read: " + error.message());
    const size_t needed = lut_size_ * lut_size_ * lut_size_;
    // The image needs at least lut_size cubed texels, and the read buffer needs four floats for
    // each.
    if (hald->get_width() * hald->get_height() * hald->get_depth() < needed || texels.size() < needed * 4)
        throw std::runtime_error("CLutHaldTo3DTransform: the Hald image holds fewer than " + std::to_string(needed)
                                 + " texels");

    TextureDesc desc = rgba_float_texture_desc(lut_size_, lut_size_, lut_size_);
    desc.type = TextureDesc::type_3d; // a cube LUT is 3D whatever its size
    // The cube is uploaded from the start of the read buffer, in the image's own texel order.
    texture_ = TextureHolder::Make(command_queue, desc, texels.data());
}

namespace {


// Rows are indexed by source type and columns by target type. Same-kind pairs resample and the
// others convert. Hald is not in the table; the constructor turns it into 3D before asking.
const char* conversion_name(CLut::Type source, CLut::Type target)
{
    static const char* const names[3][3] = {
        {"kernel_resample1DLut_to_1DLut", "kernel_convert1DLut_to_2DLut", "kernel_convert1DLut_to_3DLut"},
        {"kernel_convert2DLut_to_1DLut", "kernel_resample2DLut_to_2DLut", "kernel_convert2DLut_to_3DLut"},
        {"kernel_convert3DLut_to_1DLut", "kernel_convert3DLut_to_2DLut", "kernel_resample3DLut_to_3DLut"},
    };
    if (source < CLut::lut_1d || source > CLut::lut_3d)
        throw std::invalid_argument("CLutTransform: unsupported source LUT type " + std::to_string(source));
    if (target < CLut::lut_1d || target > CLut::lut_3d)
        throw std::invalid_argument("CLutTransform: unsupported target LUT type " + std::to_string(target));
    return names[source][target];
}

} // namespace

CLutTransform::CLutTransform(const void* command_queue, const CLut& source, CLut::Type type, size_t lut_size,
                             const std::string& library_path)
    : lut_size_(lut_size != 0 ? lut_size : source.get_lut_size()), type_(type)
{
    CLut::Type source_type = source.get_lut_type();
    const std::shared_ptr<TextureHolder>* source_texture = &source.get_texture();
    if (source_type == lut_hald) {
        intermediate_ = std::make_shared<CLutHaldTo3DTransform>(command_queue, source);
        source_type = lut_3d;
        source_texture = &intermediate_->get_texture();
    }
    // The kernel is chosen before the destination is made, so an unsupported type throws before
    // any texture is allocated.
    kernel_name_ = conversion_name(source_type, type);

    switch (type) {
    case lut_1d: destination_ = std::make_shared<CLut1DIdentity>(command_queue, lut_size_, false, std::string()); break;
    case lut_2d: destination_ = std::make_shared<CLut2DIdentity>(command_queue, lut_size_, false, std::string()); break;
    default: destination_ = make_clut_3d_identity(command_queue, static_cast<uint32_t>(lut_size_)); break;
    }

    // The conversion waits for completion and uses this transform's library path. The identity
    // textures are made with the default path.
    if (destination_->get_texture())
        CLutTransformFunction(command_queue, kernel_name_, *source_texture, destination_->get_texture(), true,
                              library_path);
    // The Hald cube is no longer read once the waited conversion returns.
    intermediate_.reset();
}

std::shared_ptr<TextureHolder>& CLutTransform::get_texture() { return destination_->get_texture(); }

const std::shared_ptr<TextureHolder>& CLutTransform::get_texture() const { return destination_->get_texture(); }

} // namespace celluvia
