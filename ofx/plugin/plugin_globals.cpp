#include "plugin_globals.hpp"

#include "celluvia/xmp/profile_settings.hpp"
#include "processor/plugin_mode.hpp"

#include <atomic>
#include <cctype>

namespace celluvia::ofx {

namespace {
// Set by the load action and read by render threads later: atomics keep that hand-over defined.
std::atomic<bool> camera_stream_allowed_value{true};
std::atomic<bool> lut_streams_enabled_value{false};
std::atomic<int32_t> stream_variant_value{0};
} // namespace

bool camera_stream_allowed() { return camera_stream_allowed_value.load(); }
void set_camera_stream_allowed(bool value) { camera_stream_allowed_value.store(value); }
// The value lives below the plug-in layer, where the film kernels read it.
int32_t plugin_mode() { return celluvia::plugin_mode(); }
void set_plugin_mode(int32_t value) { celluvia::set_plugin_mode(value); }
bool lut_streams_enabled() { return lut_streams_enabled_value.load(); }
void set_lut_streams_enabled(bool value) { lut_streams_enabled_value.store(value); }
int32_t stream_variant() { return stream_variant_value.load(); }
void set_stream_variant(int32_t value) { stream_variant_value.store(value); }

const std::vector<uint8_t>& profile_payload_key() { return profile_payload_key_setting(); }

const std::string& default_film_profile_id()
{
    static const std::string id = "kodak-vision3-250d";
    return id;
}

bool camera_stream_allowed_for_host(const std::string& host_name, int host_major_version, bool current)
{
    std::string name;
    for (char c : host_name)
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Only the first 14 characters count; a shorter name is padded and never matches.
    name.resize(14, '\0');
    if (name == "davinciresolve")
        return host_major_version > 15;
    return current;
}

} // namespace celluvia::ofx
