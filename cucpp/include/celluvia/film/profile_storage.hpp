#pragma once
// The film and print profile databases of the user container.

#include "celluvia/error.hpp"
#include "celluvia/film/records.hpp"
#include "celluvia/film/sqlite_schema.hpp"

#include <shared_mutex>
#include <string>
#include <vector>

namespace celluvia::film {

struct ProfileRow {
    int32_t index = 0;
    int32_t ordered_index = 0;
    int64_t updated_at = 0;
    std::string id;
    std::string caption;
    uint64_t hash = 0;
    uint16_t revision = 0;
    bool is_actual = true;
    std::vector<char> data;
    int32_t db_version = 0;
    bool is_published = false;
    bool is_video_enabled = true;
    bool is_photo_enabled = true;
    int32_t color_type = 0;
    int32_t film_type = 0;
};

struct InstanceRow {
    int32_t index = 0;
    int32_t instance_id = 0;
    int64_t updated_at = 0;
    uint64_t hash = 0;
};

struct TimeKeyRow {
    int32_t index = 0;
    int32_t instance_id = 0;
    int64_t updated_at = 0;
    uint64_t hash = 0;
    int64_t time = 0;
};

} // namespace celluvia::film

namespace celluvia::platform::film {

using celluvia::film::ProfileRecord;
using celluvia::film::ProfileRow;

class ProfileStorage {
public:
    // The version stamped on the rows this writer stores.
    static constexpr int db_version = 13;

    // Never fails; problems are logged. A writable storage reconciles its rows with the profile
    // files on disk before it is shared.
    ProfileStorage(const std::string& container_path, bool read_only);
    ProfileStorage(const std::string& container_path, const std::string& db_name, bool read_only);

    // A connection on the file; a writable storage synchronises the schema of each file once
    // per process (a failed synchronisation is tried again on the next use).
    SQLite::Database storage();

    std::vector<std::string> get_profiles();
    int get_ordered_index(const ProfileRecord& record);
    expected<ProfileRecord> get_profile(const std::string& id, int min_db_version);
    expected<ProfileRecord> get_profile(uint64_t hash, int min_db_version);
    expected<ProfileRecord> get_profile_at(int position, int min_db_version);

    // Stores a new or changed record as a new row and renumbers the list. Runs inside the
    // caller's lock and transaction; a failure undoes its own statements.
    Error update(SQLite::Database& db, const ProfileRecord& record, bool force);

    // Internal, called with the lock held.
    std::vector<ProfileRow> list_profiles(SQLite::Database& db);
    expected<ProfileRecord> get_profile_unlocked(SQLite::Database& db, uint64_t hash, int min_db_version);

    bool is_read_only() const { return read_only; }
    const std::string& get_db_name() const { return db_name; }
    const std::string& get_db_path() const { return db_path; }

    static sqlite::Schema schema();

private:
    void sync();
    void renumber(SQLite::Database& db);
    expected<ProfileRecord> get_profile_locked(uint64_t hash, int min_db_version);

    bool read_only;
    std::string container_path;
    std::string db_name;
    std::string db_path;
    std::shared_mutex lock;
};

} // namespace celluvia::platform::film

namespace celluvia::platform::print {

class ProfileStorage : public film::ProfileStorage {
public:
    ProfileStorage(const std::string& container_path, bool read_only)
        : film::ProfileStorage(container_path, "print_profiles_1_2.db", read_only)
    {
    }
};

} // namespace celluvia::platform::print
