/*
 * Keeps the camera catalogue of vendors, models, formats and profiles in one SQLite file of the
 * container and answers the plug-in's lookups from it. Each public query takes the object's mutex,
 * opens a fresh connection through storage() and decodes the records kept as blobs in the data
 * column. In writable mode, storage() brings the schema in line once per file. Filter columns such
 * as is_published, vendor_id and db_version sit beside the blob so queries can select on them
 * without decoding. A writable storage also fills the hash column of older profile rows when it is
 * built, and get_profile finds profiles through that column.
 */
#include "celluvia/camera/profile_storage.hpp"

#include "celluvia/hash.hpp"
#include "celluvia/log.hpp"
#include "celluvia/platform/file.hpp"

#include <cstdlib>
#include <ctime>

namespace celluvia::platform::camera {

namespace {

// Names the source in log lines, beside __LINE__.
constexpr const char* source_path = "cucpp/src/camera/ProfileStorage";

// Statements of the queries; every value is a bound parameter.
constexpr const char* published = "(\"is_published\" = ? OR ?)";

// The record held in a blob column.
template <class Record>
Record decode_column(const SQLite::Column& column)
{
    // SQLite's blob pointer stays valid only until the statement steps again or is reset, so the
    // record is decoded while the query still stands on this row. A NULL data column gives zero
    // bytes.
    const auto* bytes = static_cast<const char*>(column.getBlob());
    return decode_record<Record>(std::span<const char>(bytes, static_cast<size_t>(column.getBytes())));
}

// Rows are selected as ("id", "data"). One row whose data is no record is logged and left out,
// so that it cannot empty the whole list.
template <class Record>
std::vector<Record> decode_rows(SQLite::Statement& query, const char* table)
{
    std::vector<Record> out;
    while (query.executeStep()) {
        // Any std::exception thrown while decoding one row is caught for that row alone. Column 0,
        // the row id, is read only to name the skipped row in the log.
        try {
            out.push_back(decode_column<Record>(query.getColumn(1)));
        } catch (const std::exception& e) {
            const std::string text = "row " + query.getColumn(0).getString() + " of " + table + " skipped: " + e.what();
            log_error(true, " **** camera::ProfileStorage Error: %s %s:%i", text.c_str(), source_path, __LINE__);
        }
    }
    return out;
}

} // namespace

// Builds the declaration that sync_schema brings each database to. The default of updated_at is
// the time this declaration is built, as decimal seconds, so each call declares a different
// default.
sqlite::Schema ProfileStorage::schema()
{
    using sqlite::Column;
    const std::string now = std::to_string(static_cast<int64_t>(std::time(nullptr)));
    sqlite::Schema s;
    // idx_profile_id makes the vendor, model and format triple unique among profiles, so a second
    // row with the same three non-null ids fails to insert. idx_profiles_table_hash serves
    // get_profile's lookup by hash.
    s.indexes = {
        {"idx_vendor_name", "vendors", {"name"}, false},
        {"idx_model_name", "models", {"name"}, false},
        {"idx_model_vendor_id", "models", {"vendor_id"}, false},
        {"idx_format_name", "formats", {"name"}, false},
        {"idx_format_vendor_id", "formats", {"vendor_id"}, false},
        {"idx_profile_id", "profiles", {"vendor_id", "model_id", "format_id"}, true},
        {"idx_profile_caption", "profiles", {"caption"}, false},
        {"idx_profiles_table_hash", "profiles", {"hash"}, false},
    };
    s.tables.push_back({"vendors",
                        {Column{"id", "TEXT", true}, Column{"name", "TEXT"}, Column{"is_published", "INTEGER", false, false, "0"},
                         Column{"updated_at", "INTEGER", false, false, now}, Column{"data", "BLOB"}}});
    // models and formats share one column list, and each of their rows names its vendor in
    // vendor_id.
    for (const char* name : {"models", "formats"})
        s.tables.push_back({name,
                            {Column{"id", "TEXT", true}, Column{"name", "TEXT"}, Column{"vendor_id", "TEXT"},
                             Column{"is_published", "INTEGER", false, false, "0"},
                             Column{"updated_at", "INTEGER", false, false, now}, Column{"data", "BLOB"}}});
    // hash defaults to 0, which fill_missing_hashes reads as not yet computed. is_video_enabled
    // also defaults to 0, so a row inserted without it is left out of every query below that asks
    // for video-enabled profiles.
    s.tables.push_back({"profiles",
                        {Column{"id", "TEXT", true}, Column{"hash", "INTEGER", false, false, "0"}, Column{"caption", "TEXT"},
                         Column{"is_published", "INTEGER", false, false, "0"},
                         Column{"is_video_enabled", "INTEGER", false, false, "0"},
                         Column{"is_photo_enabled", "INTEGER", false, false, "0"},
                         Column{"db_version", "INTEGER", false, false, "0"}, Column{"updated_at", "INTEGER", false, false, now},
                         Column{"vendor_id", "TEXT"}, Column{"model_id", "TEXT"}, Column{"format_id", "TEXT"},
                         Column{"revision", "INTEGER"}, Column{"data", "BLOB"}}});
    return s;
}

// test_mode only checks that CELLUVIA_TEST_MODE_PROFILES is set, whatever its value.
ProfileStorage::ProfileStorage(const std::string& container_path_, bool read_only_)
    : read_only(read_only_), container_path(container_path_), db_path(container_path_ + "/" + file_name),
      test_mode(std::getenv("CELLUVIA_TEST_MODE_PROFILES") != nullptr)
{
    // A container folder that cannot be read is only logged; the storage is built anyway.
    if (check_file_access(container_path, 4))
        log_error(true, " **** camera::ProfileStorage Error: %s %s %s:%i", "storage container dir is not created",
                  container_path.c_str(), source_path, __LINE__);
    // A read-only storage does not open the database here, so it neither syncs the schema nor
    // fills hashes; its rows are used as they stand.
    if (read_only) return;
    // Failures of opening, syncing or filling hashes are logged and swallowed, so the constructor
    // does not throw from them.
    try {
        auto db = storage();
        fill_missing_hashes(db);
    } catch (const SQLite::Exception& e) {
        log_error(true, " **** camera::ProfileStorage Error: %s %s %s:%i", e.what(), db_path.c_str(), source_path, __LINE__);
    } catch (const std::exception& e) {
        log_error(true, " **** camera::ProfileStorage Error: %s %s %s:%i", db_path.c_str(), e.what(), source_path, __LINE__);
    } catch (...) {
        log_error(true, " **** camera::ProfileStorage Error: %s", "unknown");
    }
}

// Opens a new connection on each call. When the sync fails, the error is logged and the connection
// is still returned, so the query that follows meets whatever schema the file already has.
SQLite::Database ProfileStorage::storage()
{
    // Reading makes no file: a container that holds no catalogue yet lists nothing, and says nothing.
    SQLite::Database db = read_only ? sqlite::open_to_read(db_path, schema()) : sqlite::open_database(db_path);
    if (!read_only) {
        // Once per database file; a failed sync is tried again on the next use.
        try {
            // The lambda uses this connection by reference; sync_once runs it at most until one
            // run succeeds, and callers on the same file wait for each other.
            sqlite::sync_once(db_path, [&] { sqlite::sync_schema(db, schema()); });
        } catch (const std::exception& e) {
            log_error(true, " **** camera::ProfileStorage sync schema error: %s", e.what());
        }
    }
    return db;
}

// Gives each profile row whose hash is still 0 the FNV-1a-64 of its id, so get_profile can match
// rows by hash. Only rows whose db_version is at most this storage's db_version are touched.
void ProfileStorage::fill_missing_hashes(SQLite::Database& db)
{
    std::vector<std::string> ids;
    {
        SQLite::Statement query(db, "SELECT \"id\" FROM \"profiles\" WHERE \"hash\" = 0 AND \"db_version\" <= ? ORDER BY \"caption\" ASC");
        query.bind(1, db_version);
        while (query.executeStep()) ids.push_back(query.getColumn(0).getString());
    }
    sqlite::WriteTransaction transaction(db); // rolled back when a statement throws
    SQLite::Statement update(db, "UPDATE \"profiles\" SET \"hash\" = ? WHERE \"id\" = ?");
    for (const auto& id : ids) {
        // A hash with its top bit set is stored as a negative number; get_profile converts its
        // argument with the same to_sql, so the bits still compare equal.
        update.bind(1, sqlite::to_sql(fnv1a_64(id)));
        update.bind(2, id);
        update.exec();
        // reset lets the same prepared statement run again with the next id's bindings.
        update.reset();
    }
    transaction.commit();
}

std::vector<Vendor> ProfileStorage::get_vendors()
{
    // The mutex serializes this object's calls, and each call opens and closes its own connection
    // through storage().
    std::lock_guard guard(mutex);
    try {
        auto db = storage();
        SQLite::Statement query(db, std::string("SELECT \"id\", \"data\" FROM \"vendors\" WHERE ") + published + " ORDER BY \"name\" ASC");
        // published reads (is_published = ?1 OR ?2). With ?1 = 1 and ?2 = 0, only published rows
        // match; in test mode ?2 = 1 makes the clause true for every row, so unpublished entries
        // are listed too.
        query.bind(1, 1);
        query.bind(2, test_mode ? 1 : 0);
        return decode_rows<Vendor>(query, "vendors");
    } catch (const std::exception& e) {
        log_error(true, " **** camera::ProfileStorage Error: %s %s:%i", e.what(), source_path, __LINE__);
    } catch (...) {
        log_error(true, " **** camera::ProfileStorage Error: %s", "unknown");
    }
    // Any failure while opening, preparing or stepping is logged and reads as an empty list, the
    // same as a catalogue with no vendors.
    return {};
}

std::vector<Model> ProfileStorage::get_models(const std::string& vendor_id)
{
    std::lock_guard guard(mutex);
    try {
        auto db = storage();
        SQLite::Statement query(db, std::string("SELECT \"id\", \"data\" FROM \"models\" WHERE ") + published +
                                        " AND \"vendor_id\" = ? ORDER BY \"name\" ASC");
        query.bind(1, 1);
        query.bind(2, test_mode ? 1 : 0);
        // vendor_id is parameter 3 because the published clause takes the first two.
        query.bind(3, vendor_id);
        return decode_rows<Model>(query, "models");
    } catch (const std::exception& e) {
        log_error(true, " **** camera::ProfileStorage Error: %s %s:%i", e.what(), source_path, __LINE__);
    } catch (...) {
        log_error(true, " **** camera::ProfileStorage Error: %s", "unknown");
    }
    return {};
}

std::vector<std::string> ProfileStorage::get_profiles()
{
    std::lock_guard guard(mutex);
    try {
        auto db = storage();
        SQLite::Statement query(db, std::string("SELECT \"id\", \"data\" FROM \"profiles\" WHERE ") + published +
                                        " AND \"is_video_enabled\" = 1 ORDER BY \"caption\" ASC");
        query.bind(1, 1);
        query.bind(2, test_mode ? 1 : 0);
        std::vector<std::string> ids;
        // The ids come from the decoded data blobs, not from the id column, and only video-enabled
        // profiles are listed.
        for (auto& record : decode_rows<ProfileRecord>(query, "profiles")) ids.push_back(std::move(record.id));
        return ids;
    } catch (const std::exception& e) {
        log_error(true, " **** camera::ProfileStorage Error: %s %s:%i", e.what(), source_path, __LINE__);
    } catch (...) {
        log_error(true, " **** camera::ProfileStorage Error: %s", "unknown");
    }
    return {};
}

std::vector<ProfileRecord> ProfileStorage::find_profiles(const std::string& vendor_id, const std::string& model_id,
                                                         int min_db_version)
{
    std::lock_guard guard(mutex);
    try {
        auto db = storage();
        SQLite::Statement query(db, std::string("SELECT \"id\", \"data\" FROM \"profiles\" WHERE ") + published +
                                        " AND \"vendor_id\" = ? AND \"model_id\" = ? AND \"is_video_enabled\" = 1"
                                        " AND \"db_version\" >= ? ORDER BY \"caption\" ASC");
        query.bind(1, 1);
        query.bind(2, test_mode ? 1 : 0);
        query.bind(3, vendor_id);
        query.bind(4, model_id);
        // Only rows with db_version at least min_db_version match; for example, min_db_version 3
        // leaves out rows of version 2.
        query.bind(5, min_db_version);
        return decode_rows<ProfileRecord>(query, "profiles");
    } catch (const std::exception& e) {
        log_error(true, " **** camera::ProfileStorage Error: %s %s:%i", e.what(), source_path, __LINE__);
    } catch (...) {
        log_error(true, " **** camera::ProfileStorage Error: %s", "unknown");
    }
    return {};
}

expected<ProfileRecord> ProfileStorage::get_profile(uint64_t hash, int min_db_version)
{
    std::lock_guard guard(mutex);
    try {
        auto db = storage();
        // Here the hash comes first, so published takes parameters 2 and 3, and the version takes
        // 4.
        SQLite::Statement query(db, std::string("SELECT \"id\", \"data\" FROM \"profiles\" WHERE \"hash\" = ? AND ") + published +
                                        " AND \"db_version\" >= ? LIMIT 1");
        query.bind(1, sqlite::to_sql(hash));
        query.bind(2, 1);
        query.bind(3, test_mode ? 1 : 0);
        query.bind(4, min_db_version);
        // No match is a 502. This includes a row whose hash has not been filled yet and a row
        // below min_db_version. The errors caught below are 400s that carry the exception's text,
        // and a std::exception is not logged.
        if (!query.executeStep()) return unexpected(make_error(502, "Camera profile has not been found..."));
        return decode_column<ProfileRecord>(query.getColumn(1));
    } catch (const std::exception& e) {
        return unexpected(make_error(400, e.what()));
    } catch (...) {
        log_error(true, " **** camera::ProfileStorage Error: %s", "unknown");
        return unexpected(make_error(400, "unknown"));
    }
}

expected<ProfileRecord> ProfileStorage::get_profile(const std::string& id, int min_db_version)
{
    // The lookup goes through the hash column, so an id is found only once its row's hash has been
    // filled.
    return get_profile(fnv1a_64(id), min_db_version);
}

} // namespace celluvia::platform::camera
