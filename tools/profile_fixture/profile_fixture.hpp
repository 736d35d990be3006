#pragma once
// Test profiles: real .mlut and .clut files (XMP packets with enciphered square LUT images) made
// from simple analytic film curves, and the camera, film and print databases that list them.

#include "celluvia/error.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace celluvia::fixture {

using Curve = std::function<std::array<float, 3>(float r, float g, float b)>;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// A square-layout LUT (clevel^3 x clevel^3 pixels, clevel x clevel tiles) as a 16-bit PNG.
std::vector<uint8_t> square_lut_png(int clevel, const Curve& curve);

std::string base64_encode(const std::vector<uint8_t>& bytes);

// Attribute names without their prefix ("nsid", "nscaption", ...). The LUT images are enciphered
// with one cipher object per file, in order, and listed as clutList[1], [2], ...
std::string mlut_packet(const Attributes& attributes, const std::vector<std::vector<uint8_t>>& luts,
                        const std::vector<uint8_t>& key);
std::string clut_packet(const Attributes& attributes, const std::vector<uint8_t>& lut, const std::vector<uint8_t>& key);

// A film or print stock: its catalogue id and caption, and the shape of its analytic curve.
struct Stock {
    std::string id;
    std::string caption;
    float contrast = 5.0f;
    std::array<float, 3> balance{1.0f, 1.0f, 1.0f};
    int expand_mode = 0;
    float expand_impact = 1.0f;
};

// One camera profile: its catalogue id and caption, and the format name it stands for.
struct CameraFormat {
    std::string id;
    std::string caption;
    std::string format;
};
struct CameraModel {
    std::string id;
    std::string caption;
    std::vector<CameraFormat> formats;
};
struct CameraVendor {
    std::string id;
    std::string caption;
    std::vector<CameraModel> models;
};

std::vector<Stock> default_films();
std::vector<Stock> default_prints();
std::vector<CameraVendor> default_cameras();

struct Options {
    std::vector<uint8_t> key;  // the payload key the files are enciphered with
    int clevel = 4;            // LUT size clevel^2 (16), images 64 x 64
    // Empty lists leave empty databases.
    std::vector<Stock> films = default_films();
    std::vector<Stock> prints = default_prints();
    std::vector<CameraVendor> cameras = default_cameras();
    // Film rows listed in the database whose data does not decode (no profile file).
    std::vector<std::string> undecodable_films;
    // Called before each profile file is put in place and before each database commit: a test
    // stops the run there.
    std::function<void()> before_each_write;
};

struct Written {
    std::vector<std::string> film_ids;
    std::vector<std::string> print_ids;
    std::vector<std::string> camera_ids;
};

// Parses "id=Caption,id=Caption" (an id alone is its own caption); an empty text is no stock.
std::vector<Stock> parse_stock_list(const std::string& text);

// Fills a user container folder: LUTs/{camera,film,print} (each with cache), the profile files
// and the three databases, which name the profile files by absolute paths. Existing rows of the
// same profiles are replaced. First removes what killed runs left in the profile folders. A
// profile path that holds anything but a regular file is refused, the error naming it.
expected<Written> write_container(const std::string& container, const Options& options);

// What write_container would still have to do: each profile of the options that its database does
// not list with its file, or whose file does not hold what would be written. Empty when complete.
// Opens no catalogue before all three are there.
std::vector<std::string> missing_from_container(const std::string& container, const Options& options);

// Removes the temporary files that runs killed before their renames left in the profile folders:
// what a run that finds the container complete, and so writes nothing, still does.
void remove_leftovers(const std::string& container);

} // namespace celluvia::fixture
