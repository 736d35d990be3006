/*
 * Reads film and print profiles, which hold several enciphered LUT images. The reading works like
 * the camera reader: side files are tried through side_files::read_profile, and otherwise the XMP
 * packet is parsed. Payload properties are deciphered in packet order through one cipher object,
 * whose chain runs across them, and every other property stays an attribute. The metadata side
 * file records the image count, one digest per image and the attributes, and the images sit in
 * numbered side files. The accessors read attributes under the film prefix, falling back to
 * defaults when a property is absent.
 */
#include "celluvia/xmp/mlut_file.hpp"

#include "celluvia/platform/file.hpp"
#include "celluvia/xmp/blowfish.hpp"
#include "side_files.hpp"
#include "xmp_library.hpp"

#include <optional>

namespace celluvia {

namespace {

// Both the number of payload property names that are recognised and the number of image side files
// allowed.
constexpr int max_luts = static_cast<int>(side_files::mlut_images);

// The side files, when they are whole: anything missing or damaged sends the read back to the
// profile file, which then writes them anew.
std::optional<MlutFile> read_side_files(const std::string& path, const std::vector<uint8_t>& key, const std::string& cache_dir)
{
    try {
        if (check_file_access(cache_dir, 6)) return std::nullopt;
        MlutFile record(path, cache_dir);
        if (check_file_access(record.meta_cache_path(), 4)) return std::nullopt;
        auto text = side_files::read_file(record.meta_cache_path());
        if (!text) return std::nullopt;
        const auto meta = nlohmann::json::parse(*text);
        // Made from another version of the profile file: parse the file as it is now.
        if (!side_files::made_from(meta, path)) return std::nullopt;
        // The count must be an unsigned JSON number and must equal the number of digests,
        // otherwise the profile file is parsed again.
        const auto& count = meta.at("lut_count");
        if (!count.is_number_unsigned()) return std::nullopt;
        const auto lut_count = count.get<uint64_t>();
        const auto& digests = meta.at("lut_digests");
        if (!digests.is_array() || digests.size() != lut_count) return std::nullopt;
        for (uint64_t i = 0; i < lut_count; ++i) {
            // Image i is read from side file i with digest i, so a single replaced image rejects
            // the whole set.
            auto lut = side_files::read_lut_side_file(record.clut_cache_path(static_cast<int>(i)), digests[i], key);
            if (!lut) return std::nullopt;
            record.luts.push_back(std::move(*lut));
        }
        for (auto& [name, value] : side_files::read_meta_entries(meta.at("meta"))) record.attributes[name] = std::move(value);
        // Metadata recording no images is refused, so such a profile always goes back through the
        // parser, which refuses it when a key is set.
        if (record.luts.empty()) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// LUT images first and the metadata last, naming the digest of each image it was written with:
// images that another writer has replaced since no longer match it.
void write_side_files(const MlutFile& record, const std::vector<uint8_t>& key, const nlohmann::json& source)
{
    // Images are written in order, and the first one without a digest stops the write before any
    // metadata is written.
    nlohmann::json digests = nlohmann::json::array();
    for (size_t i = 0; i < record.luts.size(); ++i) {
        const auto digest = side_files::write_lut_side_file(record.clut_cache_path(static_cast<int>(i)), record.luts[i], key);
        if (!digest) return;
        digests.push_back(*digest);
    }
    // The count repeats the digest array's length; the reader checks that the two agree.
    nlohmann::json meta = {{"lut_count", static_cast<uint64_t>(record.luts.size())},
                           {"lut_digests", std::move(digests)},
                           {"meta", side_files::meta_entries(record.attributes)}};
    side_files::set_source(meta, source);
    const std::string text = meta.dump();
    side_files::write_atomically(record.meta_cache_path(), text);
}

expected<MlutFile> parse_mlut(const std::string& packet, const std::vector<uint8_t>& key, const std::string& path,
                              const std::string& cache_dir, const nlohmann::json& source);

} // namespace

// k = 2 gives the list prefix followed by "2]".
std::string mlut_lut_property(int k) { return std::string(mlut_lut_list_prefix) + std::to_string(k) + "]"; }

MlutFile::MlutFile(std::string path_, std::string cache_dir_) : path(std::move(path_)), cache_dir(std::move(cache_dir_)) {}

MlutFile::MlutFile(const MlutFile& other)
    : path(other.path), cache_dir(other.cache_dir), attributes(clone_attributes(other.attributes)), luts(other.luts)
{
}

MlutFile& MlutFile::operator=(const MlutFile& other)
{
    if (this != &other) {
        path = other.path;
        cache_dir = other.cache_dir;
        attributes = clone_attributes(other.attributes);
        luts = other.luts;
    }
    return *this;
}

// The short name gets the film prefix, and the result is a clone the caller owns. A property that
// is missing or has a null value yields nullptr.
XmpValuePtr MlutFile::get_attribute(const std::string& name) const
{
    auto it = attributes.find(mlut_attribute_prefix + name);
    if (it == attributes.end() || !it->second) return nullptr;
    return clone_value(*it->second);
}

int MlutFile::get_expand_blending_mode() const
{
    auto value = get_attribute("nsexpandBlendingMode");
    // The first component is read; an absent property gives mode 0, while an absent impact gives
    // 1.0.
    return value ? static_cast<int>(value->toLong(0)) : 0;
}

float MlutFile::get_expand_impact() const
{
    auto value = get_attribute("nsexpandImpact");
    return value ? value->toFloat(0) : 1.0f;
}

std::string MlutFile::get_caption() const
{
    auto value = get_attribute("nscaption");
    return value ? value->toString() : std::string();
}

// The id falls back in order: nsid, then a non-empty caption, then the file name without its
// extension.
std::string MlutFile::get_id() const
{
    if (auto value = get_attribute("nsid")) return value->toString();
    if (auto caption = get_caption(); !caption.empty()) return caption;
    return get_file_stem();
}

// Only '/' separates directories, and only the last dot counts: "/d/a.b.mlut" gives "a.b",
// "/d/name" gives "name" and ".x" gives "".
std::string MlutFile::get_file_stem() const
{
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string MlutFile::cache_base() const { return side_files::base_name(cache_dir, "mlut_", path); }
std::string MlutFile::meta_cache_path() const { return cache_base() + ".meta"; }
// Index 0 gives the base followed by ".clut0"; indices count from 0, unlike the property names.
std::string MlutFile::clut_cache_path(int index) const { return cache_base() + ".clut" + std::to_string(index); }

expected<MlutFile> read_mlut_file(const std::string& path, const std::vector<uint8_t>& key, const std::string& cache_dir,
                                  bool reload)
{
    // Same flow as the camera reader, with the film image count.
    return side_files::read_profile<MlutFile>(
        "mlut", side_files::mlut_images, path, cache_dir, reload, [&] { return read_side_files(path, key, cache_dir); },
        [&](const std::string& packet, const nlohmann::json& source) {
            return parse_mlut(packet, key, path, cache_dir, source);
        });
}

// A packet of unknown origin: its side files name no profile file, so they are never used.
expected<MlutFile> parse_mlut_xmp(const std::string& packet, const std::vector<uint8_t>& key, const std::string& path,
                                  const std::string& cache_dir)
{
    return parse_mlut(packet, key, path, cache_dir, nullptr);
}

namespace {

expected<MlutFile> parse_mlut(const std::string& packet, const std::vector<uint8_t>& key, const std::string& path,
                              const std::string& cache_dir, const nlohmann::json& source)
{
    std::vector<xmp::Property> properties;
    if (xmp::decode(packet, properties) != 0)
        return unexpected(make_error(504, error_text("mlut xmp file %s could not be parsed", path.c_str())));

    // One object for the whole file: its payloads form one chain in file order.
    Blowfish fish(side_files::cipher_key(key));
    MlutFile record(path, cache_dir);
    // Names for images 1 to max_luts. A property matches if it equals any of them, and images are
    // appended in packet order, not by the number in their names.
    std::string payload_names[max_luts];
    for (int k = 1; k <= max_luts; ++k) payload_names[k - 1] = mlut_lut_property(k);
    for (auto& [name, value] : properties) {
        bool payload = false;
        // With an empty key, or a null value, nothing is a payload, and all properties stay as
        // text attributes.
        if (!key.empty() && value)
            for (const auto& payload_name : payload_names) payload = payload || name == payload_name;
        if (!payload) {
            record.attributes[name] = std::move(value);
            continue;
        }
        std::vector<uint8_t> lut;
        if (fish.decrypt(base64_decode(value->toString()), lut))
            return unexpected(make_error(504, error_text("mlut xmp file %s: LUT image %zu could not be deciphered", path.c_str(),
                                                         record.luts.size() + 1)));
        // An image of no bytes is no table; the .clut reader refuses it too.
        if (lut.empty())
            return unexpected(make_error(504, error_text("mlut xmp file %s: LUT image %zu is empty", path.c_str(),
                                                         record.luts.size() + 1)));
        record.luts.push_back(std::move(lut));
    }
    // A film profile without its tables must never pass for a loaded one.
    if (!key.empty() && record.luts.empty())
        return unexpected(make_error(504, error_text("mlut xmp file %s holds no LUT image", path.c_str())));

    // The side files are written only with a cache directory; a throw there fails the read.
    if (!cache_dir.empty()) {
        try {
            write_side_files(record, key, source);
        } catch (const std::exception& e) {
            return unexpected(make_error(504, error_text("mlut xmp file %s could not be writen to cache: %s", path.c_str(), e.what())));
        }
    }
    return record;
}

} // namespace

} // namespace celluvia
