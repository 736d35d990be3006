/*
 * Tests of the camera ProfileStorage against a SQLite database that the CameraDb fixture fills in
 * SetUp with vendors, models and profiles, each row carrying an encoded record in its data column.
 * A storage built with true is read-only and one built with false is writable; the tests check
 * list filtering and order, lookups by id and by hash, the environment switch read at
 * construction, hash filling by a writer, rows whose data does not decode, and the log line for a
 * missing container. Every fixture test starts from the folder SetUp made, so rows a test adds
 * must be removed before its next case.
 */
#include "celluvia/camera/profile_storage.hpp"
#include "celluvia/hash.hpp"

#include "storage_test_util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace celluvia;
using platform::camera::ProfileStorage;
using nlohmann::json;

namespace {

// Defaults describe a published, video-enabled, hashed profile at db_version 13 of vendor v1 and
// model m1. Cases override fields by position, so {"p-old", "E old", "v1", "m1", "f5", true, true,
// 2} changes only db_version, to 2.
struct ProfileSpec {
    std::string id;
    std::string caption;
    std::string vendor_id = "v1";
    std::string model_id = "m1";
    std::string format_id;
    bool published = true;
    bool video = true;
    int db_version = 13;
    bool hashed = true;
};

// Profile rows receive their data as MessagePack bytes rather than through encode_record, so a
// test can also store JSON that no record accepts.
std::vector<char> msgpack(const json& j)
{
    std::vector<char> out;
    json::to_msgpack(j, out);
    return out;
}

// A camera database written as the downloader writes it.
class CameraDb : public testing::Test {
protected:
    // The schema is synced before any insert so the tables exist. Vendors and models go in out of
    // name order, and each set has an unpublished member, so Lists can show sorting and filtering:
    // v1 "Alpha" before v2 "Beta", m1 "Eta" before m2 "Zeta", and neither v3 nor m3.
    void SetUp() override
    {
        dir = storage_test::fresh_dir();
        auto db = open();
        sqlite::sync_schema(db, ProfileStorage::schema());
        vendor(db, "v2", "Beta", true);
        vendor(db, "v1", "Alpha", true);
        vendor(db, "v3", "Hidden", false);
        model(db, "m2", "Zeta", "v1", true);
        model(db, "m1", "Eta", "v1", true);
        model(db, "m3", "Secret", "v1", false);
        model(db, "m4", "Other", "v2", true);
        // Beyond the two plain profiles, each row varies one thing: p-novideo has video off,
        // p-draft is unpublished, p-old sits at db_version 2, p-unhashed has hash 0, and p-newer
        // sits at db_version 14 with hash 0.
        const ProfileSpec profiles[] = {
            {"p-b", "B log", "v1", "m1", "f1"},
            {"p-a", "A log", "v1", "m1", "f2"},
            {"p-novideo", "C photo", "v1", "m1", "f3", true, false},
            {"p-draft", "D draft", "v1", "m1", "f4", false},
            {"p-old", "E old", "v1", "m1", "f5", true, true, 2},
            {"p-other", "F other", "v2", "m4", "f1"},
            {"p-unhashed", "G unhashed", "v1", "m1", "f6", true, true, 13, false},
            {"p-newer", "H newer", "v1", "m1", "f7", true, true, 14, false},
        };
        for (const auto& p : profiles) profile(db, p);
    }

    // Each call opens a new connection that closes when its variable goes out of scope, so fixture
    // writes are finished before a storage reads the file.
    SQLite::Database open() { return sqlite::open_database((dir / ProfileStorage::file_name).string()); }

    void vendor(SQLite::Database& db, const std::string& id, const std::string& name, bool published)
    {
        SQLite::Statement q(db, "INSERT INTO vendors (id, name, is_published, data) VALUES (?, ?, ?, ?)");
        // The encoded Vendor's caption is the name plus " caption"; Lists reads it back as "Alpha
        // caption".
        const auto data = encode_record(camera::Vendor{id, name, name + " caption", ""});
        q.bind(1, id);
        q.bind(2, name);
        q.bind(3, published ? 1 : 0);
        q.bind(4, data.data(), static_cast<int>(data.size()));
        q.exec();
    }

    void model(SQLite::Database& db, const std::string& id, const std::string& name, const std::string& vendor_id, bool published)
    {
        SQLite::Statement q(db, "INSERT INTO models (id, name, vendor_id, is_published, data) VALUES (?, ?, ?, ?, ?)");
        const auto data = encode_record(camera::Model{id, name, "", "", {}, vendor_id});
        q.bind(1, id);
        q.bind(2, name);
        q.bind(3, vendor_id);
        q.bind(4, published ? 1 : 0);
        q.bind(5, data.data(), static_cast<int>(data.size()));
        q.exec();
    }

    void profile(SQLite::Database& db, const ProfileSpec& p)
    {
        SQLite::Statement q(db, "INSERT INTO profiles (id, hash, caption, is_published, is_video_enabled, db_version, vendor_id, "
                                "model_id, format_id, revision, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?)");
        // The data holds no is_video_enabled key, so Lookups can check the value a decoded record
        // takes when the key is absent: true.
        const auto data = msgpack({{"id", p.id}, {"caption", p.caption}, {"local_path", "/p/" + p.id}});
        q.bind(1, p.id);
        // The hash column gets fnv1a_64 of the id through to_sql, or 0 for an unhashed spec;
        // Lookups treats a row with 0 as not found, and a writable storage is expected to fill it.
        q.bind(2, p.hashed ? sqlite::to_sql(fnv1a_64(p.id)) : 0);
        q.bind(3, p.caption);
        q.bind(4, p.published ? 1 : 0);
        q.bind(5, p.video ? 1 : 0);
        q.bind(6, p.db_version);
        q.bind(7, p.vendor_id);
        q.bind(8, p.model_id);
        q.bind(9, p.format_id);
        q.bind(10, data.data(), static_cast<int>(data.size()));
        q.exec();
    }

    // The hash is read through a connection of its own, so it is the value on disk. The single
    // step is unchecked, so the id must exist.
    int64_t stored_hash(const std::string& id)
    {
        auto db = open();
        SQLite::Statement q(db, "SELECT hash FROM profiles WHERE id = ?");
        q.bind(1, id);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }

    storage_test::fs::path dir;
};

// Ids are kept in list order, so a comparison checks the order as well as which records are there.
template <class T>
std::vector<std::string> ids(const std::vector<T>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

using Ids = std::vector<std::string>;

} // namespace

// get_profiles returns ids, not records, ordered by caption: "A log", "B log", "E old", "F other",
// "G unhashed", "H newer". It leaves out p-novideo and p-draft. With a minimum of 13,
// find_profiles drops p-old (version 2) and keeps p-newer (version 14). The unpublished vendor v3
// and the unknown vendor both give no models.
TEST_F(CameraDb, Lists)
{
    ProfileStorage storage(dir.string(), true);
    EXPECT_EQ(ids(storage.get_vendors()), (Ids{"v1", "v2"}));
    EXPECT_EQ(storage.get_vendors()[0].caption, "Alpha caption");

    struct Case { std::string vendor; Ids models; };
    for (const auto& c : {Case{"v1", {"m1", "m2"}}, Case{"v2", {"m4"}}, Case{"v3", {}}, Case{"none", {}}})
        EXPECT_EQ(ids(storage.get_models(c.vendor)), c.models) << c.vendor;

    EXPECT_EQ(storage.get_profiles(), (Ids{"p-a", "p-b", "p-old", "p-other", "p-unhashed", "p-newer"}));
    struct Find { std::string vendor, model; int min; Ids found; };
    for (const auto& c : {Find{"v1", "m1", -1, {"p-a", "p-b", "p-old", "p-unhashed", "p-newer"}},
                          Find{"v1", "m1", 13, {"p-a", "p-b", "p-unhashed", "p-newer"}}, Find{"v2", "m4", -1, {"p-other"}},
                          Find{"v1", "m4", -1, {}}})
        EXPECT_EQ(ids(storage.find_profiles(c.vendor, c.model, c.min)), c.found) << c.vendor << c.model << c.min;
}

// Lookup by id also finds the video-disabled row that the lists leave out. Unpublished, below the
// minimum version, hash 0 and absent all fail with the same code, 502, and the same message. The
// final call looks p-b up by its hash value instead of its id.
TEST_F(CameraDb, Lookups)
{
    ProfileStorage storage(dir.string(), true);
    struct Case { std::string id; int min; int code; };
    const Case cases[] = {
        {"p-a", -1, 0},
        {"p-novideo", -1, 0}, // not listed, but found
        {"p-draft", -1, 502}, // unpublished
        {"p-old", -1, 0},
        {"p-old", 13, 502},
        {"p-unhashed", -1, 502}, // hash not filled in
        {"missing", -1, 502},
    };
    for (const auto& c : cases) {
        auto record = storage.get_profile(c.id, c.min);
        if (c.code == 0) {
            ASSERT_TRUE(record) << c.id;
            EXPECT_EQ(record->id, c.id);
            EXPECT_EQ(record->local_path, "/p/" + c.id);
            EXPECT_TRUE(record->is_video_enabled); // absent from the JSON
        } else {
            ASSERT_FALSE(record) << c.id;
            EXPECT_EQ(record.error().code(), c.code) << c.id;
            EXPECT_EQ(record.error().message(), "Camera profile has not been found...");
        }
    }
    EXPECT_TRUE(storage.get_profile(fnv1a_64("p-b"), -1));
}

// Environment read when the storage is made: each case runs in a child.
int test_mode_case(const char* value)
{
    // The variable must be set or cleared before the storage is built. With the empty string it
    // counts as set, so the unpublished v3, m3 and p-draft appear, and models come in name order:
    // Eta, Secret, Zeta. The later setenv to "1" does not turn the mode on for a storage built
    // while the variable was unset.
    if (value) setenv("CELLUVIA_TEST_MODE_PROFILES", value, 1);
    else unsetenv("CELLUVIA_TEST_MODE_PROFILES");
    ProfileStorage storage(storage_test::fs::path(testing::TempDir()).append("storage_CameraDb_TestMode").string(), true);
    // Set after construction: no effect on this storage.
    setenv("CELLUVIA_TEST_MODE_PROFILES", "1", 1);
    const bool listed = ids(storage.get_vendors()) == Ids{"v1", "v2", "v3"} &&
                        ids(storage.get_models("v1")) == Ids{"m1", "m3", "m2"} && bool(storage.get_profile("p-draft", -1));
    return listed ? 0 : 1;
}

// Each case runs in a child process, so its setenv and unsetenv never reach the test process. An
// empty value must exit 0 (test mode on) and an unset variable must exit 1.
TEST_F(CameraDb, TestMode)
{
    EXPECT_EXIT(std::exit(test_mode_case("")), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(test_mode_case(nullptr)), testing::ExitedWithCode(1), "");
}

TEST_F(CameraDb, WritableStorageFillsMissingHashes)
{
    // A writable storage is expected to fill the missing hash of p-unhashed while it is built,
    // leave p-newer (db_version 14) at 0, and then find p-unhashed by id.
    ProfileStorage storage(dir.string(), false);
    EXPECT_EQ(stored_hash("p-unhashed"), sqlite::to_sql(fnv1a_64("p-unhashed")));
    EXPECT_EQ(stored_hash("p-newer"), 0);
    EXPECT_TRUE(storage.get_profile("p-unhashed", -1));
}

TEST_F(CameraDb, ReadOnlyStorageNeverWrites)
{
    // Built read-only, the storage leaves the zero hash on disk untouched.
    ProfileStorage storage(dir.string(), true);
    EXPECT_EQ(stored_hash("p-unhashed"), 0);
}

// A container that holds no camera database yet, or the empty file an earlier read left there, lists
// nothing and finds nothing, with no line in the log on each render, and reading makes no file.
TEST(CameraStorage, ReadOnlyWithoutADatabaseListsNothingAndSaysNothing)
{
    storage_test::read_without_a_database(ProfileStorage::file_name, [](const storage_test::fs::path& dir) {
        ProfileStorage storage(dir.string(), true);
        EXPECT_TRUE(storage.get_vendors().empty());
        EXPECT_TRUE(storage.get_models("v1").empty());
        EXPECT_TRUE(storage.get_profiles().empty());
        EXPECT_TRUE(storage.find_profiles("v1", "m1", -1).empty());
        auto record = storage.get_profile("x", -1);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().code(), 502);
        EXPECT_EQ(record.error().message(), "Camera profile has not been found...");
    });
}

// One row whose data is no record is logged and skipped; every list keeps the other rows.
TEST_F(CameraDb, OneBadRowLeavesTheOthersListed)
{
    // The case labelled "nested 100,000 deep" is 100,000 copies of one byte followed by a final
    // byte.
    std::vector<char> deep(100000, static_cast<char>(0x91));
    deep.push_back(static_cast<char>(0xc0));
    struct Case { const char* what; std::vector<char> data; bool bad_for_vendors_and_models; };
    // In the third case the data is valid MessagePack with id p-bad, but its revision and
    // updated_at are out of range. Vendors and models still decode it and take their listed id,
    // p-bad, from it; it sorts first through the names 'Aardvark' and 'Aa'. Only the profile row
    // is rejected, hence false.
    const Case cases[] = {
        {"not MessagePack", {static_cast<char>(0xc1)}, true},
        {"nested 100,000 deep", deep, true},
        {"revision out of range", msgpack({{"id", "p-bad"}, {"revision", 1e300}, {"updated_at", 1.9e26}}), false},
    };
    // The bad rows are written in an inner block so that connection closes before the storage
    // opens the file. They are deleted at the end of each case so the next case starts from
    // SetUp's rows only.
    for (const auto& c : cases) {
        {
            auto db = open();
            SQLite::Statement v(db, "INSERT INTO vendors (id, name, is_published, data) VALUES ('v-bad', 'Aardvark', 1, ?)");
            v.bind(1, c.data.data(), static_cast<int>(c.data.size()));
            v.exec();
            SQLite::Statement m(db, "INSERT INTO models (id, name, vendor_id, is_published, data) VALUES ('m-bad', 'Aa', 'v1', 1, ?)");
            m.bind(1, c.data.data(), static_cast<int>(c.data.size()));
            m.exec();
            // Its caption '0 bad' would sort first if the row were listed, so an unchanged profile
            // list shows the row was skipped, not just placed elsewhere.
            SQLite::Statement p(db, "INSERT INTO profiles (id, hash, caption, is_published, is_video_enabled, db_version, vendor_id, "
                                    "model_id, format_id, revision, data) VALUES ('p-bad', ?, '0 bad', 1, 1, 13, 'v1', 'm1', 'f-bad', 1, ?)");
            p.bind(1, sqlite::to_sql(fnv1a_64("p-bad")));
            p.bind(2, c.data.data(), static_cast<int>(c.data.size()));
            p.exec();
        }
        ProfileStorage storage(dir.string(), true);
        // The mark is taken after construction, so the expected "row p-bad of profiles skipped"
        // line must come from the listing calls.
        storage_test::LogMark mark;
        // The ids listed come from the rows' data.
        const Ids vendors = c.bad_for_vendors_and_models ? Ids{"v1", "v2"} : Ids{"p-bad", "v1", "v2"};
        const Ids models = c.bad_for_vendors_and_models ? Ids{"m1", "m2"} : Ids{"p-bad", "m1", "m2"};
        EXPECT_EQ(ids(storage.get_vendors()), vendors) << c.what;
        EXPECT_EQ(ids(storage.get_models("v1")), models) << c.what;
        EXPECT_EQ(storage.get_profiles(), (Ids{"p-a", "p-b", "p-old", "p-other", "p-unhashed", "p-newer"})) << c.what;
        EXPECT_EQ(ids(storage.find_profiles("v1", "m1", -1)), (Ids{"p-a", "p-b", "p-old", "p-unhashed", "p-newer"})) << c.what;
        EXPECT_NE(mark.added().find("row p-bad of profiles skipped"), std::string::npos) << c.what << mark.added();
        // A row that exists but does not decode fails with 400, which tells it apart from the 502
        // of a profile that is absent.
        auto bad = storage.get_profile("p-bad", -1);
        ASSERT_FALSE(bad) << c.what;
        EXPECT_EQ(bad.error().code(), 400) << c.what;
        auto db = open();
        db.exec("DELETE FROM vendors WHERE id = 'v-bad'; DELETE FROM models WHERE id = 'm-bad'; DELETE FROM profiles WHERE id = 'p-bad'");
    }
}

TEST(CameraStorage, MissingContainerIsLogged)
{
    // The "absent" folder is never created; constructing the storage alone is expected to log the
    // error with that path.
    const auto dir = storage_test::fresh_dir() / "absent";
    storage_test::LogMark mark;
    ProfileStorage storage(dir.string(), true);
    EXPECT_NE(mark.added().find(" **** camera::ProfileStorage Error: storage container dir is not created " + dir.string()),
              std::string::npos);
}
