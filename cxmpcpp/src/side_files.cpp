#include "side_files.hpp"

#include "celluvia/hash.hpp"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace celluvia::side_files {

std::string base_name(const std::string& cache_dir, const char* prefix, const std::string& path)
{
    std::string base = cache_dir;
    if (base.empty() || base.back() != '/') base += '/';
    return base + prefix + std::to_string(fnv1a_64(path));
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

bool write_atomically(const std::string& path, std::span<const char> bytes)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    size_t written = 0;
    bool good = true;
    while (good && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) good = false;
        else written += static_cast<size_t>(n);
    }
    good = ::close(fd) == 0 && good;
    if (good) good = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!good) ::unlink(temporary.c_str());
    return good;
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
