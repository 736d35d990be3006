#include "side_files.hpp"

#include "celluvia/hash.hpp"
#include "celluvia/platform/file.hpp"
#include "celluvia/xmp/blowfish.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace celluvia::side_files {

std::string base_name(const std::string& cache_dir, const char* prefix, const std::string& path)
{
    std::string base = cache_dir;
    if (base.empty() || base.back() != '/') base += '/';
    return base + prefix + std::to_string(fnv1a_64(path));
}

namespace {

constexpr const char* not_regular = "is not a regular file";
constexpr const char* cannot_open = "could not be opened or found";

// The largest LUT image: a square LUT of size 256 (4096 x 4096 texels), the largest the profiles
// carry, in float RGBA, the most the decoder keeps of any image format.
constexpr uint64_t largest_lut_image = uint64_t{4096} * 4096 * 16;
// Its payload: the image enciphered (one padding block at most), as base64 text.
constexpr uint64_t largest_payload = (largest_lut_image + 8 + 2) / 3 * 4;
// Room for the attributes, the packet's markup and an image format's own framing.
constexpr uint64_t packet_room = uint64_t{64} << 20;

bool is_decimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What base_name and the readers' extensions make: "mlut_" or "clut_", a decimal hash, then ".meta",
// ".clut" or ".clut" and an index.
bool is_side_file_name(std::string_view name)
{
    if (!name.starts_with("mlut_") && !name.starts_with("clut_")) return false;
    name.remove_prefix(5);
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos || !is_decimal(name.substr(0, dot))) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (extension == "meta" || extension == "clut") return true;
    return extension.starts_with("clut") && is_decimal(extension.substr(4));
}

} // namespace

std::optional<std::string> read_file(const std::string& path)
{
    bool other_kind = false;
    const int fd = open_regular_file(path, other_kind);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    // No side file is larger than the profile it was made from.
    const uint64_t most = largest_profile_file(mlut_images);
    const bool good = read_at_most(fd, most, bytes);
    ::close(fd);
    if (!good || bytes.size() > most) return std::nullopt;
    return bytes;
}

uint64_t largest_profile_file(unsigned lut_images) { return lut_images * largest_payload + packet_room; }

void remove_leftovers(const std::string& cache_dir)
{
    remove_stale_files(cache_dir.empty() ? "." : cache_dir, [](std::string_view name) {
        const std::string_view target = whole_write_target(name);
        return !target.empty() && is_side_file_name(target);
    });
}

namespace {

nlohmann::json identity_of(const struct stat& st)
{
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {{"device", static_cast<uint64_t>(st.st_dev)}, {"inode", static_cast<uint64_t>(st.st_ino)},
            {"size", static_cast<int64_t>(st.st_size)}, {"mtime_ns", ns(st.st_mtim)}, {"ctime_ns", ns(st.st_ctim)}};
}

} // namespace

nlohmann::json file_identity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    return identity_of(st);
}

expected<ProfileText> read_profile_file(const std::string& path, unsigned lut_images)
{
    bool other_kind = false;
    const int fd = open_regular_file(path, other_kind);
    if (fd < 0) return unexpected(make_error(502, other_kind ? not_regular : cannot_open));
    const uint64_t most = largest_profile_file(lut_images);
    const auto too_large = [&](uint64_t size) {
        ::close(fd);
        return unexpected(make_error(502, "is " + std::to_string(size) + " bytes, larger than any profile can be"));
    };
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > most) return too_large(static_cast<uint64_t>(st.st_size));
    ProfileText text;
    text.packet.reserve(static_cast<size_t>(st.st_size) + 1);
    const bool good = read_at_most(fd, most, text.packet);
    // Taken after the read: a writer that is still busy changes the times again later, and a
    // size that differs from what was read means the bytes belong to no one version.
    const bool known = ::fstat(fd, &st) == 0;
    if (good && text.packet.size() > most)
        return too_large(std::max<uint64_t>(text.packet.size(), known ? static_cast<uint64_t>(st.st_size) : 0));
    if (good && known && static_cast<uint64_t>(st.st_size) == text.packet.size())
        text.identity = identity_of(st);
    ::close(fd);
    if (!good) return unexpected(make_error(502, cannot_open));
    return text;
}

bool made_from(const nlohmann::json& meta, const std::string& path)
{
    auto source = meta.find("source");
    if (source == meta.end() || source->is_null()) return false;
    return *source == file_identity(path);
}

void set_source(nlohmann::json& meta, const nlohmann::json& identity)
{
    if (!identity.is_null()) meta["source"] = identity;
}

bool write_atomically(const std::string& path, std::span<const char> bytes)
{
    // What writers killed before their rename left in the cache folder goes with the next write.
    remove_leftovers(std::filesystem::path(path).parent_path().string());
    return !write_file_whole(path, bytes);
}

std::optional<uint64_t> write_lut_side_file(const std::string& path, const std::vector<uint8_t>& lut,
                                            const std::vector<uint8_t>& key)
{
    Blowfish fish(cipher_key(key));
    std::vector<uint8_t> cipher;
    fish.encrypt(lut, cipher);
    const std::span bytes(reinterpret_cast<const char*>(cipher.data()), cipher.size());
    if (!write_atomically(path, bytes)) return std::nullopt;
    return fnv1a_64(bytes.data(), bytes.size());
}

std::optional<std::vector<uint8_t>> read_lut_side_file(const std::string& path, const nlohmann::json& digest,
                                                       const std::vector<uint8_t>& key)
{
    if (!digest.is_number_unsigned()) return std::nullopt;
    auto bytes = read_file(path);
    if (!bytes || fnv1a_64(bytes->data(), bytes->size()) != digest.get<uint64_t>()) return std::nullopt;
    Blowfish fish(cipher_key(key));
    std::vector<uint8_t> lut;
    if (fish.decrypt(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), lut) || lut.empty())
        return std::nullopt;
    return lut;
}

nlohmann::json meta_entries(const XmpAttributes& attributes)
{
    nlohmann::json meta = nlohmann::json::array();
    for (const auto& [key, value] : attributes) {
        if (!value) continue;
        meta.push_back({{"key", key}, {"type_id", static_cast<int64_t>(value->typeId())}, {"value", value->toString()}});
    }
    return meta;
}

XmpAttributes read_meta_entries(const nlohmann::json& meta)
{
    XmpAttributes attributes;
    for (const auto& entry : meta) {
        auto value = std::make_unique<Exiv2::XmpTextValue>(entry.at("value").get<std::string>());
        attributes[entry.at("key").get<std::string>()] = std::move(value);
    }
    return attributes;
}

const std::vector<uint8_t>& cipher_key(const std::vector<uint8_t>& key)
{
    static const std::vector<uint8_t> placeholder(8, 0);
    return key.empty() ? placeholder : key;
}

} // namespace celluvia::side_files
