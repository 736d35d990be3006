#pragma once
// PNG bytes of the false-colour legend images, drawn at build time by celluvia-overlay-images.

#include <cstddef>
#include <cstdint>

namespace celluvia::overlay {

extern const uint8_t falsecolor_gradient_png[];
extern const size_t falsecolor_gradient_png_size;
extern const uint8_t falsecolor_scale_png[];
extern const size_t falsecolor_scale_png_size;

} // namespace celluvia::overlay
