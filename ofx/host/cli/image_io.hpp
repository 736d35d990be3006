#pragma once
// Reading and writing frames for the command (EXR, TIFF, PNG, JPEG through OpenCV), and its sample frame.

#include <string>

#include "celluvia/error.hpp"
#include "celluvia/ofxhost/host.hpp"

namespace celluvia::render {

// RGBA float, rows bottom-up as OpenFX hosts hand them over. has_alpha, when given, tells whether
// the file held an alpha channel (without one the alpha is 1).
celluvia::expected<ofxhost::Image> read_image(const std::string& path, bool* has_alpha = nullptr);
// The premultiplication a file's format gives its pixels, as an OpenFX state: OpenEXR's colours are
// premultiplied, PNG's and TIFF's straight; a file without alpha (JPEG keeps none) is opaque.
std::string file_premultiplication(const std::string& path, bool has_alpha);
// Whether a frame can be written there: a known format, a writable folder, no folder or read-only file in the way.
celluvia::expected<void> check_output(const std::string& path);
// By extension: .exr and .tif/.tiff as 32-bit float RGBA, .png as 16-bit RGBA, .jpg/.jpeg as 8-bit RGB.
celluvia::expected<void> write_image(const std::string& path, const ofxhost::Image& image);

// Colour patches, grey ramps and highlights above 1.
constexpr int kSampleWidth = 640, kSampleHeight = 360;
ofxhost::Image sample_frame(int width = kSampleWidth, int height = kSampleHeight);

} // namespace celluvia::render
