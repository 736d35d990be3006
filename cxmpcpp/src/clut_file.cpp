/*
 * Reads camera profiles, either from two cached side files or by parsing the profile's XMP packet.
 * read_clut_file hands both paths to side_files::read_profile as callbacks. parse_clut decodes the
 * properties and deciphers the one payload property into the LUT bytes. Every other property is
 * kept as an attribute, and the side files are written when a cache directory is set. The side
 * files are a LUT image file and a JSON metadata file that records the image's digest, the
 * attributes and the profile file it came from.
 */
#include "celluvia/xmp/clut_file.hpp"

#include "celluvia/platform/file.hpp"
#include "celluvia/xmp/blowfish.hpp"
#include "celluvia/xmp/mlut_file.hpp"
#include "side_files.hpp"
#include "xmp_library.hpp"

#include <optional>

namespace celluvia {

namespace {

// Any refusal, missing or unreadable metadata, other source, bad image or JSON exception (at() on
// a missing member throws) gives nullopt. The profile file is then parsed instead.
std::optional<ClutFile> read_side_files(const std::string& path, const std::vector<uint8_t>& key, const std::string& cache_dir)
{
    try {
        // A nonzero result from check_file_access ends the attempt before anything is read.
        if (check_file_access(cache_dir, 6)) return std::nullopt;
        ClutFile record(path, cache_dir);
        if (check_file_access(record.meta_cache_path(), 4)) return std::nullopt;
        auto text = side_files::read_file(record.meta_cache_path());
        if (!text) return std::nullopt;
        const auto meta = nlohmann::json::parse(*text);
        // Made from another version of the profile file: parse the file as it is now.
        if (!side_files::made_from(meta, path)) return std::nullopt;
        // The image is read with the digest the metadata recorded, so the image file and metadata
        // are used only as a pair.
        auto lut = side_files::read_lut_side_file(record.clut_cache_path(), meta.at("lut_digest"), key);
        if (!lut) return std::nullopt;
        record.lut = std::move(*lut);
        record.attributes = side_files::read_meta_entries(meta.at("meta"));
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The LUT image first, the metadata naming its digest last (see the .mlut side files).
void write_side_files(const ClutFile& record, const std::vector<uint8_t>& key, const nlohmann::json& source)
{
    const auto digest = side_files::write_lut_side_file(record.clut_cache_path(), record.lut, key);
    // If no digest comes back, the metadata is not rewritten, so no new metadata names an image
    // that was not written.
    if (!digest) return;
    nlohmann::json meta = {{"lut_digest", *digest}, {"meta", side_files::meta_entries(record.attributes)}};
    side_files::set_source(meta, source);
    const std::string text = meta.dump();
    // The metadata is written last, so a metadata file naming this digest appears only after its
    // image file.
    side_files::write_atomically(record.meta_cache_path(), text);
}

expected<ClutFile> parse_clut(const std::string& packet, const std::vector<uint8_t>& key, const std::string& path,
                              const std::string& cache_dir, const nlohmann::json& source);

} // namespace

// Attributes and LUT start empty; parsing or the side-file reader fills them.
ClutFile::ClutFile(std::string path_, std::string cache_dir_) : path(std::move(path_)), cache_dir(std::move(cache_dir_)) {}

ClutFile::ClutFile(const ClutFile& other)
    : path(other.path), cache_dir(other.cache_dir), attributes(clone_attributes(other.attributes)), lut(other.lut)
{
}

ClutFile& ClutFile::operator=(const ClutFile& other)
{
    if (this != &other) {
        path = other.path;
        cache_dir = other.cache_dir;
        attributes = clone_attributes(other.attributes);
        lut = other.lut;
    }
    return *this;
}

std::string ClutFile::cache_base() const { return side_files::base_name(cache_dir, "clut_", path); }
std::string ClutFile::meta_cache_path() const { return cache_base() + ".meta"; }
std::string ClutFile::clut_cache_path() const { return cache_base() + ".clut"; }

expected<ClutFile> read_clut_file(const std::string& path, const std::vector<uint8_t>& key, const std::string& cache_dir,
                                  bool reload)
{
    // The first callback tries the side files, and the second parses a packet. In the second,
    // `source` describes the profile file and is stamped into the metadata it writes.
    return side_files::read_profile<ClutFile>(
        "clut", side_files::clut_images, path, cache_dir, reload, [&] { return read_side_files(path, key, cache_dir); },
        [&](const std::string& packet, const nlohmann::json& source) {
            return parse_clut(packet, key, path, cache_dir, source);
        });
}

// A packet of unknown origin: its side files name no profile file, so they are never used.
expected<ClutFile> parse_clut_xmp(const std::string& packet, const std::vector<uint8_t>& key, const std::string& path,
                                  const std::string& cache_dir)
{
    // A null JSON source means no profile file is recorded, so made_from never accepts these side
    // files.
    return parse_clut(packet, key, path, cache_dir, nullptr);
}

namespace {

expected<ClutFile> parse_clut(const std::string& packet, const std::vector<uint8_t>& key, const std::string& path,
                              const std::string& cache_dir, const nlohmann::json& source)
{
    std::vector<xmp::Property> properties;
    if (xmp::decode(packet, properties) != 0)
        return unexpected(make_error(504, error_text("clut xmp file %s could not be parsed", path.c_str())));

    // One cipher object serves the whole packet, so a second payload continues the chain of the
    // first.
    Blowfish fish(side_files::cipher_key(key));
    ClutFile record(path, cache_dir);
    // The payload uses the same property name as the first image of a film profile.
    const std::string payload_name = mlut_lut_property(1);
    bool found = false;
    for (auto& [name, value] : properties) {
        // With an empty key, a null value or another name, the property is kept as it is, so the
        // payload then stays as base64 text among the attributes.
        if (key.empty() || !value || name != payload_name) {
            record.attributes[name] = std::move(value);
            continue;
        }
        found = true;
        // A nonzero Error means failure. A second payload property of this name would be
        // deciphered too and replace the first image.
        if (fish.decrypt(base64_decode(value->toString()), record.lut))
            return unexpected(make_error(504, error_text("clut xmp file %s: LUT image could not be deciphered", path.c_str())));
    }
    // A camera profile without its table must never pass for a loaded one.
    if (!key.empty() && (!found || record.lut.empty()))
        return unexpected(make_error(504, error_text("clut xmp file %s holds no LUT image", path.c_str())));

    // A throw while writing fails the whole read, even though the record was already parsed.
    if (!cache_dir.empty()) {
        try {
            write_side_files(record, key, source);
        } catch (const std::exception& e) {
            return unexpected(make_error(504, error_text("clut xmp file %s could not be writen to cache: %s", path.c_str(), e.what())));
        }
    }
    return record;
}

} // namespace

} // namespace celluvia
