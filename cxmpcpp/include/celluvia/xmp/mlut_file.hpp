#pragma once
// Film and print profile files (.mlut): XMP attributes and up to three enciphered LUT images.

#include "celluvia/error.hpp"
#include "celluvia/xmp/xmp_attributes.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace celluvia {

inline constexpr const char* mlut_attribute_prefix = "Xmp.Celluvia.mlutAttributes.undo[1]/rdf:";
inline constexpr const char* mlut_lut_list_prefix = "Xmp.Celluvia.mlutClutList.undo[1]/rdf:clutList[";

// The property that carries LUT image k (from 1).
std::string mlut_lut_property(int k);

class MlutFile {
public:
    MlutFile() = default;
    MlutFile(std::string path, std::string cache_dir);
    MlutFile(const MlutFile& other);
    MlutFile& operator=(const MlutFile& other);
    MlutFile(MlutFile&&) = default;
    MlutFile& operator=(MlutFile&&) = default;

    XmpValuePtr get_attribute(const std::string& name) const;
    int get_expand_blending_mode() const;
    float get_expand_impact() const;
    std::string get_caption() const;
    std::string get_id() const;
    std::string get_file_stem() const;

    std::string cache_base() const;
    std::string meta_cache_path() const;
    std::string clut_cache_path(int index) const;

    std::string path;
    std::string cache_dir;
    XmpAttributes attributes;
    std::vector<std::vector<uint8_t>> luts;
};

// Side files in `cache_dir` are read first (unless `reload`) and written after a parse. With an
// empty key the payloads are not deciphered and stay among the attributes as base64 text.
expected<MlutFile> read_mlut_file(const std::string& path, const std::vector<uint8_t>& key = {},
                                  const std::string& cache_dir = {}, bool reload = false);
expected<MlutFile> parse_mlut_xmp(const std::string& packet, const std::vector<uint8_t>& key, const std::string& path,
                                  const std::string& cache_dir);

} // namespace celluvia
