#include "celluvia/state/state_file.hpp"

#include "celluvia/hash.hpp"
#include "celluvia/platform/file.hpp"
#include "celluvia/platform/launcher.hpp"
#include "profile_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace celluvia;
namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary folder TEMP names for this program, as it was before any case changed it.
const std::string& program_temp_directory()
{
    static const std::string base = getenv_utf8("TEMP");
    return base;
}

// Each case has its own temporary folder below the program's, so cases that run at the same time
// never see each other's state files.
void use_own_temp_directory()
{
    const fs::path dir = fs::path(program_temp_directory()) / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("TEMP", dir.c_str(), 1);
}

// Each case has its own container below CELLUVIA_USER_LOCAL, set for this program.
std::shared_ptr<platform::User> make_user(bool with_profiles)
{
    use_own_temp_directory();
    const std::string name = std::string("state_file_") + testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string root = getenv_utf8("CELLUVIA_USER_LOCAL") + "/celluvia/" + name;
    fs::remove_all(root);
    if (with_profiles) {
        fixture::Options options;
        options.key.assign(32, 7);
        EXPECT_TRUE(fixture::write_container(root, options));
    }
    return std::make_shared<platform::User>(name, 12);
}

} // namespace

// The whole document of the default state, byte for byte.
TEST(StateFile, DefaultStateGolden)
{
    auto user = make_user(false);
    std::ostringstream out;
    Error e = save_state_json(State::default_state(), out, *user);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(out.str(), read_file(CELLUVIA_STATE_FILE_GOLDEN));
}

TEST(StateFile, ResolvesProfilesAgainstTheStorages)
{
    auto user = make_user(true);
    State state = State::default_state();
    state.film.profile.set_profile("fixture-negative-warm", "");
    state.print_options.print_media.profile.set_profile("fixture-print-standard", "");
    state.print_options.print_media.profile.is_exist = true;
    state.input.space.type = CLVA_Camera;
    state.input.camera.profile.set_profile("fixture-camera-log", "");
    const State before = state;

    std::ostringstream out;
    Error e = save_state_json(state, out, *user);
    ASSERT_FALSE(e) << e.message();
    const auto doc = nlohmann::json::parse(out.str());
    const auto& s = doc.at("state");

    struct Case { nlohmann::json profile; std::string id; std::string path; std::string cache; bool exists = true; };
    const Case cases[] = {
        {s["film"]["profile"], "fixture-negative-warm", user->film_profile_path("fixture-negative-warm"), user->film_profiles_cache_dir()},
        {s["print_options"]["print_media"]["profile"], "fixture-print-standard", user->print_profile_path("fixture-print-standard"),
         user->print_profiles_cache_dir()},
        {s["input"]["camera"]["profile"], "fixture-camera-log", user->camera_profile_path("fixture-camera-log"),
         user->camera_profiles_cache_dir(), false}, // the camera's flag is left as it was
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.profile["id"], c.id);
        EXPECT_EQ(c.profile["is_exist"], c.exists) << c.id;
        EXPECT_EQ(c.profile["id_hash"].get<uint64_t>(), fnv1a_64(c.id));
        EXPECT_EQ(c.profile["path_hash"].get<uint64_t>(), fnv1a_64(c.path)) << c.id;
        EXPECT_EQ(c.profile["cache_dir_hash"].get<uint64_t>(), fnv1a_64(c.cache)) << c.id;
    }
    // The caller's state is not changed.
    EXPECT_EQ(state.film.profile.path_hash, before.film.profile.path_hash);
    EXPECT_EQ(state.input.camera.profile.cache_dir_hash, State::unset_hash);
}

TEST(StateFile, MissingFilmAndPrintProfilesAreMarked)
{
    auto user = make_user(true);
    State state = State::default_state();
    state.film.profile.set_profile("not-downloaded", "/old/path");
    state.film.profile.is_exist = true;
    state.print_options.print_media.profile.set_profile("gone", "");
    state.print_options.print_media.profile.is_exist = true;
    std::ostringstream out;
    ASSERT_FALSE(save_state_json(state, out, *user));
    const auto s = nlohmann::json::parse(out.str()).at("state");
    EXPECT_EQ(s["film"]["profile"]["is_exist"], false);
    EXPECT_EQ(s["film"]["profile"]["path_hash"].get<uint64_t>(), fnv1a_64("/old/path"));
    EXPECT_EQ(s["print_options"]["print_media"]["profile"]["is_exist"], false);
}

TEST(StateFile, MissingCameraProfileWritesNothing)
{
    auto user = make_user(true);
    State state = State::default_state();
    state.input.space.type = CLVA_Camera;
    state.input.camera.profile.set_profile("no-such-camera", "");
    std::ostringstream out;
    Error e = save_state_json(state, out, *user);
    EXPECT_EQ(e.code(), 502);
    EXPECT_EQ(e.message(), "Camera profile has not been found...");
    EXPECT_EQ(out.str(), "");

    // The state file is then not created either, whatever other cases write meanwhile.
    const auto before = std::distance(fs::directory_iterator(temp_directory()), fs::directory_iterator());
    const fs::path other = fs::path(program_temp_directory()) / ("other_case_" + std::to_string(::getpid()));
    std::ofstream(other) << "written by a case running at the same time";
    auto path = write_state_file(state, *user);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().code(), 502);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_directory()), fs::directory_iterator()), before);
    fs::remove(other);
}

TEST(StateFile, FileIsCreatedExclusivelyAndPrivately)
{
    auto user = make_user(false);
    auto first = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(first) << first.error().message();
    auto second = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_NE(first->path, second->path);
    for (const auto& path : {first->path, second->path}) {
        const auto name = fs::path(path).filename().string();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(temp_directory()));
        EXPECT_EQ(name.rfind(user->get_container_name() + "_", 0), 0u) << name;
        EXPECT_EQ(fs::path(path).extension(), ".cvpreset");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(read_file(path), read_file(CELLUVIA_STATE_FILE_GOLDEN));
        fs::remove(path);
    }
}

// A name taken by a link is never followed: the file goes under another name.
TEST(StateFile, LinkInTheWayIsNotFollowed)
{
    auto user = make_user(false);
    const auto target = fs::path(temp_directory()) / "link_target";
    fs::remove(target);
    const auto now = std::time(nullptr);
    std::vector<fs::path> links;
    for (auto t = now; t <= now + 2; ++t) {
        links.push_back(fs::path(temp_directory()) / (user->get_container_name() + "_" + std::to_string(t) + ".cvpreset"));
        fs::remove(links.back());
        fs::create_symlink(target, links.back());
    }
    auto written = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::is_symlink(written->path));
    fs::remove(written->path);
    for (const auto& link : links) fs::remove(link);
}

// A state file that a killed export left (empty, as a kill before its write leaves it) goes with
// the next export once it is a minute old; one that a live export holds stays, as do another
// container's, links and new files. The live export's file goes once it is released.
TEST(StateFile, LeftoversOfKilledExportsGoWithTheNextOne)
{
    auto user = make_user(false);
    const std::string start = user->get_container_name() + "_";
    const auto age = [](const std::string& path) {
        const struct timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    const auto make = [&](const std::string& name, bool old) {
        const std::string path = temp_directory() + "/" + name;
        std::ofstream{path};
        if (old)
            age(path);
        return path;
    };
    const std::string left = make(start + "1000.cvpreset", true);
    const std::string fresh = make(start + "1001.cvpreset", false);
    const std::string others = make("other_container_1000.cvpreset", true);
    const std::string numbered = make(start + "1000_2.cvpreset", true);
    const std::string saved = make(start + "final.cvpreset", true); // presets the user saved there
    const std::string saved_numbered = make(start + "1000_final.cvpreset", true);
    const std::string target = make("target", true);
    const std::string link = temp_directory() + "/" + start + "1002.cvpreset";
    fs::create_symlink(target, link);
    age(link);

    auto live = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(live) << live.error().message();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(numbered));
    for (const auto& kept : {fresh, others, saved, saved_numbered, target})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));

    age(live->path);
    auto next = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(read_file(live->path), read_file(CELLUVIA_STATE_FILE_GOLDEN));
    const std::string released = live->path;
    live = unexpected(make_error(400));
    auto last = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(last) << last.error().message();
    // Gone, or its free name taken by the new file of the same second.
    EXPECT_TRUE(!fs::exists(released) || last->path == released) << released;
    EXPECT_TRUE(fs::exists(next->path));
}

// A generator given the state file holds its lock for as long as it runs: an export after the host
// let go of the file, with the file long unchanged, leaves it; once the generator has ended, the
// next export removes it. TEMP is reached through the account's own link.
TEST(StateFile, AGeneratorHoldsItsStateFilePastTheHost)
{
    auto user = make_user(false);
    const fs::path real_temp = getenv_utf8("TEMP");
    const fs::path linked_temp = real_temp.string() + "-link";
    fs::remove(linked_temp);
    fs::create_directory_symlink(real_temp, linked_temp);
    setenv("TEMP", linked_temp.c_str(), 1);
    const auto age = [](const std::string& path) {
        const struct timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    // The generator's stand-in: says it started, then waits (ten seconds at most) to be let go.
    const std::string generator = (real_temp / "generator").string();
    std::ofstream(generator) << "#!/bin/sh\n: > \"$1/started\"\n"
                                "n=0; while [ ! -e \"$1/go\" ] && [ $n -lt 500 ]; do sleep 0.02; n=$((n+1)); done\n";
    ::chmod(generator.c_str(), 0700);

    auto live = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(live) << live.error().message();
    const std::string given = live->path;
    platform::Launcher launcher;
    ASSERT_FALSE(launcher.set_path(generator));
    launcher.set_arguments({real_temp.string()});
    launcher.keep_descriptor(*live->lock);
    std::thread host([&launcher] { (void)launcher.run(); });
    for (int n = 0; n < 500 && !fs::exists(real_temp / "started"); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(real_temp / "started"));

    // The host lets go of the file, as a host that died would.
    live = unexpected(make_error(400));
    age(given);
    // The aged file itself, not a new export's file that took its free name in the same second.
    const auto aged_file_at = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && st.st_mtime < std::time(nullptr) - 60;
    };
    auto next = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_TRUE(aged_file_at(given)) << "removed while its generator ran";

    std::ofstream(real_temp / "go");
    host.join();
    age(given);
    auto last = write_state_file(State::default_state(), *user);
    ASSERT_TRUE(last) << last.error().message();
    EXPECT_FALSE(aged_file_at(given)) << given;
    setenv("TEMP", real_temp.c_str(), 1);
    fs::remove(linked_temp);
}
