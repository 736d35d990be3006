// Pixel formats of clips and their conversion.

#include "clip_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace celluvia::ofxhost {

// Built once, on the first call, and kept for the process, so callers may hold the reference. The
// host advertises this list as its supported pixel depths, and the clip-preference check accepts
// only these, so the two always agree.
const std::vector<std::string>& host_pixel_depths()
{
    static const std::vector<std::string> depths{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};
    return depths;
}

// Advertised as the host's supported components and tried in this order when a clip's components
// are chosen, so RGBA wins whenever a clip takes both.
const std::vector<std::string>& host_components()
{
    static const std::vector<std::string> components{kOfxImageComponentRGBA, kOfxImageComponentRGB};
    return components;
}

// Only exact matches count. Any other component set, such as alpha alone, gives 0, which makes
// pixel_bytes 0 and convertible false, so a render refuses the format instead of converting it.
int PixelFormat::channels() const
{
    if (components == kOfxImageComponentRGBA) return 4;
    if (components == kOfxImageComponentRGB) return 3;
    return 0;
}

int PixelFormat::channel_bytes() const
{
    if (depth == kOfxBitDepthByte) return 1;
    if (depth == kOfxBitDepthShort) return 2;
    if (depth == kOfxBitDepthFloat) return 4;
    return 0;
}

// A clip without these properties reads as float RGBA, the format the images already hold, so no
// conversion takes place.
PixelFormat clip_format(const PropertySet& clip)
{
    return {clip.get_string(kOfxImageEffectPropPixelDepth, 0, kOfxBitDepthFloat),
            clip.get_string(kOfxImageEffectPropComponents, 0, kOfxImageComponentRGBA)};
}

namespace {
// NaN becomes 0, then the value is clamped to [0, 1] and rounded to the nearest step. For example,
// with scale 255, 0.5 gives 127.5, which rounds to 128, and -0.2 gives 0.
template <class T>
T quantise(float v, float scale)
{
    const float c = std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f);
    return static_cast<T>(std::lround(c * scale));
}
} // namespace

// Each source pixel holds four floats, but only the first n channels are read, so RGB drops alpha.
// For a format that cannot be converted, pixel_bytes is 0 and the result is empty.
std::vector<unsigned char> to_format(const Image& image, const PixelFormat& format)
{
    // The format's texts are compared once, not per channel.
    const size_t n = size_t(format.channels());
    const size_t bytes = size_t(format.channel_bytes());
    const bool is_byte = format.depth == kOfxBitDepthByte;
    const bool is_short = format.depth == kOfxBitDepthShort;
    const size_t pixels = size_t(image.width) * size_t(image.height);
    std::vector<unsigned char> out(pixels * size_t(format.pixel_bytes()));
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < n; ++c) {
            const float v = image.pixels[i * 4 + c];
            // The output is packed with no gaps. For a 2x1 RGB byte image, pixel 1 channel 2 lands
            // at (1*3+2)*1 = byte 5 of 6.
            unsigned char* at = out.data() + (i * n + c) * bytes;
            if (is_byte) *at = quantise<uint8_t>(v, 255.f);
            else if (is_short) {
                const uint16_t s = quantise<uint16_t>(v, 65535.f);
                std::memcpy(at, &s, sizeof s);
            } else std::memcpy(at, &v, sizeof v);
        }
    return out;
}

// Only the window's part that lies inside the image is written. The data is indexed as a packed
// copy of the whole image, not of the window alone, just as to_format lays it out.
void from_format(const unsigned char* data, const PixelFormat& format, Image& image, OfxRectI window)
{
    const size_t n = size_t(format.channels());
    const size_t bytes = size_t(format.channel_bytes());
    const bool is_byte = format.depth == kOfxBitDepthByte;
    const bool is_short = format.depth == kOfxBitDepthShort;
    for (int y = std::max(window.y1, 0); y < std::min(window.y2, image.height); ++y)
        for (int x = std::max(window.x1, 0); x < std::min(window.x2, image.width); ++x) {
            const size_t i = size_t(y) * size_t(image.width) + size_t(x);
            float* p = image.at(x, y);
            // Alpha is set first so that a three-channel format comes back opaque; with four
            // channels the loop below overwrites it.
            p[3] = 1.f;
            for (size_t c = 0; c < n; ++c) {
                const unsigned char* at = data + (i * n + c) * bytes;
                if (is_byte) p[c] = float(*at) / 255.f;
                else if (is_short) {
                    uint16_t s = 0;
                    std::memcpy(&s, at, sizeof s);
                    p[c] = float(s) / 65535.f;
                } else std::memcpy(&p[c], at, sizeof(float));
            }
        }
}

} // namespace celluvia::ofxhost
