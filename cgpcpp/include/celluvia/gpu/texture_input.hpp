#pragma once
// Host image data into a texture: encoded images decoded to float RGBA, or float RGBA pixels.
// Loads report their outcome as an Error and never throw.

#include "celluvia/error.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace celluvia {

class TextureIO {
public:
    virtual const std::shared_ptr<TextureHolder>& get_texture() const = 0;
    virtual std::shared_ptr<TextureHolder>& get_texture() = 0;
    virtual Error load_from_data(const uint8_t* data, size_t length) = 0;
    virtual Error load_from_data(const std::vector<uint8_t>& data) = 0;
    virtual Error load_from_image(const float* pixels, size_t width, size_t height) = 0;
    virtual Error load_from_image(const float* pixels, size_t width, size_t height, size_t depth) = 0;
    virtual Error load_from_image(const std::vector<float>& pixels, size_t width, size_t height) = 0;
    virtual Error load_from_image(const std::vector<float>& pixels, size_t width, size_t height, size_t depth) = 0;
    virtual ~TextureIO() = default;
};

namespace impl {
struct TextureInput;
} // namespace impl

class TextureInput : public TextureIO {
public:
    explicit TextureInput(const void* command_queue);
    ~TextureInput() override;

    const std::shared_ptr<TextureHolder>& get_texture() const override;
    std::shared_ptr<TextureHolder>& get_texture() override;
    // Decodes PNG, JPEG, TIFF and the other formats of OpenCV's codecs into float RGBA; 8-bit data
    // is scaled by 1/256, 16-bit by 1/65536.
    Error load_from_data(const uint8_t* data, size_t length) override;
    Error load_from_data(const std::vector<uint8_t>& data) override;
    // Four floats per texel, rows packed, then planes.
    Error load_from_image(const float* pixels, size_t width, size_t height) override;
    Error load_from_image(const float* pixels, size_t width, size_t height, size_t depth) override;
    Error load_from_image(const std::vector<float>& pixels, size_t width, size_t height) override;
    Error load_from_image(const std::vector<float>& pixels, size_t width, size_t height, size_t depth) override;

private:
    Error decode(const std::vector<uint8_t>& data);
    Error upload(const float* pixels, size_t width, size_t height, size_t depth);

    std::shared_ptr<impl::TextureInput> input_;
};

} // namespace celluvia
