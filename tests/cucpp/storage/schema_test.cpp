/*
 * Tests sync_schema and the profile storages that use it. It compares a declared Schema of tables
 * and indexes with a database and reports, per table, whether it was in sync, had columns added,
 * was rebuilt or was newly created. The tests check that rows, column order and indexes survive
 * each kind of change, and that declarations render as quoted CREATE statements. The storage test
 * checks that a writable film or camera storage creates its tables in each folder and tries again
 * after a failed synchronisation.
 */
#include "celluvia/camera/profile_storage.hpp"
#include "celluvia/film/profile_storage.hpp"
#include "celluvia/film/sqlite_schema.hpp"

#include "storage_test_util.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace celluvia;
using sqlite::Column;

namespace {

// Each schema here has one table, items, and a non-unique index on name, so the index must outlast
// every rebuild.
sqlite::Schema schema_with(std::vector<Column> columns)
{
    sqlite::Schema s;
    s.tables.push_back({"items", std::move(columns)});
    s.indexes.push_back({"idx_items_name", "items", {"name"}, false});
    return s;
}

std::vector<std::string> column_names(SQLite::Database& db)
{
    std::vector<std::string> names;
    SQLite::Statement q(db, "SELECT name FROM pragma_table_info('items')");
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    return names;
}

} // namespace

TEST(SchemaSync, KeepsEveryRowThroughEachKindOfChange)
{
    const auto dir = storage_test::fresh_dir();
    auto db = sqlite::open_database((dir / "s.db").string());
    // The two true flags make index an autoincrement primary key, so the inserts below give only
    // the name.
    const Column key{"index", "INTEGER", true, true};
    auto result = sqlite::sync_schema(db, schema_with({key, Column{"name", "TEXT"}}));
    EXPECT_EQ(result["items"], sqlite::SyncResult::new_table_created);
    for (int i = 0; i < 5; ++i) {
        SQLite::Statement q(db, "INSERT INTO items (name) VALUES (?)");
        q.bind(1, "row" + std::to_string(i));
        q.exec();
    }
    auto rows = [&] {
        std::vector<std::string> out;
        // Joining index and name checks that rebuilds keep each row's key as well as its data.
        SQLite::Statement q(db, "SELECT \"index\" || ':' || name FROM items ORDER BY \"index\"");
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    };
    const auto before = rows();

    struct Step { const char* what; std::vector<Column> columns; sqlite::SyncResult expected; };
    // Adding columns alters the table in place, while changing a type or dropping a column
    // rebuilds it; every step keeps all rows and leaves the columns in declared order.
    const Step steps[] = {
        {"same", {key, Column{"name", "TEXT"}}, sqlite::SyncResult::already_in_sync},
        {"add with default", {key, Column{"name", "TEXT"}, Column{"flag", "INTEGER", false, false, "1"}}, sqlite::SyncResult::new_columns_added},
        {"add without default", {key, Column{"name", "TEXT"}, Column{"flag", "INTEGER", false, false, "1"}, Column{"note", "TEXT"}},
         sqlite::SyncResult::new_columns_added},
        {"change type", {key, Column{"name", "TEXT"}, Column{"flag", "TEXT"}, Column{"note", "TEXT"}}, sqlite::SyncResult::table_rebuilt},
        {"drop column", {key, Column{"name", "TEXT"}, Column{"note", "TEXT"}}, sqlite::SyncResult::table_rebuilt},
    };
    for (const auto& step : steps) {
        auto r = sqlite::sync_schema(db, schema_with(step.columns));
        EXPECT_EQ(r["items"], step.expected) << step.what;
        EXPECT_EQ(rows(), before) << step.what;
        std::vector<std::string> names;
        for (const auto& c : step.columns) names.push_back(c.name);
        EXPECT_EQ(column_names(db), names) << step.what;
    }
    // note was added without a default, yet every column is declared NOT NULL, so all five
    // existing rows hold an empty string.
    SQLite::Statement flag(db, "SELECT count(*) FROM items WHERE note = ''");
    ASSERT_TRUE(flag.executeStep());
    EXPECT_EQ(flag.getColumn(0).getInt(), 5);
    EXPECT_TRUE(db.tableExists("items"));
    // The index from schema_with exists exactly once after both rebuilds.
    SQLite::Statement index(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_items_name'");
    ASSERT_TRUE(index.executeStep());
    EXPECT_EQ(index.getColumn(0).getInt(), 1);
}

TEST(SchemaSync, DeclarationsAsSql)
{
    sqlite::Table t{"t", {Column{"index", "INTEGER", true, true}, Column{"a", "TEXT", false, false, "0"}}};
    // Every column is written NOT NULL, and a default value is wrapped in parentheses.
    EXPECT_EQ(t.create_sql(), "CREATE TABLE \"t\" (\"index\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \"a\" TEXT DEFAULT (0) NOT NULL)");
    sqlite::Index i{"idx", "t", {"a", "index"}, true};
    EXPECT_EQ(i.create_sql(), "CREATE UNIQUE INDEX IF NOT EXISTS \"idx\" ON \"t\" (\"a\", \"index\")");
    // An embedded double quote is doubled inside the quoted name.
    EXPECT_EQ(sqlite::quote("a\"b"), "\"a\"\"b\"");
}

namespace {

bool has_table(const storage_test::fs::path& file, const char* table)
{
    // A separate connection, so the check sees only what the storage wrote to the file.
    auto db = sqlite::open_database(file.string());
    SQLite::Statement q(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind(1, table);
    q.executeStep();
    return q.getColumn(0).getInt() == 1;
}

} // namespace

// Each database file of a writable storage is synchronised once in the process, whatever
// container it lies in; a synchronisation that failed is tried again on the next use.
TEST(ProfileStorageSync, EachFileOnceAndAFailureIsRetried)
{
    struct Case {
        const char* file;
        const char* table; // the first table the schema makes
        std::function<void(const std::string&)> open_writable;
        std::function<void(const std::string&)> use;
    };
    // Storages live on as shared_ptr<void>; each use lambda casts kept.back() to its own type, so
    // it must run right after the matching open_writable.
    std::vector<std::shared_ptr<void>> kept;
    const Case cases[] = {
        {platform::camera::ProfileStorage::file_name, "vendors",
         [&](const std::string& dir) { kept.push_back(std::make_shared<platform::camera::ProfileStorage>(dir, false)); },
         [&](const std::string&) { (void)static_cast<platform::camera::ProfileStorage*>(kept.back().get())->get_vendors(); }},
        {"film_profiles_1_2.db", "profiles",
         [&](const std::string& dir) { kept.push_back(std::make_shared<platform::film::ProfileStorage>(dir, false)); },
         [&](const std::string&) { (void)static_cast<platform::film::ProfileStorage*>(kept.back().get())->get_profiles(); }},
    };
    const auto root = storage_test::fresh_dir();
    for (const auto& c : cases) {
        // Two containers in one process: both get their tables.
        for (const char* container : {"first", "second"}) {
            // The same file name lies in two folders, and each must get its tables.
            const auto dir = root / c.file / container;
            storage_test::fs::create_directories(dir);
            c.open_writable(dir.string());
            EXPECT_TRUE(has_table(dir / c.file, c.table)) << c.file << " " << container;
        }
        // A view in the way makes the first synchronisation fail; once it is gone, the next
        // use of the same storage synchronises.
        const auto dir = root / c.file / "blocked";
        storage_test::fs::create_directories(dir);
        // A view already holding the table's name makes creating that table fail.
        sqlite::open_database((dir / c.file).string()).exec(std::string("CREATE VIEW ") + c.table + " AS SELECT 1 AS x");
        storage_test::LogMark mark;
        c.open_writable(dir.string());
        // LogMark limits the search to log text written since the storage was opened.
        EXPECT_NE(mark.added().find("sync schema error"), std::string::npos) << c.file;
        EXPECT_FALSE(has_table(dir / c.file, c.table)) << c.file;
        sqlite::open_database((dir / c.file).string()).exec(std::string("DROP VIEW ") + c.table);
        // The same storage object, still last in kept, is used once the view is gone.
        c.use(dir.string());
        EXPECT_TRUE(has_table(dir / c.file, c.table)) << c.file;
    }
}
