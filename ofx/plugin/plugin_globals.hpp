#pragma once
// The plug-in's identity, its edition bits and the few process-wide values the rest reads.

#include <cstdint>
#include <string>
#include <vector>

namespace celluvia::ofx {

inline constexpr const char* plugin_identifier = "com.celluvia.film_tavo.v5";
inline constexpr const char* plugin_label = "Celluvia Tavo";
inline constexpr const char* plugin_description =
    "Celluvia False Color OFX Plugin is a tool for realistic film emulation.";
inline constexpr const char* plugin_grouping = "Film Emulation";
inline constexpr unsigned plugin_version_major = 5;
inline constexpr unsigned plugin_version_minor = 1;
inline constexpr unsigned plugin_version_micro = 1;
inline constexpr unsigned plugin_version_build = 614;

// The shipped builds; other masks are given to the factory only by test builds.
inline constexpr int32_t shipped_edition_mask = 0x139BF;
inline constexpr int32_t shipped_default_on_mask = 0x100;

// Bits of the edition and default-on masks.
namespace edition {
inline constexpr int32_t input = 0x1;
inline constexpr int32_t camera = 0x2;
inline constexpr int32_t defringe = 0x4;
inline constexpr int32_t film_profile = 0x8;
inline constexpr int32_t film_expand = 0x10;
inline constexpr int32_t print_corrections = 0x20;
inline constexpr int32_t print_media = 0x40;
inline constexpr int32_t color_head = 0x80;
inline constexpr int32_t grain = 0x100;
inline constexpr int32_t halation = 0x200;
inline constexpr int32_t halation_defringe = 0x400;
inline constexpr int32_t bloom = 0x800;
inline constexpr int32_t vignette = 0x1000;
inline constexpr int32_t false_color = 0x2000;
inline constexpr int32_t film_breath = 0x4000;
inline constexpr int32_t gate_weave = 0x8000;
inline constexpr int32_t output = 0x10000;
inline constexpr int32_t lut_export = 0x20000;
inline constexpr int32_t blur = 0x40000;
inline constexpr int32_t color_checker = 0x80000;

// Whether the mask holds any of the bits.
inline constexpr bool has(int32_t mask, int32_t bits) { return (mask & bits) != 0; }
} // namespace edition

// Written by the load action only.
bool camera_stream_allowed();
void set_camera_stream_allowed(bool value);
int32_t plugin_mode();
void set_plugin_mode(int32_t value);
bool lut_streams_enabled();
void set_lut_streams_enabled(bool value);
int32_t stream_variant();
void set_stream_variant(int32_t value);

// The bundle's folder, fixed at build time: CELLUVIA_OFX_ROOT and the bundle's name. Defined by
// each bundle (bundle_path.cpp), so a test bundle names its own folder.
std::string bundle_path();

// The key of the profile payloads, handed to the profile caches: a setting (CELLUVIA_PROFILE_KEY,
// else the build's CELLUVIA_PROFILE_KEY_HEX, else zero bytes), read once.
const std::vector<uint8_t>& profile_payload_key();

// The film profile the film profile context starts with.
const std::string& default_film_profile_id();

// Load-action rule: the camera stream stays allowed unless the host's lower-cased name starts
// with "davinciresolve" and its major version is 15 or lower.
bool camera_stream_allowed_for_host(const std::string& host_name, int host_major_version, bool current);

} // namespace celluvia::ofx
