#pragma once
// Cache side files of the profile readers.

#include "celluvia/xmp/xmp_attributes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace celluvia::side_files {

// The cache folder, a "/" unless it ends with one, the prefix and the decimal hash of the path.
std::string base_name(const std::string& cache_dir, const char* prefix, const std::string& path);

std::optional<std::string> read_file(const std::string& path);

// Writes a temporary file in the same folder and renames it over `path`, so that a reader
// sees either the old or the new whole file. False when the file could not be written.
bool write_atomically(const std::string& path, std::span<const char> bytes);

nlohmann::json meta_entries(const XmpAttributes& attributes);
// Every value read back is an XMP text value.
XmpAttributes read_meta_entries(const nlohmann::json& meta);

const std::vector<uint8_t>& placeholder_key();

} // namespace celluvia::side_files
