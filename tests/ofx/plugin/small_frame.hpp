#pragma once
// The small frame that the device tests render through the shipped plug-in: a gradient in red and
// green over a constant blue, which the film look changes everywhere.

#include "celluvia/ofxhost/host.hpp"

namespace celluvia::ofx::test_frame {

constexpr const char* plugin_id = "com.celluvia.film_tavo.v5";
constexpr int width = 16, height = 12;

inline ofxhost::Image source_frame()
{
    ofxhost::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image.at(x, y);
            p[0] = 0.05f * float(x);
            p[1] = 0.07f * float(y);
            p[2] = 0.3f;
            p[3] = 1.0f;
        }
    return image;
}

// A full-HD frame with some change across it.
inline ofxhost::Image full_hd_frame()
{
    ofxhost::Image image(1920, 1080);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            float* p = image.at(x, y);
            p[0] = float(x) / 1920.0f;
            p[1] = float(y) / 1080.0f;
            p[2] = 0.3f;
            p[3] = 1.0f;
        }
    return image;
}

} // namespace celluvia::ofx::test_frame
