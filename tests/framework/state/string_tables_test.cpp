/*
 * Tests the 64-bit FNV-1a hash and the shared string tables behind CLutFile. A file keeps only
 * hashes of its id, path and cache folder. The setters and free register functions store each text
 * in the table for its kind, and the getters look it up again by hash. The cases cover
 * unregistered and empty strings, aliases of the same tables, texts that outlive later
 * registrations, and registration and lookup from many threads at once.
 */
#include <celluvia/hash.hpp>
#include <celluvia/state/state.hpp>
#include <celluvia/state/string_tables.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using celluvia::State;
namespace st = celluvia::string_tables;

namespace {

// An all-ones hash; the first case shows that the path table holds it as a present, empty entry.
constexpr uint64_t unset = 0xFFFFFFFFFFFFFFFFull;

// Stands for a camera or film catalogue record: only id and local_path are read.
struct CatalogueRecord {
    std::string id;
    std::string caption;
    std::string local_path;
};

} // namespace

TEST(Fnv1a, KnownValues)
{
    // The empty string hashes to the offset basis itself, 14695981039346656037, which is
    // 0xcbf29ce484222325 as used in the empty-cache-folder case.
    EXPECT_EQ(celluvia::fnv1a_64(""), 14695981039346656037ull);
    EXPECT_EQ(celluvia::fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(celluvia::fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

TEST(HashedStrings, UnregisteredHashReadsEmptyAndLeavesAnEmptyEntry)
{
    const State::CLutFile file;
    EXPECT_EQ(file.get_path(), "");
    EXPECT_EQ(file.get_id(), "");
    EXPECT_EQ(file.get_cache_dir(), "");
    // After the default file's reads, the unset hash is found with empty text, while a hash that
    // nobody registered has no entry at all.
    const auto entry = st::find(st::Table::path, unset);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(*entry, "");
    EXPECT_FALSE(st::find(st::Table::path, 0x1234567812345678ull).has_value());
}

TEST(HashedStrings, EmptyCacheFolderHashesToTheOffsetBasis)
{
    State::CLutFile file;
    file.set_cache_dir("");
    EXPECT_EQ(file.cache_dir_hash, 0xcbf29ce484222325ull);
    EXPECT_EQ(file.get_cache_dir(), "");
}

TEST(HashedStrings, RegistrationStoresHashesAndTouchesNothingElse)
{
    State::CLutFile file;
    file.is_exist = true;
    file.normalize = false;
    // The caption is filled but must not affect any hash, and is_exist and normalize must survive
    // registration.
    const CatalogueRecord record{"kodak-5219", "Vision3 500T", "/profiles/film/kodak-5219.mlut"};
    file.set_profile(record);
    file.set_cache_dir("/profiles/film/cache");
    EXPECT_EQ(file.id_hash, celluvia::fnv1a_64(record.id));
    EXPECT_EQ(file.path_hash, celluvia::fnv1a_64(record.local_path));
    EXPECT_EQ(file.cache_dir_hash, celluvia::fnv1a_64("/profiles/film/cache"));
    EXPECT_EQ(file.get_id(), record.id);
    EXPECT_EQ(file.get_path(), record.local_path);
    EXPECT_EQ(file.get_cache_dir(), "/profiles/film/cache");
    EXPECT_TRUE(file.is_exist);
    EXPECT_FALSE(file.normalize);

    // The names the chain and the contexts use reach the same tables.
    State::CLutFile other;
    // The free functions reach the same tables as the members, so a text registered through one is
    // read back through the other.
    celluvia::register_profile_strings(other, "print-2383", "/bundle/print-2383.mlut");
    celluvia::register_string(other, std::string("/cache/print"));
    EXPECT_EQ(celluvia::lookup_path_string(other), "/bundle/print-2383.mlut");
    EXPECT_EQ(celluvia::lookup_cache_dir_string(other), "/cache/print");
    EXPECT_EQ(other.get_id(), "print-2383");
    State::CLutFile third;
    celluvia::register_string(third, record);
    EXPECT_EQ(third.get_path(), record.local_path);
}

// Tables are keyed by the hash of the text, so an equal id yields an equal id hash, while the two
// paths stay separate entries.
TEST(HashedStrings, SameIdDifferentPathsShareOnlyTheIdHash)
{
    State::CLutFile a, b;
    a.set_profile("shared-id", "/one/path.clut");
    b.set_profile("shared-id", "/another/path.clut");
    EXPECT_EQ(a.id_hash, b.id_hash);
    EXPECT_NE(a.path_hash, b.path_hash);
    EXPECT_EQ(a.get_path(), "/one/path.clut");
    EXPECT_EQ(b.get_path(), "/another/path.clut");
}

TEST(HashedStrings, EarlierCopiesKeepTheirTexts)
{
    State source;
    source.film.profile.set_profile("first-film", "/films/first.mlut");
    // The copy carries only the hashes. Because the first texts stay in the tables after the
    // source registers new ones, the earlier copy still resolves to them.
    const State earlier = source;
    source.film.profile.set_profile("second-film", "/films/second.mlut");
    EXPECT_EQ(earlier.film.profile.get_id(), "first-film");
    EXPECT_EQ(earlier.film.profile.get_path(), "/films/first.mlut");
    EXPECT_EQ(source.film.profile.get_id(), "second-film");
}

TEST(HashedStrings, ConcurrentRegistrationAndLookupAreSafe)
{
    constexpr int threads = 8;
    constexpr int rounds = 400;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &mismatches] {
            for (int i = 0; i < rounds; ++i) {
                // Half the ids are shared between threads, half are private.
                const std::string id = "profile-" + std::to_string(i % 2 ? i : t * rounds + i);
                const std::string path = "/concurrent/" + id + ".mlut";
                State::CLutFile file;
                file.set_profile(id, path);
                file.set_cache_dir("/concurrent/cache");
                State::CLutFile unknown;
                // A hash whose text is never registered must still read empty while other threads
                // are inserting.
                unknown.path_hash = celluvia::fnv1a_64("never registered " + std::to_string(t * rounds + i));
                if (file.get_id() != id || file.get_path() != path || file.get_cache_dir() != "/concurrent/cache" ||
                    !unknown.get_path().empty())
                    ++mismatches;
            }
        });
    }
    for (auto& thread : pool)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
