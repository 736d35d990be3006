/*
 * Describes one camera profile: the profile file's path, the cache directory for its side files,
 * its XMP properties by full name, and the deciphered bytes of its single LUT image.
 * read_clut_file fills it from side files or from the profile itself, and parse_clut_xmp fills it
 * from a packet already in memory.
 */
#pragma once
// Camera profile files (.clut): XMP attributes and one enciphered LUT image.

#include "celluvia/error.hpp"
#include "celluvia/xmp/xmp_attributes.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace celluvia {

// Full property names in the attributes start with this prefix.
inline constexpr const char* clut_attribute_prefix = "Xmp.Celluvia.clutAttributes.undo[1]/rdf:";

class ClutFile {
public:
    ClutFile() = default;
    ClutFile(std::string path, std::string cache_dir);
    // The attributes own their values through unique_ptr, so a copy clones each value rather than
    // sharing it.
    ClutFile(const ClutFile& other);
    ClutFile& operator=(const ClutFile& other);
    ClutFile(ClutFile&&) = default;
    ClutFile& operator=(ClutFile&&) = default;

    // All three paths come from cache_dir and path only, so two records for the same file name the
    // same side files.
    std::string cache_base() const;
    std::string meta_cache_path() const;
    std::string clut_cache_path() const;

    std::string path;
    std::string cache_dir;
    XmpAttributes attributes;
    std::vector<uint8_t> lut;
};

expected<ClutFile> read_clut_file(const std::string& path, const std::vector<uint8_t>& key, const std::string& cache_dir,
                                  bool reload);
expected<ClutFile> parse_clut_xmp(const std::string& packet, const std::vector<uint8_t>& key, const std::string& path,
                                  const std::string& cache_dir);

} // namespace celluvia
