#include "celluvia/gpu/clut_input.hpp"

#include <cmath>
#include <cstdint>

namespace celluvia {

size_t square_lut_size(size_t width)
{
    const float c = std::round(std::pow(static_cast<float>(width), 0.33333334f));
    const uint32_t level = static_cast<uint32_t>(c);
    return static_cast<size_t>(level * level);
}

CLutSquareInput::CLutSquareInput(const void* command_queue) : TextureInput(command_queue) {}

Error CLutSquareInput::sized(const Error& error)
{
    if (error) return error;
    const auto& texture = TextureInput::get_texture();
    lut_size_ = texture ? square_lut_size(texture->get_width()) : 0;
    return error;
}

Error CLutSquareInput::load_from_data(const uint8_t* data, size_t length)
{
    return sized(TextureInput::load_from_data(data, length));
}

Error CLutSquareInput::load_from_data(const std::vector<uint8_t>& data)
{
    return sized(TextureInput::load_from_data(data));
}

Error CLutSquareInput::load_from_image(const float* pixels, size_t width, size_t height)
{
    return sized(TextureInput::load_from_image(pixels, width, height));
}

Error CLutSquareInput::load_from_image(const float* pixels, size_t width, size_t height, size_t depth)
{
    return sized(TextureInput::load_from_image(pixels, width, height, depth));
}

Error CLutSquareInput::load_from_image(const std::vector<float>& pixels, size_t width, size_t height)
{
    return sized(TextureInput::load_from_image(pixels, width, height));
}

Error CLutSquareInput::load_from_image(const std::vector<float>& pixels, size_t width, size_t height, size_t depth)
{
    return sized(TextureInput::load_from_image(pixels, width, height, depth));
}

CLutCubeInput::CLutCubeInput(const void* command_queue) : TextureInput(command_queue) {}

Error CLutCubeInput::load(const float* data, size_t lut_size)
{
    lut_size_ = lut_size;
    return TextureInput::load_from_image(data, lut_size, lut_size, lut_size);
}

} // namespace celluvia
