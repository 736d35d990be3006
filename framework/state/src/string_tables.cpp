/*
 * Keeps three hash-to-text maps behind one shared mutex and gives CLutFile its setters and getters
 * over them. Setters hash the text with FNV-1a-64 and store it under an exclusive lock; the record
 * keeps only the hash. Getters turn a hash back into a copy of the text. Nothing here erases an
 * entry, so any hash a record holds can be read later.
 */
#include <celluvia/state/string_tables.hpp>

#include <map>
#include <mutex>
#include <shared_mutex>

#include <celluvia/hash.hpp>
#include <celluvia/state/state.hpp>

namespace celluvia::string_tables {
namespace {

struct Tables {
    std::shared_mutex lock; // one lock for all three tables
    std::map<uint64_t, std::string> ids;
    std::map<uint64_t, std::string> paths;
    std::map<uint64_t, std::string> cache_dirs;

    std::map<uint64_t, std::string>& of(Table table)
    {
        switch (table) {
        case Table::id: return ids;
        case Table::path: return paths;
        case Table::cache_dir: break;
        }
        // Table::cache_dir and any value outside the enum both fall through to cache_dirs.
        return cache_dirs;
    }
};

// Made on first use, so that static initialisers of other units may register strings too.
Tables& tables()
{
    static Tables instance;
    return instance;
}

} // namespace

uint64_t register_text(Table table, const std::string& text)
{
    const uint64_t hash = fnv1a_64(text);
    auto& t = tables();
    std::unique_lock guard(t.lock);
    t.of(table)[hash] = text;
    return hash;
}

void register_profile(const std::string& id, const std::string& path, uint64_t& id_hash, uint64_t& path_hash)
{
    const uint64_t ih = fnv1a_64(id);
    const uint64_t ph = fnv1a_64(path);
    auto& t = tables();
    std::unique_lock guard(t.lock);
    // Both maps are written under one lock, so no reader sees the id without its path.
    t.ids[ih] = id;
    t.paths[ph] = path;
    id_hash = ih;
    path_hash = ph;
}

std::string lookup(Table table, uint64_t hash) noexcept
{
    try {
        auto& t = tables();
        // Exclusive: a lookup of an unknown hash inserts its empty entry.
        std::unique_lock guard(t.lock);
        // Returns a copy, so the text stays usable after the lock is released; any exception from
        // the lock, the insert or the copy yields the empty string.
        return t.of(table)[hash];
    } catch (...) {
        return {};
    }
}

std::optional<std::string> find(Table table, uint64_t hash)
{
    auto& t = tables();
    // A shared lock is enough because find never inserts, so several finds may run together.
    std::shared_lock guard(t.lock);
    const auto& map = t.of(table);
    if (const auto it = map.find(hash); it != map.end())
        return it->second;
    return std::nullopt;
}

} // namespace celluvia::string_tables

namespace celluvia {

void State::CLutFile::set_profile(const std::string& id, const std::string& path)
{
    string_tables::register_profile(id, path, id_hash, path_hash);
}

void State::CLutFile::set_cache_dir(const std::string& folder)
{
    cache_dir_hash = string_tables::register_text(string_tables::Table::cache_dir, folder);
}

std::string State::CLutFile::get_id() const { return string_tables::lookup(string_tables::Table::id, id_hash); }
std::string State::CLutFile::get_path() const { return string_tables::lookup(string_tables::Table::path, path_hash); }
std::string State::CLutFile::get_cache_dir() const
{
    return string_tables::lookup(string_tables::Table::cache_dir, cache_dir_hash);
}

} // namespace celluvia
