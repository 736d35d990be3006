#pragma once
// 64-bit FNV-1a: names profile files and keys every hashed cache of the system.

#include <cstdint>
#include <string>
#include <string_view>

namespace celluvia {

inline constexpr uint64_t fnv1a_64_basis = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv1a_64_prime = 0x100000001b3ull;

constexpr uint64_t fnv1a_64(const void* data, size_t length, uint64_t hash = fnv1a_64_basis)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= fnv1a_64_prime;
    }
    return hash;
}

constexpr uint64_t fnv1a_64(std::string_view text)
{
    uint64_t hash = fnv1a_64_basis;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnv1a_64_prime;
    }
    return hash;
}

// The signed 64-bit integer with the same bits, as SQLite stores it.
constexpr int64_t fnv1a_64_signed(std::string_view text) { return static_cast<int64_t>(fnv1a_64(text)); }

inline std::string fnv1a_64_text(std::string_view text) { return std::to_string(fnv1a_64(text)); }

} // namespace celluvia
