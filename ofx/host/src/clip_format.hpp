#pragma once
// The pixel formats the host hands to plug-ins, and their conversion from and to its float RGBA images.

#include <string>
#include <vector>

#include "celluvia/ofxhost/host.hpp"

namespace celluvia::ofxhost {

struct PixelFormat {
    std::string depth = kOfxBitDepthFloat;
    std::string components = kOfxImageComponentRGBA;

    // 0 when the host cannot make pixels of this format.
    int channels() const;
    int channel_bytes() const;
    int pixel_bytes() const { return channels() * channel_bytes(); }
    bool convertible() const { return pixel_bytes() > 0; }
    bool is_float_rgba() const { return depth == kOfxBitDepthFloat && components == kOfxImageComponentRGBA; }
};

PixelFormat clip_format(const PropertySet& clip);

// The image in the format, rows packed: integers round the value clamped into [0, 1].
std::vector<unsigned char> to_format(const Image& image, const PixelFormat& format);

// Writes the window of packed pixels back into the image; pixels without alpha come back opaque.
void from_format(const unsigned char* data, const PixelFormat& format, Image& image, OfxRectI window);

} // namespace celluvia::ofxhost
