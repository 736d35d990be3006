#pragma once
// Process-wide tables behind State::CLutFile: FNV-1a-64 hash -> text, one each for profile ids,
// profile paths and cache folders. They only grow; a registered text stays valid until exit.

#include <cstdint>
#include <optional>
#include <string>

namespace celluvia::string_tables {

enum class Table { id, path, cache_dir };

// Stores `text` under its hash (replacing what was there) and returns the hash.
uint64_t register_text(Table table, const std::string& text);
void register_profile(const std::string& id, const std::string& path, uint64_t& id_hash, uint64_t& path_hash);

// The text under `hash`; a hash never registered gets an empty entry and reads as "".
std::string lookup(Table table, uint64_t hash) noexcept;

// Inspection without inserting: nullopt when the table holds no entry for `hash`.
std::optional<std::string> find(Table table, uint64_t hash);

} // namespace celluvia::string_tables
