#pragma once
// The `data` column of the profile databases: a catalogue record's JSON as MessagePack.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace celluvia {

// A record whose bytes or values cannot make a record (besides nlohmann/json's own errors).
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Records are flat (an object holding at most an array or an object of scalars). Deeper data is
// refused before the recursive decoder could run out of stack on it.
inline constexpr size_t max_record_depth = 8;

// Walks the MessagePack structure without recursion and throws RecordError when containers nest
// deeper than max_depth. Malformed or truncated bytes are left to the decoder to report.
inline void check_record_depth(std::span<const char> data, size_t max_depth = max_record_depth)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const size_t n = data.size();
    size_t at = 0;
    std::vector<uint64_t> open; // values still to come in each open container
    auto big_endian = [&](size_t bytes) -> uint64_t {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes && at + i < n; ++i) v = (v << 8) | p[at + i];
        at += bytes;
        return v;
    };
    auto skip = [&](uint64_t bytes) { at = bytes > n - at ? n : at + static_cast<size_t>(bytes); };
    while (at < n) {
        const unsigned char b = p[at++];
        uint64_t children = 0;
        bool container = false;
        if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc1 || b == 0xc2 || b == 0xc3) {
        } else if (b <= 0x8f) {
            container = true;
            children = 2u * (b & 0x0fu);
        } else if (b <= 0x9f) {
            container = true;
            children = b & 0x0fu;
        } else if (b <= 0xbf) {
            skip(b & 0x1fu);
        } else {
            switch (b) {
            case 0xc4: case 0xd9: skip(big_endian(1)); break;
            case 0xc5: case 0xda: skip(big_endian(2)); break;
            case 0xc6: case 0xdb: skip(big_endian(4)); break;
            case 0xc7: skip(big_endian(1) + 1); break;
            case 0xc8: skip(big_endian(2) + 1); break;
            case 0xc9: skip(big_endian(4) + 1); break;
            case 0xca: skip(4); break;
            case 0xcb: skip(8); break;
            case 0xcc: case 0xd0: skip(1); break;
            case 0xcd: case 0xd1: skip(2); break;
            case 0xce: case 0xd2: skip(4); break;
            case 0xcf: case 0xd3: skip(8); break;
            case 0xd4: skip(2); break;
            case 0xd5: skip(3); break;
            case 0xd6: skip(5); break;
            case 0xd7: skip(9); break;
            case 0xd8: skip(17); break;
            case 0xdc: container = true; children = big_endian(2); break;
            case 0xdd: container = true; children = big_endian(4); break;
            case 0xde: container = true; children = 2 * big_endian(2); break;
            case 0xdf: container = true; children = 2 * big_endian(4); break;
            default: break;
            }
        }
        // This value fills one place of the innermost open container.
        if (!open.empty()) --open.back();
        if (container) {
            if (open.size() + 1 > max_depth)
                throw RecordError("record data nests deeper than " + std::to_string(max_depth) + " levels");
            if (children > 0) open.push_back(children);
        }
        while (!open.empty() && open.back() == 0) open.pop_back();
    }
}

// Strict: the whole byte sequence must be one MessagePack value. Throws nlohmann/json's errors,
// or RecordError for data nested too deep or a number outside its member's range.
template <class Record>
Record decode_record(std::span<const char> data)
{
    check_record_depth(data);
    return nlohmann::json::from_msgpack(data.begin(), data.end(), true, true).template get<Record>();
}

template <class Record>
std::vector<char> encode_record(const Record& record)
{
    std::vector<char> out;
    nlohmann::json::to_msgpack(nlohmann::json(record), out);
    return out;
}

// A JSON value as T. Numbers are range-checked (a float is truncated toward zero into an
// integer member, as before); a number that does not fit throws RecordError naming the key.
// Anything else converts as nlohmann/json does, with its type errors.
template <class T>
T record_value(const nlohmann::json& v, const char* key)
{
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        using limits = std::numeric_limits<T>;
        bool fits = true;
        if (v.is_number_unsigned()) {
            fits = v.get<uint64_t>() <= static_cast<uint64_t>(limits::max());
        } else if (v.is_number_integer()) {
            const int64_t s = v.get<int64_t>();
            if constexpr (std::is_signed_v<T>)
                fits = s >= static_cast<int64_t>(limits::min()) && s <= static_cast<int64_t>(limits::max());
            else
                fits = s >= 0 && static_cast<uint64_t>(s) <= static_cast<uint64_t>(limits::max());
        } else if (v.is_number_float()) {
            const double d = v.get<double>();
            const double top = std::ldexp(1.0, limits::digits); // first whole value past max
            fits = std::isfinite(d) && d < top && (std::is_signed_v<T> ? d >= -top : d > -1.0);
        }
        if (!fits) throw RecordError(std::string("record value of \"") + key + "\" is out of range: " + v.dump());
    } else if constexpr (std::is_floating_point_v<T>) {
        if (v.is_number()) {
            const double d = v.get<double>();
            if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
                throw RecordError(std::string("record value of \"") + key + "\" is out of range: " + v.dump());
        }
    }
    return v.template get<T>();
}

// The value of a key the object must hold (nlohmann/json's out-of-range error names a missing key).
template <class T>
T read_required(const nlohmann::json& j, const char* key)
{
    return record_value<T>(j.at(key), key);
}

// Reads key into member where the object holds it; otherwise member keeps its value.
template <class T>
void read_optional(const nlohmann::json& j, const char* key, T& member)
{
    auto it = j.find(key);
    if (it != j.end()) member = record_value<T>(*it, key);
}

} // namespace celluvia
