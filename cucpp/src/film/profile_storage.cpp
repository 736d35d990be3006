/*
 * Keeps a catalogue of film profiles in an SQLite file inside a container folder. Each row holds
 * the encoded record as a blob, plus the columns that lookups filter on: the id's hash, revision,
 * is_actual, db_version and the publish and enable flags. Public calls take the mutex `lock`, open
 * the database through storage(), and then hand the open database to helpers that expect the lock
 * to be held. Writes replace older revisions of an id inside a savepoint and renumber
 * ordered_index. A writable storage runs sync() when it is built, which marks rows whose profile
 * file can no longer be read as not actual.
 */
#include "celluvia/film/profile_storage.hpp"

#include "celluvia/hash.hpp"
#include "celluvia/log.hpp"
#include "celluvia/platform/file.hpp"
#include "celluvia/xmp/mlut_file.hpp"

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace celluvia::platform::film {

namespace {

// Appears in every error log line together with __LINE__.
constexpr const char* source_path = "cucpp/src/film/ProfileStorage";

// The order here is the column order read_row reads by position, 0 to 14; the two change together.
constexpr const char* row_columns =
    "\"index\", \"ordered_index\", \"updated_at\", \"id\", \"caption\", \"hash\", \"revision\", \"is_actual\", \"data\", "
    "\"db_version\", \"is_published\", \"is_video_enabled\", \"is_photo_enabled\", \"color_type\", \"film_type\"";

ProfileRow read_row(SQLite::Statement& q)
{
    ProfileRow r;
    r.index = q.getColumn(0).getInt();
    r.ordered_index = q.getColumn(1).getInt();
    r.updated_at = q.getColumn(2).getInt64();
    r.id = q.getColumn(3).getString();
    r.caption = q.getColumn(4).getString();
    // The hash comes back as a signed 64-bit value and is cast back to the unsigned value that was
    // hashed.
    r.hash = static_cast<uint64_t>(q.getColumn(5).getInt64());
    // Revisions are stored as 16-bit values, as update writes them.
    r.revision = static_cast<uint16_t>(q.getColumn(6).getInt64());
    r.is_actual = q.getColumn(7).getInt() != 0;
    const auto data = q.getColumn(8);
    const auto* bytes = static_cast<const char*>(data.getBlob());
    r.data.assign(bytes, bytes + data.getBytes());
    r.db_version = q.getColumn(9).getInt();
    r.is_published = q.getColumn(10).getInt() != 0;
    r.is_video_enabled = q.getColumn(11).getInt() != 0;
    r.is_photo_enabled = q.getColumn(12).getInt() != 0;
    r.color_type = q.getColumn(13).getInt();
    r.film_type = q.getColumn(14).getInt();
    return r;
}

std::vector<ProfileRow> read_rows(SQLite::Statement& q)
{
    std::vector<ProfileRow> rows;
    while (q.executeStep()) rows.push_back(read_row(q));
    return rows;
}

// Writes every column of a row by its `index`.
void update_row(SQLite::Database& db, const ProfileRow& r)
{
    // Placeholders 1 to 14 are the columns in row_columns order without "index", which binds last
    // as the WHERE key.
    SQLite::Statement q(db, "UPDATE \"profiles\" SET \"ordered_index\" = ?, \"updated_at\" = ?, \"id\" = ?, \"caption\" = ?, "
                            "\"hash\" = ?, \"revision\" = ?, \"is_actual\" = ?, \"data\" = ?, \"db_version\" = ?, "
                            "\"is_published\" = ?, \"is_video_enabled\" = ?, \"is_photo_enabled\" = ?, \"color_type\" = ?, "
                            "\"film_type\" = ? WHERE \"index\" = ?");
    q.bind(1, r.ordered_index);
    q.bind(2, static_cast<int64_t>(r.updated_at));
    q.bind(3, r.id);
    q.bind(4, r.caption);
    // Goes through the same to_sql conversion the lookups bind, so a stored hash matches a
    // searched one.
    q.bind(5, sqlite::to_sql(r.hash));
    q.bind(6, static_cast<int>(r.revision));
    q.bind(7, r.is_actual ? 1 : 0);
    q.bind(8, r.data.data(), static_cast<int>(r.data.size()));
    q.bind(9, r.db_version);
    q.bind(10, r.is_published ? 1 : 0);
    q.bind(11, r.is_video_enabled ? 1 : 0);
    q.bind(12, r.is_photo_enabled ? 1 : 0);
    q.bind(13, r.color_type);
    q.bind(14, r.film_type);
    q.bind(15, r.index);
    q.exec();
}

// Any value of the variable, even an empty one, turns it on; list_profiles then also lists
// unpublished rows.
bool test_mode() { return std::getenv("CELLUVIA_TEST_MODE_PROFILES") != nullptr; }

ProfileRecord decode(const ProfileRow& row) { return decode_record<ProfileRecord>(row.data); }

// A savepoint that undoes its statements unless released.
class Savepoint {
public:
    explicit Savepoint(SQLite::Database& db) : db_(db) { db_.exec("SAVEPOINT film_profile_update"); }
    ~Savepoint()
    {
        // ROLLBACK TO undoes the statements but keeps the savepoint open, so RELEASE is still
        // needed to pop it. Exceptions are swallowed because this destructor also runs while an
        // exception unwinds out of update.
        if (!done_) {
            try {
                db_.exec("ROLLBACK TO film_profile_update");
                db_.exec("RELEASE film_profile_update");
            } catch (...) {
            }
        }
    }
    void release()
    {
        db_.exec("RELEASE film_profile_update");
        done_ = true;
    }

private:
    SQLite::Database& db_;
    bool done_ = false;
};

} // namespace

// The indexes follow the lookups below: hash with is_actual and db_version serves the get_profile
// queries, ordered_index serves get_profile_at, and (id, revision) is the key update replaces by.
sqlite::Schema ProfileStorage::schema()
{
    using sqlite::Column;
    const Column index{"index", "INTEGER", true, true};
    sqlite::Schema s;
    s.indexes = {
        {"idx_profiles_table_id", "profiles", {"id", "revision"}, true},
        {"idx_profiles_table_ordered_index", "profiles", {"ordered_index"}, false},
        {"idx_profiles_table_hash", "profiles", {"hash"}, false},
        {"idx_profiles_table_db_version", "profiles", {"db_version"}, false},
        {"idx_profiles_actual", "profiles", {"hash", "is_actual", "db_version"}, false},
        {"idx_time_keys_time", "time_keys", {"instance_id", "time"}, false},
        {"idx_instance", "instance", {"index"}, false},
        {"idx_instance_hash", "instance", {"hash"}, false},
    };
    s.tables.push_back({"profiles",
                        {index, Column{"ordered_index", "INTEGER"}, Column{"updated_at", "INTEGER"}, Column{"id", "TEXT"},
                         Column{"caption", "TEXT"}, Column{"hash", "INTEGER"}, Column{"revision", "INTEGER"},
                         Column{"is_actual", "INTEGER", false, false, "1"}, Column{"data", "BLOB"},
                         Column{"db_version", "INTEGER", false, false, "0"}, Column{"is_published", "INTEGER", false, false, "0"},
                         Column{"is_video_enabled", "INTEGER", false, false, "1"},
                         Column{"is_photo_enabled", "INTEGER", false, false, "1"},
                         Column{"color_type", "INTEGER", false, false, "0"}, Column{"film_type", "INTEGER", false, false, "0"}}});
    s.tables.push_back({"time_keys",
                        {index, Column{"instance_id", "INTEGER"}, Column{"updated_at", "INTEGER"}, Column{"hash", "INTEGER"},
                         Column{"time", "INTEGER"}}});
    s.tables.push_back(
        {"instance", {index, Column{"instance_id", "INTEGER"}, Column{"updated_at", "INTEGER"}, Column{"hash", "INTEGER"}}});
    return s;
}

ProfileStorage::ProfileStorage(const std::string& container_path_, bool read_only_)
    : ProfileStorage(container_path_, "film_profiles_1_2.db", read_only_)
{
}

// db_path is container_path and db_name joined with a single "/", with no check for a separator
// already present.
ProfileStorage::ProfileStorage(const std::string& container_path_, const std::string& db_name_, bool read_only_)
    : read_only(read_only_), container_path(container_path_), db_name(db_name_), db_path(container_path_ + "/" + db_name_)
{
    // Mode 4 is read access. A missing or unreadable container is only logged, and construction
    // carries on.
    if (check_file_access(container_path, 4))
        log_error(true, " **** ProfileStorage[%s] Error: %s %s %s:%i", db_name.c_str(), "storage container dir is not created",
                  container_path.c_str(), source_path, __LINE__);
    // A read-only storage never syncs, so opening it changes nothing in the file.
    if (read_only) return;
    try {
        // sync and its helpers expect the lock to be held, as the public calls hold it.
        std::unique_lock guard(lock);
        sync();
    } catch (const SQLite::Exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
    } catch (const std::exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
    }
}

// Each call opens a new connection, which the caller owns for the length of one operation.
SQLite::Database ProfileStorage::storage()
{
    // Reading makes no file: a container that holds no catalogue yet lists nothing, and says nothing.
    SQLite::Database db = read_only ? sqlite::open_to_read(db_path, schema()) : sqlite::open_database(db_path);
    if (!read_only) {
        // Once per database file; a failed sync is tried again on the next use.
        try {
            sqlite::sync_once(db_path, [&] {
                log_info(" **** ProfileStorage sync schema: %s", db_path.c_str());
                sqlite::sync_schema(db, schema());
            });
        } catch (const std::exception& e) {
            log_error(true, " **** ProfileStorage sync schema error: %s", e.what());
        }
    }
    return db;
}

// Lists rows that are actual, at db_version -1 or above and video enabled, and either published or
// with test mode on. The rows come sorted by id, which is the order renumber gives out positions
// in. The caller holds the lock.
std::vector<ProfileRow> ProfileStorage::list_profiles(SQLite::Database& db)
{
    SQLite::Statement q(db, std::string("SELECT ") + row_columns +
                                " FROM \"profiles\" WHERE \"is_actual\" = 1 AND \"db_version\" >= -1 AND \"is_video_enabled\" = 1"
                                " AND (\"is_published\" = ? OR ?) ORDER BY \"id\" ASC");
    q.bind(1, 1);
    q.bind(2, test_mode() ? 1 : 0);
    return read_rows(q);
}

std::vector<std::string> ProfileStorage::get_profiles()
{
    std::unique_lock guard(lock);
    std::vector<std::string> ids;
    // Any failure is logged and yields an empty list, because the rows are all read before any id
    // is taken.
    try {
        auto db = storage();
        for (auto& row : list_profiles(db)) ids.push_back(std::move(row.id));
    } catch (const std::exception& e) {
        // The database's or the file system's own words, with the file they are about.
        log_error(true, " **** ProfileStorage[%s] Error: %s %s %s:%i", db_name.c_str(), e.what(), db_path.c_str(),
                  source_path, __LINE__);
    } catch (...) {
        log_error(true, " **** ProfileStorage[%s] Error: %s", db_name.c_str(), "unknown");
    }
    return ids;
}

// Returns -1 both when no actual row has the id's hash and when anything throws; neither case is
// logged.
int ProfileStorage::get_ordered_index(const ProfileRecord& record)
{
    std::unique_lock guard(lock);
    try {
        auto db = storage();
        SQLite::Statement q(db, "SELECT \"ordered_index\" FROM \"profiles\" WHERE \"hash\" = ? AND \"is_actual\" = 1");
        q.bind(1, sqlite::to_sql(fnv1a_64(record.id)));
        if (q.executeStep()) return q.getColumn(0).getInt();
    } catch (const std::exception&) {
    }
    return -1;
}

// Returns the actual row with the highest revision for the hash, or error 502 when there is none.
// Database and decoding failures are logged and come back as error 400. The caller holds the lock
// and the open database.
expected<ProfileRecord> ProfileStorage::get_profile_unlocked(SQLite::Database& db, uint64_t hash, int min_db_version)
{
    try {
        SQLite::Statement q(db, std::string("SELECT ") + row_columns +
                                    " FROM \"profiles\" WHERE \"hash\" = ? AND \"is_actual\" = 1 AND \"db_version\" >= ?"
                                    " ORDER BY \"revision\" DESC LIMIT 1");
        q.bind(1, sqlite::to_sql(hash));
        q.bind(2, min_db_version);
        auto rows = read_rows(q);
        if (rows.empty()) return unexpected(make_error(502, "Film profile has not been found..."));
        return decode(rows.front());
    } catch (const SQLite::Exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
        return unexpected(make_error(400, e.what()));
    } catch (const std::exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
        return unexpected(make_error(400, e.what()));
    } catch (...) {
        log_error(true, " **** ProfileStorage[%s] Error: %s", db_name.c_str(), "unknown");
        return unexpected(make_error(400, "unknown"));
    }
}

expected<ProfileRecord> ProfileStorage::get_profile_locked(uint64_t hash, int min_db_version)
{
    std::unique_lock guard(lock);
    // Only opening the database can reach this catch; get_profile_unlocked turns its own failures
    // into errors.
    try {
        auto db = storage();
        return get_profile_unlocked(db, hash, min_db_version);
    } catch (const std::exception& e) {
        // Opening the file failed.
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
        return unexpected(make_error(400, e.what()));
    }
}

expected<ProfileRecord> ProfileStorage::get_profile(const std::string& id, int min_db_version)
{
    // The id is hashed with the same fnv1a_64 that update stores, so both overloads find the same
    // row.
    return get_profile_locked(fnv1a_64(id), min_db_version);
}

expected<ProfileRecord> ProfileStorage::get_profile(uint64_t hash, int min_db_version)
{
    return get_profile_locked(hash, min_db_version);
}

// `position` is an ordered_index value. renumber sets these to 0, 1, 2 over the listed rows in id
// order: ids "a", "b", "c" get 0, 1, 2.
expected<ProfileRecord> ProfileStorage::get_profile_at(int position, int min_db_version)
{
    std::unique_lock guard(lock);
    try {
        auto db = storage();
        SQLite::Statement q(db, std::string("SELECT ") + row_columns +
                                    " FROM \"profiles\" WHERE \"ordered_index\" = ? AND \"is_actual\" = 1 AND \"db_version\" >= ?"
                                    " LIMIT 1");
        q.bind(1, position);
        q.bind(2, min_db_version);
        auto rows = read_rows(q);
        if (rows.empty()) return unexpected(make_error(502, "Film profile has not been found..."));
        return decode(rows.front());
    } catch (const SQLite::Exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
        return unexpected(make_error(400, e.what()));
    } catch (const std::exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
        return unexpected(make_error(400, e.what()));
    } catch (...) {
        log_error(true, " **** ProfileStorage[%s] Error: %s", db_name.c_str(), "unknown");
        return unexpected(make_error(400, "unknown"));
    }
}

// update_row rewrites the whole row, although only ordered_index changes. The caller's transaction
// or savepoint makes the renumbering all-or-nothing.
void ProfileStorage::renumber(SQLite::Database& db)
{
    auto rows = list_profiles(db);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].ordered_index = static_cast<int32_t>(i);
        update_row(db, rows[i]);
    }
}

Error ProfileStorage::update(SQLite::Database& db, const ProfileRecord& record, bool force)
{
    // Refused before any query, so a read-only database is never written.
    if (read_only) return make_error(504, "Profile db is read only");
    try {
        const uint64_t h = fnv1a_64(record.id);
        std::vector<ProfileRow> stored;
        {
            SQLite::Statement q(db, std::string("SELECT ") + row_columns +
                                        " FROM \"profiles\" WHERE \"hash\" = ? AND \"is_actual\" = 1 ORDER BY \"revision\" DESC");
            q.bind(1, sqlite::to_sql(h));
            stored = read_rows(q);
        }
        // The write is skipped only if all of these hold and force is not set: a newest actual row
        // exists, its revision is not lower, its db_version is at least the storage's db_version,
        // and its publish flag matches. Example: stored revision 3 and record revision 3 with the
        // same flag is a no-op, while record revision 4 is written.
        if (!stored.empty() && record.revision <= static_cast<int32_t>(stored.front().revision) &&
            stored.front().db_version >= db_version && stored.front().is_published == record.is_published && !force) {
            log_info(" **** ProfileStorage[%s] profile %s is actual", db_name.c_str(), record.id.c_str());
            return ok();
        }
        // Encoding happens before the savepoint opens, so a failure here leaves the database
        // untouched.
        const auto data = encode_record(record);
        Savepoint savepoint(db);
        {
            // Rows with the same or a lower revision of this id are removed. The insert then does
            // not collide on the (id, revision) index, and any higher revision stays.
            SQLite::Statement q(db, "DELETE FROM \"profiles\" WHERE \"id\" = ? AND \"revision\" <= ?");
            q.bind(1, record.id);
            q.bind(2, record.revision);
            q.exec();
        }
        {
            // ordered_index starts at 0 and is set properly by renumber before the savepoint is
            // released.
            SQLite::Statement q(db, "INSERT INTO \"profiles\" (\"ordered_index\", \"updated_at\", \"id\", \"caption\", \"hash\", "
                                    "\"revision\", \"is_actual\", \"data\", \"db_version\", \"is_published\", \"is_video_enabled\", "
                                    "\"is_photo_enabled\", \"color_type\", \"film_type\") VALUES (0, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?)");
            q.bind(1, static_cast<int64_t>(std::time(nullptr)));
            q.bind(2, record.id);
            q.bind(3, record.caption);
            q.bind(4, sqlite::to_sql(h));
            // The revision is kept modulo 65536: 70000 is stored as 4464.
            q.bind(5, static_cast<int>(static_cast<uint16_t>(record.revision)));
            q.bind(6, data.data(), static_cast<int>(data.size()));
            q.bind(7, db_version);
            q.bind(8, record.is_published ? 1 : 0);
            q.bind(9, record.is_video_enabled ? 1 : 0);
            q.bind(10, record.is_photo_enabled ? 1 : 0);
            q.bind(11, record.color_type);
            q.bind(12, record.film_type);
            q.exec();
        }
        renumber(db);
        // If anything throws before this line, the savepoint leaves scope before the catch runs
        // and rolls back the delete, the insert and the renumbering together.
        savepoint.release();
        log_info(" **** ProfileStorage[%s] profile %s is updated", db_name.c_str(), record.id.c_str());
        return ok();
    } catch (const SQLite::Exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
        return make_error(400, e.what());
    } catch (const std::exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
        return make_error(400, e.what());
    } catch (...) {
        log_error(true, " **** ProfileStorage[%s] Error: %s", db_name.c_str(), "unknown");
        return make_error(400, "unknown");
    }
}

// The caller holds the lock. The first pass refreshes is_actual and fills missing expand settings
// inside one write transaction. The second pass renumbers in its own transaction, so it still runs
// when the first pass fails.
void ProfileStorage::sync()
{
    try {
        auto db = storage();
        std::vector<ProfileRow> rows;
        {
            SQLite::Statement q(db, std::string("SELECT ") + row_columns + " FROM \"profiles\" ORDER BY \"id\" ASC");
            rows = read_rows(q);
        }
        // An empty table returns from the whole method, so the renumbering pass is skipped too.
        if (rows.empty()) return;
        sqlite::WriteTransaction transaction(db);
        for (auto& row : rows) {
            // Looks up the newest actual row with this row's hash, not necessarily this row.
            // Failures come back as an error, so a row that cannot be decoded counts as not in
            // use.
            auto record = get_profile_unlocked(db, row.hash, -1);
            // A profile is in use when it decodes and its local file can be read.
            const bool in_use = record && !check_file_access(record->local_path, 4);
            row.is_actual = in_use;
            update_row(db, row);
            // A negative expand_mode means the settings were never read from the profile's file.
            // They are read now and rewritten through a forced update, which nests its savepoint
            // in this transaction and renumbers again; its result is ignored.
            if (in_use && record->expand_mode < 0) {
                auto file = read_mlut_file(record->local_path);
                if (file) {
                    record->expand_mode = file->get_expand_blending_mode();
                    record->expand_impact = file->get_expand_impact();
                    (void)update(db, *record, true);
                }
            }
        }
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s %s:%i", db_name.c_str(), e.what(), db_path.c_str(), source_path,
                  __LINE__);
    } catch (const std::exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s: %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
    }
    try {
        // Opens a fresh connection, because the first one may have been lost with the exception
        // above.
        auto db = storage();
        sqlite::WriteTransaction transaction(db);
        renumber(db);
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s %s %s:%i", db_name.c_str(), e.what(), db_path.c_str(), source_path,
                  __LINE__);
    } catch (const std::exception& e) {
        log_error(true, " **** ProfileStorage[%s] Error: %s: %s:%i", db_name.c_str(), e.what(), source_path, __LINE__);
    }
}

} // namespace celluvia::platform::film
