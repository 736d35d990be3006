#pragma once
// The `data` column of the profile databases: a catalogue record's JSON as MessagePack.

#include <nlohmann/json.hpp>

#include <span>
#include <vector>

namespace celluvia {

// Strict: the whole byte sequence must be one MessagePack value. Throws nlohmann/json's errors.
template <class Record>
Record decode_record(std::span<const char> data)
{
    return nlohmann::json::from_msgpack(data.begin(), data.end(), true, true).template get<Record>();
}

template <class Record>
std::vector<char> encode_record(const Record& record)
{
    std::vector<char> out;
    nlohmann::json::to_msgpack(nlohmann::json(record), out);
    return out;
}

// Reads key into member where the object holds it; otherwise member keeps its value.
template <class T>
void read_optional(const nlohmann::json& j, const char* key, T& member)
{
    auto it = j.find(key);
    if (it != j.end()) member = it->template get<T>();
}

} // namespace celluvia
