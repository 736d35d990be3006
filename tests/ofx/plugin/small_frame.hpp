#pragma once
// The small frame that the device tests render through the shipped plug-in: a gradient in red and
// green over a constant blue, which the film look changes everywhere. Also the plug-in's set-up in a
// host and the float files a test hands to the child process it reruns in.

#include "celluvia/ofxhost/host.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace celluvia::ofx::test_frame {

constexpr const char* plugin_id = "com.celluvia.film_tavo.v5";
constexpr int width = 16, height = 12;

// Parameter names and the text each is set from, as a user types it.
using Settings = std::vector<std::pair<std::string, std::string>>;

// Grain is random from render to render: frames compared with each other render without it.
inline const Settings grain_off = {{"grainEnabled", "0"}};

// Opens `bundle` in `host`, loads and describes the plug-in (also in the filter context) and makes
// `count` filter instances, each given `settings`; the error says which step failed.
inline celluvia::expected<std::vector<std::unique_ptr<ofxhost::Instance>>>
filter_instances(ofxhost::Host& host, const char* bundle, int count, const Settings& settings = grain_off)
{
    const auto failed = [](const std::string& step, const celluvia::Error& error) {
        return celluvia::unexpected(celluvia::make_error(error.code(), step + ": " + error.message()));
    };
    if (auto opened = host.open(bundle); !opened) return failed(std::string("opening ") + bundle, opened.error());
    ofxhost::Plugin* plugin = host.plugin(plugin_id);
    if (plugin == nullptr)
        return celluvia::unexpected(
            celluvia::make_error(kOfxStatErrUnknown, std::string("no ") + plugin_id + " in " + bundle));
    if (auto loaded = plugin->load(); !loaded) return failed("loading the plug-in", loaded.error());
    if (auto described = plugin->describe(); !described) return failed("describing the plug-in", described.error());
    if (auto in_filter = plugin->describe_in_context(kOfxImageEffectContextFilter); !in_filter)
        return failed("describing the plug-in as a filter", in_filter.error());
    std::vector<std::unique_ptr<ofxhost::Instance>> instances;
    for (int i = 0; i < count; ++i) {
        auto made = plugin->create_instance(kOfxImageEffectContextFilter);
        if (!made) return failed("making instance " + std::to_string(i), made.error());
        for (const auto& [name, text] : settings)
            if (auto set = (*made)->set_from_text(name, text); !set)
                return failed("setting " + name + " to " + text, set.error());
        instances.push_back(std::move(*made));
    }
    return instances;
}

// Floats as raw bytes, for a child process to read back with read_floats.
inline void write_floats(const std::filesystem::path& file, const std::vector<float>& floats)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(floats.data()), std::streamsize(floats.size() * sizeof(float)));
}

inline std::vector<float> read_floats(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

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
