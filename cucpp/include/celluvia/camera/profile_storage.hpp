#pragma once
// The camera profile database `camera_profile_1_2.db` of the user container.

#include "celluvia/camera/records.hpp"
#include "celluvia/error.hpp"
#include "celluvia/film/sqlite_schema.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace celluvia::platform::camera {

using celluvia::camera::Model;
using celluvia::camera::ProfileRecord;
using celluvia::camera::Vendor;

class ProfileStorage {
public:
    static constexpr const char* file_name = "camera_profile_1_2.db";
    // Profile rows stored by this version or older get their missing hash filled in.
    static constexpr int db_version = 13;

    // Never fails; problems are logged. A read-only storage never changes the schema or rows.
    ProfileStorage(const std::string& container_path, bool read_only);

    // A connection on the file; a writable storage synchronises the schema of each file once per
    // process (a failed synchronisation is tried again on the next use).
    SQLite::Database storage();

    std::vector<Vendor> get_vendors();
    std::vector<Model> get_models(const std::string& vendor_id);
    std::vector<std::string> get_profiles();
    std::vector<ProfileRecord> find_profiles(const std::string& vendor_id, const std::string& model_id, int min_db_version);
    expected<ProfileRecord> get_profile(uint64_t hash, int min_db_version);
    expected<ProfileRecord> get_profile(const std::string& id, int min_db_version);

    bool is_read_only() const { return read_only; }
    const std::string& get_db_path() const { return db_path; }

    // The table and index declarations of the file.
    static sqlite::Schema schema();

private:
    void fill_missing_hashes(SQLite::Database& db);

    bool read_only;
    std::string container_path;
    std::string db_path;
    std::mutex mutex;
    bool test_mode;
};

} // namespace celluvia::platform::camera
