#pragma once
// The two legend images of the false-colour view, drawn at 3840 x 2160: a grey ramp bar, and a
// half-transparent panel with ticks and exposure labels beside it. Images are straight RGBA, 8 bits
// per channel; coordinates count from the top left, both ends inclusive.

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace celluvia::overlay_images {

inline constexpr int image_width = 3840;
inline constexpr int image_height = 2160;

// Gradient bar: opaque grey, 255 on its top rows, 0 on its bottom rows, linear in y between.
inline constexpr int bar_left = 163;
inline constexpr int bar_right = 222;
inline constexpr int bar_top = 151;
inline constexpr int bar_bottom = 2008;
inline constexpr int top_row_last = 191;
inline constexpr int bottom_row_first = 2006;

// Scale panel with rounded corners, its ticks at the bar's ends and middle, and right-aligned labels.
inline constexpr int panel_right = 162;
inline constexpr int panel_top = 105;
inline constexpr int panel_bottom = 2054;
inline constexpr int panel_radius = 26;
inline constexpr int panel_level = 127;
inline constexpr int panel_alpha = 129;
inline constexpr int tick_left = 145;
inline constexpr int tick_right = 162;
inline constexpr int tick_height = 10;
inline constexpr std::array<int, 3> tick_tops{151, 1096, 1999};
inline constexpr int label_right = 118;
inline constexpr int label_height = 38;
struct Label {
    const char* text;
    int top;
};
inline constexpr std::array<Label, 3> labels{{{"109", 148}, {"50", 1083}, {"0", 1974}}};

cv::Mat gradient_image();
cv::Mat scale_image();
std::vector<uint8_t> encode_png(const cv::Mat& rgba);

} // namespace celluvia::overlay_images
