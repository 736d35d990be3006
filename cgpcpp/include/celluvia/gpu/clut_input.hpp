#pragma once
// LUTs from host data: encoded square LUT images and raw float cube data.

#include "celluvia/gpu/clut.hpp"
#include "celluvia/gpu/texture_input.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace celluvia {

// The LUT size of a square LUT image: c x c, c the whole number nearest to width^(1/3).
size_t square_lut_size(size_t width);
// Success when an image of these dimensions holds a whole square LUT of the size its width gives:
// c^3 x c^3 pixels (c >= 2), one plane. Otherwise an Error 300 saying what was found and needed.
Error check_square_layout(size_t width, size_t height, size_t depth);

class CLutSquareInput : public CLut, public TextureInput {
public:
    explicit CLutSquareInput(const void* command_queue);

    std::shared_ptr<TextureHolder>& get_texture() override { return TextureInput::get_texture(); }
    const std::shared_ptr<TextureHolder>& get_texture() const override { return TextureInput::get_texture(); }
    size_t get_lut_size() const override { return lut_size_; }
    Type get_lut_type() const override { return lut_2d; }

    Error load_from_data(const uint8_t* data, size_t length) override;
    Error load_from_data(const std::vector<uint8_t>& data) override;
    Error load_from_image(const float* pixels, size_t width, size_t height) override;
    Error load_from_image(const float* pixels, size_t width, size_t height, size_t depth) override;
    Error load_from_image(const std::vector<float>& pixels, size_t width, size_t height) override;
    Error load_from_image(const std::vector<float>& pixels, size_t width, size_t height, size_t depth) override;

private:
    template <class Load>
    Error sized(Load load);

    size_t lut_size_ = 0;
};

class CLutCubeInput : public CLut, public TextureInput {
public:
    explicit CLutCubeInput(const void* command_queue);

    std::shared_ptr<TextureHolder>& get_texture() override { return TextureInput::get_texture(); }
    const std::shared_ptr<TextureHolder>& get_texture() const override { return TextureInput::get_texture(); }
    size_t get_lut_size() const override { return lut_size_; }
    Type get_lut_type() const override { return lut_3d; }

    // lut_size^3 RGBA float texels, red fastest, then green, then blue.
    Error load(const float* data, size_t lut_size);

private:
    size_t lut_size_ = 0;
};

} // namespace celluvia
