/*
 * Tests platform::User, which maps a container name to a folder under CELLUVIA_USER_LOCAL and
 * hands out film, print and camera profile storages. Profile paths are built from the fnv1a_64
 * hash of the id, and the flags given at construction decide which storages are read-only. A User
 * over a container written by the fixture finds each profile at the path it computes.
 */
#include "celluvia/platform/user.hpp"

#include "celluvia/hash.hpp"
#include "profile_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace celluvia;
namespace fs = std::filesystem;

namespace {

// CELLUVIA_USER_LOCAL is set for this test program; every case uses its own container name.
std::string local() { return std::getenv("CELLUVIA_USER_LOCAL"); }

// Each test gets a folder named after itself, so cases do not share storage files.
std::string container_name()
{
    return std::string("user_") + testing::UnitTest::GetInstance()->current_test_info()->name();
}

} // namespace

TEST(User, ProfileFoldersAndPaths)
{
    auto user = std::make_shared<platform::User>(container_name(), 12);
    const std::string root = local() + "/celluvia/" + container_name();
    EXPECT_EQ(user->get_container_dir(), root);
    EXPECT_EQ(user->film_profiles_dir(), root + "/LUTs/film");
    EXPECT_EQ(user->film_profiles_cache_dir(), root + "/LUTs/film/cache");
    EXPECT_EQ(user->print_profiles_cache_dir(), root + "/LUTs/print/cache");
    EXPECT_EQ(user->camera_profiles_cache_dir(), root + "/LUTs/camera/cache");
    EXPECT_EQ(user->camera_profile_path(""), root + "/LUTs/camera/14695981039346656037.clut");
    // A profile file is named by the decimal fnv1a_64 hash of its id, with .mlut for film and
    // print and .clut for camera.
    EXPECT_EQ(user->film_profile_path("x"), root + "/LUTs/film/" + std::to_string(fnv1a_64("x")) + ".mlut");
    EXPECT_EQ(user->print_profile_path("x"), root + "/LUTs/print/" + std::to_string(fnv1a_64("x")) + ".mlut");
    // Paths are only texts: no profile folder is made.
    EXPECT_FALSE(fs::exists(user->film_profiles_dir()));
}

TEST(User, FlagsChooseReadOnlyStorages)
{
    struct Case { int32_t flags; bool film_ro; bool camera_ro; };
    // From these cases, bit 4 makes film and print read-only and bit 8 makes camera read-only.
    for (auto c : {Case{12, true, true}, Case{4, true, false}, Case{8, false, true}, Case{0, false, false}}) {
        // The flags are added to the name and the folder is removed first, so each case starts
        // without a database file.
        fs::remove_all(local() + "/celluvia/" + container_name() + std::to_string(c.flags));
        auto user = std::make_shared<platform::User>(container_name() + std::to_string(c.flags), c.flags);
        EXPECT_EQ(user->get_flags(), c.flags);
        EXPECT_EQ(user->get_film_storage()->is_read_only(), c.film_ro) << c.flags;
        // Print storage follows the film flag but keeps its own database file in the container.
        EXPECT_EQ(user->get_print_storage()->is_read_only(), c.film_ro) << c.flags;
        EXPECT_EQ(user->get_camera_storage()->is_read_only(), c.camera_ro) << c.flags;
        EXPECT_EQ(user->get_print_storage()->get_db_path(), user->get_container_dir() + "/print_profiles_1_2.db");
        // A writable film storage synchronises its file when it is made; a read-only one leaves it alone.
        EXPECT_EQ(fs::exists(user->get_container_dir() + "/film_profiles_1_2.db"), !c.film_ro) << c.flags;
    }
}

TEST(User, FindsTheProfilesOfItsContainer)
{
    const std::string root = local() + "/celluvia/" + container_name();
    fs::remove_all(root);
    fixture::Options options;
    options.key.assign(32, 1);
    auto written = fixture::write_container(root, options);
    ASSERT_TRUE(written) << written.error().message();
    // Flags 12 open all storages read-only, so the lookups read the fixture's files without
    // synchronising them.
    auto user = std::make_shared<platform::User>(container_name(), 12);
    for (const auto& id : written->film_ids) {
        auto record = user->get_film_storage()->get_profile(id, -1);
        ASSERT_TRUE(record);
        // Each record's local_path equals the path User computes for that id.
        EXPECT_EQ(record->local_path, user->film_profile_path(id));
    }
    auto camera = user->get_camera_storage()->get_profile(written->camera_ids[0], -1);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->local_path, user->camera_profile_path(written->camera_ids[0]));
}
