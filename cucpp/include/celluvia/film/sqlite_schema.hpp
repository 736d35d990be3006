#pragma once
// A small schema layer on SQLiteCpp for the profile databases: table and index declarations,
// a synchronisation that keeps every row, and helpers that bind every value as a parameter.
// Identifiers only ever come from the declarations below, never from outside input.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace celluvia::sqlite {

struct Column {
    std::string name;
    std::string type; // TEXT, INTEGER or BLOB
    bool primary_key = false;
    bool autoincrement = false;
    std::optional<std::string> default_value; // written as DEFAULT (value)

    Column(std::string name_, std::string type_, bool primary_key_ = false, bool autoincrement_ = false,
           std::optional<std::string> default_value_ = std::nullopt)
        : name(std::move(name_)), type(std::move(type_)), primary_key(primary_key_), autoincrement(autoincrement_),
          default_value(std::move(default_value_))
    {
    }
};

struct Table {
    std::string name;
    std::vector<Column> columns;

    std::string create_sql(std::string_view as_name = {}) const;
    const Column* find(std::string_view column) const;
};

struct Index {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    bool unique = false;

    std::string create_sql() const;
};

struct Schema {
    std::vector<Index> indexes;
    std::vector<Table> tables;
};

enum class SyncResult { already_in_sync, new_table_created, new_columns_added, table_rebuilt };

// Creates missing tables, adds missing columns and rebuilds a table whose columns changed by
// copying its rows over; then creates missing indexes. Runs in one transaction.
std::map<std::string, SyncResult> sync_schema(SQLite::Database& db, const Schema& schema);

// "name" with inner quotes doubled.
std::string quote(std::string_view identifier);

// Busy timeout of every profile database connection: a reader waits this long for a writer's
// commit, and a writer for the writers before it, instead of failing at once.
inline constexpr int busy_timeout_ms = 30000;

// A write transaction that takes the write lock when it begins (BEGIN IMMEDIATE): a deferred one
// would hold a read lock and then fail at once, without waiting, when another writer got there first.
class WriteTransaction : public SQLite::Transaction {
public:
    explicit WriteTransaction(SQLite::Database& db) : SQLite::Transaction(db, SQLite::TransactionBehavior::IMMEDIATE) {}
};

// Runs `sync` for one database file until it has succeeded once in this process. A sync that
// throws is not remembered: the exception goes to the caller and the next call tries again.
// Callers on the same file wait for each other.
void sync_once(const std::string& db_path, const std::function<void()>& sync);

// Opens (and creates when missing) a database file as SQLite's default mode does; a file it makes is
// the effective user's alone (0600), as are the journals SQLite makes beside it.
SQLite::Database open_database(const std::string& path);

// Opens a database file to read without ever making one: a catalogue that is not there yet, or an
// empty file, reads as the schema's empty tables, held in memory. A missing folder fails to open.
SQLite::Database open_to_read(const std::string& path, const Schema& schema);

// The signed 64-bit integer with the bits of an unsigned hash, as SQLite stores it.
inline int64_t to_sql(uint64_t hash) { return static_cast<int64_t>(hash); }

} // namespace celluvia::sqlite
