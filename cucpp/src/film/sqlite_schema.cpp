#include "celluvia/film/sqlite_schema.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace celluvia::sqlite {

// Doubles each embedded double quote, so a"b becomes "a""b", which SQLite reads back as the one
// identifier.
std::string quote(std::string_view identifier)
{
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

const Column* Table::find(std::string_view column) const
{
    for (const auto& c : columns)
        if (c.name == column) return &c;
    return nullptr;
}

std::string Table::create_sql(std::string_view as_name) const
{
    // An empty as_name uses the table's own name; rebuild passes the copy's name to make a second
    // table with the same columns.
    std::string sql = "CREATE TABLE " + quote(as_name.empty() ? std::string_view(name) : as_name) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        if (i) sql += ", ";
        sql += quote(c.name) + " " + c.type;
        if (c.primary_key) sql += " PRIMARY KEY";
        if (c.autoincrement) sql += " AUTOINCREMENT";
        if (c.default_value) sql += " DEFAULT (" + *c.default_value + ")";
        // Every column is NOT NULL, and sync_schema treats an existing nullable column as changed
        // and rebuilds its table.
        sql += " NOT NULL";
    }
    return sql + ")";
}

std::string Index::create_sql() const
{
    std::string sql = unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ";
    sql += quote(name) + " ON " + quote(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + quote(columns[i]);
    return sql + ")";
}

SQLite::Database open_database(const std::string& path)
{
    // SQLite would make the file with the umask's mode; it gives its journals the file's mode.
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // When the name already exists or is a symbolic link, this open fails and the file is left as
    // it is for SQLite to open.
    if (made >= 0)
        ::close(made);
    return SQLite::Database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busy_timeout_ms);
}

SQLite::Database open_to_read(const std::string& path, const Schema& schema)
{
    struct stat info {};
    bool none = false;
    if (::stat(path.c_str(), &info) == 0) {
        none = S_ISREG(info.st_mode) && info.st_size == 0;
    } else if (errno == ENOENT) {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        // A bare file name has an empty parent, so the working folder is checked; any case other
        // than a missing file in an existing folder, or an empty regular file, is opened as a
        // file.
        none = ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (!none)
        return SQLite::Database(path, SQLite::OPEN_READWRITE, busy_timeout_ms);
    // Readers of a database not made yet get the schema's empty tables, and no file is created.
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    sync_schema(db, schema);
    return db;
}

namespace {

struct ExistingColumn {
    std::string name;
    std::string type;
    bool not_null = false;
    bool primary_key = false;
};

// No rows means that no table of that name exists, which is how sync_schema decides to create it.
std::vector<ExistingColumn> existing_columns(SQLite::Database& db, const std::string& table)
{
    std::vector<ExistingColumn> out;
    SQLite::Statement query(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
    query.bind(1, table);
    while (query.executeStep())
        out.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                       query.getColumn(2).getInt() != 0, query.getColumn(3).getInt() != 0});
    return out;
}

// sync_schema compares the schema's types with the upper-cased stored type, so a type written in
// lower case in a Table never matches and its table is rebuilt on every sync.
std::string upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// What a new NOT NULL column holds in the rows that existed before it.
std::string fill_value(const Column& c)
{
    if (c.default_value) return "(" + *c.default_value + ")";
    // The type must match exactly; any other type is filled with 0.
    if (c.type == "TEXT") return "''";
    if (c.type == "BLOB") return "x''";
    return "0";
}

void rebuild(SQLite::Database& db, const Table& table, const std::vector<ExistingColumn>& old)
{
    std::set<std::string> kept;
    for (const auto& c : old) kept.insert(c.name);
    const std::string temporary = table.name + "_sync_copy";
    db.exec("DROP TABLE IF EXISTS " + quote(temporary));
    db.exec(table.create_sql(temporary));
    std::string targets, sources;
    for (const auto& c : table.columns) {
        if (!targets.empty()) {
            targets += ", ";
            sources += ", ";
        }
        targets += quote(c.name);
        // Kept columns turn old NULLs into the fill value, new columns get the fill value
        // outright, and old columns not in the table are not copied. For example, old (id, name)
        // and new (id INTEGER, name TEXT, size INTEGER) with no defaults give coalesce("id", 0),
        // coalesce("name", ''), 0.
        sources += kept.count(c.name) ? "coalesce(" + quote(c.name) + ", " + fill_value(c) + ")" : fill_value(c);
    }
    db.exec("INSERT INTO " + quote(temporary) + " (" + targets + ") SELECT " + sources + " FROM " + quote(table.name));
    // Dropping the original also drops its indexes; sync_schema makes the schema's indexes again
    // after all tables are done.
    db.exec("DROP TABLE " + quote(table.name));
    db.exec("ALTER TABLE " + quote(temporary) + " RENAME TO " + quote(table.name));
}

} // namespace

std::map<std::string, SyncResult> sync_schema(SQLite::Database& db, const Schema& schema)
{
    std::map<std::string, SyncResult> result;
    WriteTransaction transaction(db);
    for (const Table& table : schema.tables) {
        const auto old = existing_columns(db, table.name);
        if (old.empty()) {
            db.exec(table.create_sql());
            result[table.name] = SyncResult::new_table_created;
            continue;
        }
        bool changed = false;
        std::vector<const Column*> missing;
        for (const Column& c : table.columns) {
            auto it = std::find_if(old.begin(), old.end(), [&](const ExistingColumn& e) { return e.name == c.name; });
            if (it == old.end())
                missing.push_back(&c);
            else if (upper(it->type) != c.type || !it->not_null || it->primary_key != c.primary_key)
                changed = true;
        }
        for (const auto& e : old)
            if (!table.find(e.name)) changed = true;
        // SQLite cannot add a key column; every other missing column has a value to add it with.
        for (const Column* c : missing)
            if (c->primary_key) changed = true;
        if (changed) {
            rebuild(db, table, old);
            result[table.name] = SyncResult::table_rebuilt;
        } else if (!missing.empty()) {
            for (const Column* c : missing) {
                Column added = *c;
                // SQLite refuses ADD COLUMN ... NOT NULL without a non-null default, so the fill
                // value becomes the default and the old rows take it.
                if (!added.default_value) added.default_value = fill_value(*c);
                std::string sql = "ALTER TABLE " + quote(table.name) + " ADD COLUMN " + quote(c->name) + " " + c->type +
                                  " DEFAULT (" + *added.default_value + ") NOT NULL";
                db.exec(sql);
            }
            result[table.name] = SyncResult::new_columns_added;
        } else {
            result[table.name] = SyncResult::already_in_sync;
        }
    }
    for (const Index& index : schema.indexes) db.exec(index.create_sql());
    transaction.commit();
    return result;
}

void sync_once(const std::string& db_path, const std::function<void()>& sync)
{
    struct File {
        std::mutex mutex;
        bool synced = false;
    };
    static std::mutex files_mutex;
    static std::map<std::string, std::unique_ptr<File>> files;
    // Two spellings of one path name one file.
    std::error_code error;
    auto key = std::filesystem::weakly_canonical(db_path, error).string();
    if (error) key = db_path;
    File* file = nullptr;
    {
        // The map's mutex is held only to find or make the entry, so syncs of different files can
        // run at the same time.
        std::lock_guard guard(files_mutex);
        auto& slot = files[key];
        if (!slot) slot = std::make_unique<File>();
        file = slot.get();
    }
    // The per-file mutex is held through sync, so a second caller for the same file waits and then
    // returns without syncing; if sync throws, synced stays false and a later call tries again.
    std::lock_guard guard(file->mutex);
    if (file->synced) return;
    sync();
    file->synced = true;
}

} // namespace celluvia::sqlite
