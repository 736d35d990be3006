#include "overlay_images.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace celluvia::overlay_images {

namespace {

// Straight (not premultiplied) RGBA; every untouched pixel is transparent white.
cv::Mat blank()
{
    return cv::Mat(image_height, image_width, CV_8UC4, cv::Scalar(255, 255, 255, 0));
}

// Puts colour (r, g, b) with coverage alpha over the pixel, the "over" rule on straight colour.
void over(cv::Vec4b& pixel, double r, double g, double b, double alpha)
{
    if (alpha <= 0.0)
        return;
    const double under = pixel[3] / 255.0;
    const double out = alpha + under * (1.0 - alpha);
    auto channel = [&](double top, double bottom) {
        return cv::saturate_cast<uchar>((top * alpha + bottom * under * (1.0 - alpha)) / out);
    };
    pixel = cv::Vec4b(channel(r, pixel[0]), channel(g, pixel[1]), channel(b, pixel[2]),
                      cv::saturate_cast<uchar>(out * 255.0));
}

// Coverage (0 to 255) of a filled rectangle with rounded corners, its corners anti-aliased.
cv::Mat rounded_panel_mask(cv::Rect panel, int radius)
{
    cv::Mat mask(image_height, image_width, CV_8UC1, cv::Scalar(0));
    const int x0 = panel.x, y0 = panel.y, x1 = panel.x + panel.width - 1, y1 = panel.y + panel.height - 1;
    cv::rectangle(mask, cv::Point(x0 + radius, y0), cv::Point(x1 - radius, y1), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Point(x0, y0 + radius), cv::Point(x1, y1 - radius), cv::Scalar(255), cv::FILLED);
    // Circles drawn at 1/16 pixel precision, anti-aliased.
    const int shift = 4;
    auto corner = [&](double cx, double cy) {
        cv::circle(mask, cv::Point(static_cast<int>(std::lround(cx * 16)), static_cast<int>(std::lround(cy * 16))),
                   radius * 16, cv::Scalar(255), cv::FILLED, cv::LINE_AA, shift);
    };
    corner(x0 + radius, y0 + radius);
    corner(x1 - radius, y0 + radius);
    corner(x0 + radius, y1 - radius);
    corner(x1 - radius, y1 - radius);
    // Nothing outside the panel's rectangle: the mask ends exactly at its integer edges.
    cv::Mat clipped(mask.size(), CV_8UC1, cv::Scalar(0));
    mask(panel).copyTo(clipped(panel));
    return clipped;
}

// Anti-aliased text coverage whose ink spans exactly `height` rows from `top`, its last ink column
// at `right`.
cv::Mat label_mask(const std::string& text, int right, int top, int height)
{
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const int thickness = 4;
    auto ink = [&](double scale, cv::Mat& scratch) {
        scratch = cv::Mat(400, 800, CV_8UC1, cv::Scalar(0));
        cv::putText(scratch, text, cv::Point(50, 300), font, scale, cv::Scalar(255), thickness, cv::LINE_AA);
        return cv::boundingRect(scratch);
    };
    // The ink height grows with the scale: search the scale whose ink is `height` rows tall.
    double low = 0.5, high = 4.0;
    cv::Mat scratch;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (low + high);
        if (ink(mid, scratch).height > height)
            high = mid;
        else
            low = mid;
    }
    const cv::Rect box = ink(low, scratch);
    if (box.height != height)
        throw std::runtime_error("label '" + text + "' cannot be drawn " + std::to_string(height) + " rows tall");
    cv::Mat mask(image_height, image_width, CV_8UC1, cv::Scalar(0));
    const cv::Rect target(right - box.width + 1, top, box.width, box.height);
    scratch(box).copyTo(mask(target));
    return mask;
}

} // namespace

cv::Mat gradient_image()
{
    cv::Mat image = blank();
    for (int y = bar_top; y <= bar_bottom; ++y) {
        int level;
        if (y <= top_row_last)
            level = 255;
        else if (y >= bottom_row_first)
            level = 0;
        else // linear in y between the two flat ends, within one level
            level = std::clamp(static_cast<int>(std::floor(255.0 * (bottom_row_first - y)
                                                           / (bottom_row_first - top_row_last))),
                               1, 254);
        for (int x = bar_left; x <= bar_right; ++x)
            image.at<cv::Vec4b>(y, x) = cv::Vec4b(level, level, level, 255);
    }
    return image;
}

cv::Mat scale_image()
{
    cv::Mat image = blank();
    const cv::Mat panel = rounded_panel_mask(cv::Rect(0, panel_top, panel_right + 1, panel_bottom - panel_top + 1),
                                             panel_radius);
    for (int y = 0; y < image_height; ++y)
        for (int x = 0; x <= panel_right; ++x) {
            const uchar coverage = panel.at<uchar>(y, x);
            if (coverage == 0)
                continue;
            auto& pixel = image.at<cv::Vec4b>(y, x);
            pixel = cv::Vec4b(panel_level, panel_level, panel_level,
                              cv::saturate_cast<uchar>(std::lround(panel_alpha * coverage / 255.0)));
        }
    for (const int top : tick_tops)
        for (int y = top; y < top + tick_height; ++y)
            for (int x = tick_left; x <= tick_right; ++x)
                image.at<cv::Vec4b>(y, x) = cv::Vec4b(255, 255, 255, 255);
    for (const auto& label : labels) {
        const cv::Mat mask = label_mask(label.text, label_right, label.top, label_height);
        for (int y = label.top; y < label.top + label_height; ++y)
            for (int x = 0; x <= label_right; ++x)
                over(image.at<cv::Vec4b>(y, x), 255, 255, 255, mask.at<uchar>(y, x) / 255.0);
    }
    return image;
}

std::vector<uint8_t> encode_png(const cv::Mat& rgba)
{
    cv::Mat bgra;
    cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
    std::vector<uint8_t> bytes;
    if (!cv::imencode(".png", bgra, bytes, {cv::IMWRITE_PNG_COMPRESSION, 9}))
        throw std::runtime_error("PNG encoding failed");
    return bytes;
}

} // namespace celluvia::overlay_images
