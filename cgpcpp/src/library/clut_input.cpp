/*
 * Loads square-layout LUT images and checks their shape, and loads cube LUTs directly. A square
 * image's LUT size is taken from its width: the cube root rounded, then squared. Square loads go
 * through sized, which undoes any load whose image does not fit the layout.
 */
#include "celluvia/gpu/clut_input.hpp"

#include <cmath>
#include <cstdint>

namespace celluvia {

size_t square_lut_size(size_t width)
{
    // For example, width 512 gives a cube root of 8, so the size is 64. The float exponent is
    // slightly above 1/3, so exact cubes are not rounded down.
    const float c = std::round(std::pow(static_cast<float>(width), 0.33333334f));
    const uint32_t level = static_cast<uint32_t>(c);
    return static_cast<size_t>(level * level);
}

Error check_square_layout(size_t width, size_t height, size_t depth)
{
    const size_t size = square_lut_size(width);
    // level is the square root of size, that is the rounded cube root of width, and side is level
    // cubed.
    const auto level = static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(size))));
    const size_t side = level * size;
    // 512 x 512 x 1 passes: level 8, side 512. 500 x 500 also gives level 8 and side 512, so it
    // fails with the second message. Widths below 8 give a level under 2 and the first message.
    if (level >= 2 && width == side && height == side && depth == 1)
        return ok();
    if (level < 2 || depth != 1)
        return make_error(300, error_text("Square LUT image of %zu x %zu x %zu pixels is no square LUT layout", width,
                                          height, depth));
    return make_error(300, error_text("Square LUT image of %zu x %zu pixels does not fit the square layout: a LUT of "
                                      "size %zu needs %zu x %zu pixels",
                                      width, height, size, side, side));
}

CLutSquareInput::CLutSquareInput(const void* command_queue) : TextureInput(command_queue) {}

// A refused image leaves the input as it was: the texture and size of the last good load.
template <class Load>
Error CLutSquareInput::sized(Load load)
{
    // The previous texture is held before loading, so a rejected image can be put back.
    std::shared_ptr<TextureHolder> previous = TextureInput::get_texture();
    if (Error error = load())
        return error;
    auto& texture = TextureInput::get_texture();
    // A successful load that leaves no texture resets the size to 0.
    if (!texture) {
        lut_size_ = 0;
        return ok();
    }
    if (Error error = check_square_layout(texture->get_width(), texture->get_height(), texture->get_depth())) {
        // lut_size_ is left untouched here, so it still matches the restored texture.
        texture = std::move(previous);
        return error;
    }
    lut_size_ = square_lut_size(texture->get_width());
    return ok();
}

Error CLutSquareInput::load_from_data(const uint8_t* data, size_t length)
{
    return sized([&] { return TextureInput::load_from_data(data, length); });
}

Error CLutSquareInput::load_from_data(const std::vector<uint8_t>& data)
{
    return sized([&] { return TextureInput::load_from_data(data); });
}

Error CLutSquareInput::load_from_image(const float* pixels, size_t width, size_t height)
{
    return sized([&] { return TextureInput::load_from_image(pixels, width, height); });
}

Error CLutSquareInput::load_from_image(const float* pixels, size_t width, size_t height, size_t depth)
{
    return sized([&] { return TextureInput::load_from_image(pixels, width, height, depth); });
}

Error CLutSquareInput::load_from_image(const std::vector<float>& pixels, size_t width, size_t height)
{
    return sized([&] { return TextureInput::load_from_image(pixels, width, height); });
}

Error CLutSquareInput::load_from_image(const std::vector<float>& pixels, size_t width, size_t height, size_t depth)
{
    return sized([&] { return TextureInput::load_from_image(pixels, width, height, depth); });
}

CLutCubeInput::CLutCubeInput(const void* command_queue) : TextureInput(command_queue) {}

Error CLutCubeInput::load(const float* data, size_t lut_size)
{
    // The size is recorded before the load, and the data is uploaded as a lut_size cube.
    lut_size_ = lut_size;
    return TextureInput::load_from_image(data, lut_size, lut_size, lut_size);
}

} // namespace celluvia
