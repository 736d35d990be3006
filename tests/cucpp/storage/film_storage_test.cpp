/*
 * Tests of the film ProfileStorage over film_profiles_1_2.db, plus one test of the print storage.
 * The FilmDb fixture syncs the schema into a fresh folder, and insert writes profile rows whose
 * encoded ProfileRecord points at a .mlut file written beside the database. The tests cover
 * listing and lookup by id, hash and ordered_index; which revision a lookup picks; a test-mode
 * variable read on every call; the file mode of a new database; the logging of unreadable files;
 * update's rules and its undoing on failure; and the synchronisation a writable storage runs when
 * built, which marks rows whose file is gone and renumbers the list.
 */
#include "celluvia/film/profile_storage.hpp"
#include "celluvia/hash.hpp"
#include "profile_fixture.hpp"

#include "storage_test_util.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <sys/stat.h>

using namespace celluvia;
using platform::film::ProfileStorage;
namespace fs = std::filesystem;

namespace {

// Defaults give revision 1, in use (is_actual), published, video on, db_version 13, ordered_index
// 0 and expand_mode 1. For example, {"c", 2, false, true, true, 13, 7} is revision 2, out of use,
// at index 7.
struct Row {
    Row(std::string id_, int revision_ = 1, bool actual_ = true, bool published_ = true, bool video_ = true, int db_version_ = 13,
        int ordered_index_ = 0, std::string local_path_ = {}, int expand_mode_ = 1)
        : id(std::move(id_)), revision(revision_), actual(actual_), published(published_), video(video_), db_version(db_version_),
          ordered_index(ordered_index_), local_path(std::move(local_path_)), expand_mode(expand_mode_)
    {
    }
    std::string id;
    int revision;
    bool actual;
    bool published;
    bool video;
    int db_version;
    int ordered_index;
    std::string local_path; // empty: a readable file is made for the row
    int expand_mode;
};

// The record is published by default, so the update tests change is_published only when they mean
// to.
film::ProfileRecord record_of(const std::string& id, int revision)
{
    film::ProfileRecord r;
    r.id = id;
    r.caption = id + " caption";
    r.revision = revision;
    r.is_published = true;
    return r;
}

class FilmDb : public testing::Test {
protected:
    void SetUp() override
    {
        dir = storage_test::fresh_dir();
        auto db = open();
        sqlite::sync_schema(db, ProfileStorage::schema());
    }

    SQLite::Database open() { return sqlite::open_database((dir / "film_profiles_1_2.db").string()); }

    // The row's columns repeat values from the encoded record, and the hash column is fnv1a_64 of
    // the id. With no local_path given, an attribute-free "<id>.mlut" is written in the folder, so
    // the row's file exists when a writable storage synchronises.
    void insert(const Row& row)
    {
        auto db = open();
        auto record = record_of(row.id, row.revision);
        record.is_published = row.published;
        record.is_video_enabled = row.video;
        record.local_path = row.local_path.empty() ? write_mlut(row.id + ".mlut", {}) : row.local_path;
        record.expand_mode = row.expand_mode;
        const auto data = encode_record(record);
        SQLite::Statement q(db, "INSERT INTO profiles (ordered_index, updated_at, id, caption, hash, revision, is_actual, data, "
                                "db_version, is_published, is_video_enabled) VALUES (?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        q.bind(1, row.ordered_index);
        q.bind(2, row.id);
        q.bind(3, record.caption);
        q.bind(4, sqlite::to_sql(fnv1a_64(row.id)));
        q.bind(5, row.revision);
        q.bind(6, row.actual ? 1 : 0);
        q.bind(7, data.data(), static_cast<int>(data.size()));
        q.bind(8, row.db_version);
        q.bind(9, row.published ? 1 : 0);
        q.bind(10, row.video ? 1 : 0);
        q.exec();
    }

    // id:revision:ordered_index:is_actual of every row, by id and revision.
    std::vector<std::string> table()
    {
        auto db = open();
        std::vector<std::string> out;
        // Ordering by id and then revision makes the list the same on every run, whatever order
        // rows were stored in.
        SQLite::Statement q(db, "SELECT id || ':' || revision || ':' || ordered_index || ':' || is_actual FROM profiles ORDER BY id, revision");
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }

    // The attributes go into the packet's file; SyncMarksRowsAndRenumbers expects
    // nsexpandBlendingMode and nsexpandImpact to come back as expand_mode 4 and expand_impact 0.5.
    std::string write_mlut(const std::string& name, const fixture::Attributes& attributes)
    {
        const auto path = (dir / name).string();
        std::ofstream(path) << fixture::mlut_packet(attributes, {}, {});
        return path;
    }

    storage_test::fs::path dir;
};

using Ids = std::vector<std::string>;

} // namespace

// The list leaves out c (out of use), d (unpublished) and e (video off). It names b once for each
// of its two revisions in use, and keeps f at db_version 11 because no minimum applies.
TEST_F(FilmDb, ListAndLookups)
{
    insert({"b", 3, true, true, true, 13, 1});
    insert({"b", 5, true, true, true, 13, 1});
    insert({"a", 1, true, true, true, 13, 0});
    insert({"c", 2, false, true, true, 13, 7});
    insert({"d", 1, true, false, true, 13, 2});
    insert({"e", 1, true, true, false, 13, 3});
    insert({"f", 1, true, true, true, 11, 4});
    ProfileStorage storage(dir.string(), true);

    EXPECT_EQ(storage.get_profiles(), (Ids{"a", "b", "b", "f"}));

    struct Case { std::string id; int min; int revision; };
    // A lookup takes the newest revision in use and, unlike the list, also finds unpublished and
    // video-disabled rows. A minimum of 12 excludes f at db_version 11. Every miss gives 502 with
    // the same message.
    const Case cases[] = {
        {"b", -1, 5}, // the newest revision in use
        {"c", -1, -1}, // not in use
        {"d", -1, 1}, // unpublished rows are found
        {"e", -1, 1}, // video-disabled rows are found
        {"f", -1, 1},
        {"f", 12, -1},
        {"zz", -1, -1},
    };
    for (const auto& c : cases) {
        auto record = storage.get_profile(c.id, c.min);
        if (c.revision < 0) {
            ASSERT_FALSE(record) << c.id;
            EXPECT_EQ(record.error().code(), 502);
            EXPECT_EQ(record.error().message(), "Film profile has not been found...");
        } else {
            ASSERT_TRUE(record) << c.id;
            EXPECT_EQ(record->revision, c.revision) << c.id;
        }
    }
    EXPECT_EQ(storage.get_profile(fnv1a_64("a"), -1)->id, "a");

    // A row out of use has no index: c gives -1. get_profile_at(7) fails with 502 even though c's
    // stored index is 7.
    EXPECT_EQ(storage.get_ordered_index(record_of("a", 1)), 0);
    EXPECT_EQ(storage.get_ordered_index(record_of("c", 1)), -1);
    EXPECT_EQ(storage.get_profile_at(2, -1)->id, "d");
    EXPECT_EQ(storage.get_profile_at(7, -1).error().code(), 502);
}

// Revision 5 is the newest but is out of use, so the lookup falls back to revision 3.
TEST_F(FilmDb, NewestRevisionFallsBackWhenNotInUse)
{
    insert({"b", 3});
    insert({"b", 5, false});
    ProfileStorage storage(dir.string(), true);
    EXPECT_EQ(storage.get_profile("b", -1)->revision, 3);
}

// Unlike the camera storage, the variable is read on each call. The first list, made with the
// variable unset, shows only a; after it is set to the empty string, the same storage also lists
// the unpublished d.
int film_test_mode(const std::string& dir)
{
    ProfileStorage storage(dir, true);
    const bool hidden = storage.get_profiles() == Ids{"a"};
    // Read on every call: setting it now counts.
    setenv("CELLUVIA_TEST_MODE_PROFILES", "", 1);
    const bool shown = storage.get_profiles() == Ids{"a", "d"};
    return hidden && shown ? 0 : 1;
}

TEST_F(FilmDb, TestModeIsReadOnEveryCall)
{
    insert({"a"});
    insert({"d", 1, true, false});
    // The child clears the variable first, so the first list runs without test mode; the parent's
    // environment is left as it was.
    EXPECT_EXIT({ unsetenv("CELLUVIA_TEST_MODE_PROFILES"); std::exit(film_test_mode(dir.string())); }, testing::ExitedWithCode(0), "");
}

// A container that holds no film database yet, or the empty file an earlier read left there, lists
// nothing and finds nothing, with no line in the log on each render, and reading makes no file.
TEST(FilmStorage, ReadOnlyWithoutADatabaseListsNothingAndSaysNothing)
{
    storage_test::read_without_a_database("film_profiles_1_2.db", [](const fs::path& dir) {
        ProfileStorage storage(dir.string(), true);
        EXPECT_TRUE(storage.get_profiles().empty());
        auto record = storage.get_profile("x", -1);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().code(), 502);
        EXPECT_EQ(record.error().message(), "Film profile has not been found...");
        EXPECT_FALSE(storage.get_profile_at(0, -1));
        EXPECT_EQ(storage.get_ordered_index(record_of("x", 1)), -1);
    });
}

// The catalogue a writer makes is the user's alone, whatever the umask lets through; one that is
// there keeps its mode.
TEST(FilmStorage, AWritableStorageMakesItsDatabaseForTheUserAlone)
{
    // With a umask of 022 a new file would normally get 0644. The database made in "made" must
    // instead be 0600 (owner read and write only), and the 0644 file already in "kept" must keep
    // its mode. The umask is restored before any check.
    const auto dir = storage_test::fresh_dir();
    const auto made = dir / "made", kept = dir / "kept";
    fs::create_directories(made);
    fs::create_directories(kept);
    std::ofstream{kept / "film_profiles_1_2.db"};
    fs::permissions(kept / "film_profiles_1_2.db", static_cast<fs::perms>(0644));
    const mode_t umask_before = ::umask(022);
    // The storages are temporaries destroyed at once; building a writable storage is enough to
    // create its database file.
    ProfileStorage{made.string(), false};
    ProfileStorage{kept.string(), false};
    ::umask(umask_before);
    ASSERT_TRUE(fs::exists(made / "film_profiles_1_2.db"));
    EXPECT_EQ(fs::status(made / "film_profiles_1_2.db").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(kept / "film_profiles_1_2.db").permissions(), static_cast<fs::perms>(0644));
}

// A database that cannot be listed logs the database's or the file system's own error with the
// file, never "unknown".
TEST(FilmStorage, UnreadableDatabasesLogTheirCause)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> make;
        const char* error;
    };
    // 4096 'x' bytes make SQLite report "file is not a database"; removing the folder makes the
    // open fail with "unable to open database file". The expected log line gives the message, then
    // a space, then the file's path.
    const Case cases[] = {
        {"corrupt", [](const fs::path& d) { std::ofstream(d / "film_profiles_1_2.db") << std::string(4096, 'x'); },
         "file is not a database"},
        {"container missing", [](const fs::path& d) { fs::remove_all(d); }, "unable to open database file"},
    };
    for (const auto& c : cases) {
        const auto dir = storage_test::fresh_dir() / c.what;
        fs::create_directories(dir);
        c.make(dir);
        ProfileStorage storage(dir.string(), true);
        // The mark is taken after construction, so the error must be logged by the get_profiles
        // call.
        storage_test::LogMark mark;
        EXPECT_TRUE(storage.get_profiles().empty()) << c.what;
        const std::string added = mark.added();
        EXPECT_NE(added.find(std::string(" **** ProfileStorage[film_profiles_1_2.db] Error: ") + c.error + " "
                             + (dir / "film_profiles_1_2.db").string()),
                  std::string::npos)
            << c.what << ": " << added;
        EXPECT_EQ(added.find("Error: unknown"), std::string::npos) << c.what << ": " << added;
    }
}

// Each EXPECT_FALSE expects the Error that update returns to test false on these successful calls.
// p at revision 4 is older than the stored 5, so unforced it only logs "profile p is actual".
// Forced, it adds p:4 at index 0 and shifts p:5 to 1 and q to 2. q was written at db_version 12,
// so it is rewritten even at the same revision, and a lookup with minimum 13 then finds it. A
// revision of 70000 is kept as 70000 - 65536 = 4464, which never equals 70000, so the second call
// updates again. A read-only storage refuses with 504.
TEST_F(FilmDb, UpdateRules)
{
    insert({"p", 5, true, true, true, 13, 0});
    insert({"q", 1, true, true, true, 12, 1});
    ProfileStorage storage(dir.string(), false);
    // update takes this handle from the same storage, and the test keeps one handle for every
    // update call.
    auto db = storage.storage();

    // Up to date: nothing changes.
    storage_test::LogMark mark;
    EXPECT_FALSE(storage.update(db, record_of("p", 4), false));
    EXPECT_NE(mark.added().find(" **** ProfileStorage[film_profiles_1_2.db] profile p is actual"), std::string::npos);
    EXPECT_EQ(table(), (Ids{"p:5:0:1", "q:1:1:1"}));

    // Forced: revision 4 and lower go, revision 5 stays, the list is renumbered.
    EXPECT_FALSE(storage.update(db, record_of("p", 4), true));
    EXPECT_EQ(table(), (Ids{"p:4:0:1", "p:5:1:1", "q:1:2:1"}));

    // An older writer's row is always rewritten, at the same revision too.
    EXPECT_FALSE(storage.update(db, record_of("q", 1), false));
    EXPECT_EQ(table(), (Ids{"p:4:0:1", "p:5:1:1", "q:1:2:1"}));
    EXPECT_EQ(storage.get_profile("q", 13)->revision, 1);

    // A change of publication rewrites the same revision without breaking the unique index.
    auto hidden = record_of("q", 1);
    hidden.is_published = false;
    EXPECT_FALSE(storage.update(db, hidden, false));
    EXPECT_EQ(table(), (Ids{"p:4:0:1", "p:5:1:1", "q:1:0:1"}));

    // A revision beyond 16 bits is stored by its low bits and rewritten every time.
    EXPECT_FALSE(storage.update(db, record_of("r", 70000), false));
    EXPECT_EQ(table().back(), "r:4464:2:1");
    mark = storage_test::LogMark();
    EXPECT_FALSE(storage.update(db, record_of("r", 70000), false));
    EXPECT_NE(mark.added().find("profile r is updated"), std::string::npos);

    ProfileStorage read_only(dir.string(), true);
    auto ro_db = read_only.storage();
    Error e = read_only.update(ro_db, record_of("p", 9), true);
    EXPECT_EQ(e.code(), 504);
    EXPECT_EQ(e.message(), "Profile db is read only");
}

// A failing update leaves the rows it had deleted in place.
TEST_F(FilmDb, FailedUpdateUndoesItsStatements)
{
    // The trigger aborts every insert, so the forced update at revision 3 fails after it has
    // removed the older revisions 1 and 2. The error carries code 400 and the trigger's text. The
    // outer transaction is committed, and both rows must still be there, so update rolled back its
    // own deletes.
    insert({"p", 1});
    insert({"p", 2});
    ProfileStorage storage(dir.string(), false);
    auto db = storage.storage();
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON profiles BEGIN SELECT RAISE(ABORT, 'refused'); END");
    SQLite::Transaction transaction(db);
    Error e = storage.update(db, record_of("p", 3), true);
    EXPECT_EQ(e.code(), 400);
    EXPECT_EQ(e.message(), "refused");
    transaction.commit();
    EXPECT_EQ(table(), (Ids{"p:1:0:1", "p:2:1:1"}));
}

// Building a writable storage runs the sync. a's file exists, so a stays in use and is renumbered
// to 0. b's file was never written, so b is marked out of use and keeps index 6. c stays out of
// use at 9. a was stored with expand_mode -1 and is expected to take 4 and 0.5 from its file's
// attributes. The sync logs a line naming the database path.
TEST_F(FilmDb, SyncMarksRowsAndRenumbers)
{
    const auto present = write_mlut("a.mlut", {{"nsexpandBlendingMode", "4"}, {"nsexpandImpact", "0.5"}});
    const auto kept = write_mlut("c.mlut", {});
    insert({"a", 1, true, true, true, 13, 5, present, -1});
    insert({"b", 1, true, true, true, 13, 6, (dir / "deleted.mlut").string()});
    insert({"c", 1, false, true, true, 13, 9, kept});
    storage_test::LogMark mark;
    ProfileStorage storage(dir.string(), false);

    // A row out of use stays out of use: its lookup finds no row in use.
    EXPECT_EQ(table(), (Ids{"a:1:0:1", "b:1:6:0", "c:1:9:0"}));
    auto a = storage.get_profile("a", -1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->expand_mode, 4);
    EXPECT_FLOAT_EQ(a->expand_impact, 0.5f);
    EXPECT_EQ(storage.get_profiles(), (Ids{"a"}));
    EXPECT_NE(mark.added().find(" **** ProfileStorage sync schema: " + storage.get_db_path()), std::string::npos);

    // One synchronisation per file and process.
    mark = storage_test::LogMark();
    ProfileStorage again(dir.string(), false);
    EXPECT_EQ(mark.added().find("sync schema: " + again.get_db_path()), std::string::npos);
}

// The print storage uses print_profiles_1_2.db. Built writable on an empty folder, it lists
// nothing yet creates the profiles, time_keys and instance tables.
TEST(FilmStorage, SyncOfAnEmptyTableWritesNothing)
{
    const auto dir = storage_test::fresh_dir();
    platform::print::ProfileStorage storage(dir.string(), false);
    EXPECT_EQ(storage.get_db_name(), "print_profiles_1_2.db");
    EXPECT_TRUE(storage.get_profiles().empty());
    auto db = storage.storage();
    EXPECT_TRUE(db.tableExists("profiles") && db.tableExists("time_keys") && db.tableExists("instance"));
}
