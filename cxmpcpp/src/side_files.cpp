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

// Opens a file for reading only if it is a regular one: a FIFO or a device in its place would block
// the open or the reads. The descriptor, or -1 with the reason in `why`.
int open_regular(const std::string& path, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = not_regular;
        ::close(fd);
        return -1;
    }
    return fd;
}

// The whole file; false when a read fails.
bool read_all(int fd, std::string& bytes)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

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
    std::string why;
    const int fd = open_regular(path, why);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    const bool good = read_all(fd, bytes);
    ::close(fd);
    if (!good) return std::nullopt;
    return bytes;
}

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

expected<ProfileText> read_profile_file(const std::string& path)
{
    std::string why;
    const int fd = open_regular(path, why);
    if (fd < 0) return unexpected(make_error(502, why == not_regular ? why : cannot_open));
    ProfileText text;
    const bool good = read_all(fd, text.packet);
    // Taken after the read: a writer that is still busy changes the times again later, and a
    // size that differs from what was read means the bytes belong to no one version.
    struct stat st {};
    if (good && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == text.packet.size())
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
