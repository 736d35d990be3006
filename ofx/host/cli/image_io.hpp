#pragma once
// Reading and writing frames for the command (EXR, TIFF, PNG, JPEG and what else OpenImageIO reads), and its
// sample frame.

#include <string>

#include "celluvia/error.hpp"
#include "celluvia/ofxhost/host.hpp"

namespace celluvia::render {

// RGBA float, rows bottom-up as OpenFX hosts hand them over, turned as the file's orientation says; a
// TIFF's full-size picture, its reduced copies passed over. premultiplication, when given, gets the
// state of the file's pixels as an OpenFX state: a TIFF's own (its ExtraSamples tag), else its format's.
// Without an alpha channel the alpha is 1 and the state opaque. A file whose data is damaged, or cannot
// hold what its header declares, is refused before its frame is allocated where that can be known.
celluvia::expected<ofxhost::Image> read_image(const std::string& path, std::string* premultiplication = nullptr);
// The premultiplication a format gives its pixels, as an OpenFX state, which is also the state the
// file is written in: OpenEXR's colours are premultiplied, PNG's and TIFF's straight (a TIFF read may
// say otherwise); a file without alpha (JPEG keeps none) is opaque.
std::string file_premultiplication(const std::string& path, bool has_alpha);
// Whether a frame can be written there: a known format, a writable folder, no folder or read-only file in the way.
celluvia::expected<void> check_output(const std::string& path);
// By extension: .exr and .tif/.tiff as 32-bit float RGBA (a TIFF's ExtraSamples tag saying its state),
// .png as 16-bit RGBA, .jpg/.jpeg as 8-bit RGB, values outside 0..1 held at its ends. The file is made
// beside the old one and replaces it only once whole: a failed write leaves the old file as it was.
celluvia::expected<void> write_image(const std::string& path, const ofxhost::Image& image);
// The file a write to `path` replaces: a symbolic link there is written through.
std::string written_path(const std::string& path);

// Colour patches, grey ramps and highlights above 1.
constexpr int kSampleWidth = 640, kSampleHeight = 360;
ofxhost::Image sample_frame(int width = kSampleWidth, int height = kSampleHeight);

} // namespace celluvia::render
