#include "celluvia/camera/profile_storage.hpp"
#include "celluvia/film/profile_storage.hpp"
#include "celluvia/hash.hpp"
#include "celluvia/xmp/clut_file.hpp"
#include "celluvia/xmp/mlut_file.hpp"
#include "profile_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <fstream>
#include <map>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace celluvia;
namespace fs = std::filesystem;

namespace {

fs::path fresh(const char* name)
{
    auto dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    return dir;
}

const std::vector<uint8_t> key(32, 0x5a);

fixture::Options keyed_options()
{
    fixture::Options options;
    options.key = key;
    return options;
}

// The profile files of a container by their path below it, with their bytes.
std::map<std::string, std::string> profile_files(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "LUTs")) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".mlut" || extension == ".clut")) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[fs::relative(entry.path(), dir).string()].assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// The points of a run at which the fixture writes: each profile file and each database commit.
int write_points(const fs::path& dir)
{
    int points = 0;
    fixture::Options options = keyed_options();
    options.before_each_write = [&points] { ++points; };
    EXPECT_TRUE(fixture::write_container(dir.string(), options));
    return points;
}

// A child process runs the fixture on the container and is killed at its write point `at`.
void run_killed_at(const fs::path& dir, int at)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int point = 0;
        fixture::Options options = keyed_options();
        options.before_each_write = [&point, at] {
            if (point++ == at)
                ::raise(SIGKILL);
        };
        (void)fixture::write_container(dir.string(), options);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "write point " << at << ", status " << status;
}

} // namespace

TEST(ProfileFixture, SquareLutImageHoldsTheCurve)
{
    // Identity curve, clevel 2: a 8 x 8 image of 2 x 2 tiles of 4 x 4.
    auto png = fixture::square_lut_png(2, [](float r, float g, float b) { return std::array<float, 3>{r, g, b}; });
    cv::Mat image = cv::imdecode(png, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.cols, 8);
    ASSERT_EQ(image.type(), CV_16UC3);
    auto rgb = [&](int x, int y) {
        auto px = image.at<cv::Vec3w>(y, x);
        return std::array<int, 3>{px[2], px[1], px[0]};
    };
    EXPECT_EQ(rgb(3, 0), (std::array<int, 3>{65535, 0, 0}));
    EXPECT_EQ(rgb(4, 0), (std::array<int, 3>{0, 0, 21845}));  // blue slice 1
    EXPECT_EQ(rgb(0, 4), (std::array<int, 3>{0, 0, 43690}));  // blue slice 2
    EXPECT_EQ(rgb(7, 7), (std::array<int, 3>{65535, 65535, 65535}));
    EXPECT_EQ(fixture::base64_encode({'a', 'b', 'c', 'd'}), "YWJjZA==");
}

// The container the fixture writes is read back through the plug-in's own storages and readers.
TEST(ProfileFixture, ContainerReadsBackThroughTheStorages)
{
    const auto dir = fresh("fixture_container");
    fixture::Options options;
    options.key = key;
    auto written = fixture::write_container(dir.string(), options);
    ASSERT_TRUE(written) << written.error().message();

    platform::film::ProfileStorage films(dir.string(), true);
    EXPECT_EQ(films.get_profiles(), written->film_ids);
    for (size_t i = 0; i < written->film_ids.size(); ++i) {
        auto record = films.get_profile_at(static_cast<int>(i), -1);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->id, written->film_ids[i]);
        EXPECT_EQ(record->local_path, (dir / "LUTs/film" / (fnv1a_64_text(record->id) + ".mlut")).string());
        auto file = read_mlut_file(record->local_path, key, (dir / "LUTs/film/cache").string(), false);
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_EQ(file->luts.size(), 3u);
        EXPECT_EQ(file->get_id(), record->id);
        EXPECT_EQ(file->get_expand_blending_mode(), record->expand_mode);
        EXPECT_EQ(cv::imdecode(file->luts[0], cv::IMREAD_UNCHANGED).cols, 64);
    }
    platform::print::ProfileStorage prints(dir.string(), true);
    EXPECT_EQ(prints.get_profiles(), written->print_ids);

    platform::camera::ProfileStorage cameras(dir.string(), true);
    ASSERT_EQ(cameras.get_vendors().size(), 1u);
    ASSERT_EQ(cameras.get_models(cameras.get_vendors()[0].id).size(), 1u);
    EXPECT_EQ(cameras.get_profiles(), written->camera_ids);
    auto camera = cameras.get_profile(written->camera_ids[0], -1);
    ASSERT_TRUE(camera);
    auto clut = read_clut_file(camera->local_path, key, (dir / "LUTs/camera/cache").string(), false);
    ASSERT_TRUE(clut) << clut.error().message();
    EXPECT_EQ(cv::imdecode(clut->lut, cv::IMREAD_UNCHANGED).cols, 64);

    // Writing again replaces the profiles instead of adding rows.
    ASSERT_TRUE(fixture::write_container(dir.string(), options));
    EXPECT_EQ(films.get_profiles(), written->film_ids);
}

TEST(ProfileFixture, CommandLine)
{
    const auto dir = fresh("fixture_command");
    const std::string command = std::string(CELLUVIA_PROFILE_FIXTURE_TOOL) + " --container " + dir.string() +
                                " --key " + std::string(64, 'b') + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(dir / "film_profiles_1_2.db"));
    EXPECT_NE(std::system((std::string(CELLUVIA_PROFILE_FIXTURE_TOOL) + " --bogus 2> /dev/null").c_str()), 0);
}

// A container made with a relative path names its profiles by absolute paths: it works from any
// working folder.
TEST(ProfileFixture, RelativeContainerWorksFromAnyFolder)
{
    const auto parent = fresh("fixture_relative");
    fs::create_directories(parent / "elsewhere");
    const std::string command = "cd '" + parent.string() + "' && " + CELLUVIA_PROFILE_FIXTURE_TOOL +
                                " --container ./made/../box/ --key " + std::string(64, 'd') + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto box = parent / "box";
    const auto previous = fs::current_path();
    fs::current_path(parent / "elsewhere");
    platform::film::ProfileStorage films(box.string(), true);
    auto film = films.get_profile_at(0, -1);
    platform::camera::ProfileStorage cameras(box.string(), true);
    auto camera = cameras.get_profile(cameras.get_profiles().at(0), -1);
    const std::vector<uint8_t> tool_key(32, 0xdd);
    std::optional<bool> film_read, camera_read;
    if (film) film_read = bool(read_mlut_file(film->local_path, tool_key, "", false));
    if (camera) camera_read = bool(read_clut_file(camera->local_path, tool_key, "", false));
    fs::current_path(previous);
    ASSERT_TRUE(film);
    EXPECT_EQ(film->local_path, (box / "LUTs/film" / (fnv1a_64_text(film->id) + ".mlut")).string());
    EXPECT_TRUE(film_read.value_or(false));
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->local_path, (box / "LUTs/camera" / (fnv1a_64_text(camera->id) + ".clut")).string());
    EXPECT_TRUE(camera_read.value_or(false));
}

// Eight writers at once on one container wait for each other: every one succeeds and the
// databases list each profile once.
TEST(ProfileFixture, ConcurrentWritersOnOneContainer)
{
    const auto dir = fresh("fixture_concurrent");
    const std::string key_hex(64, 'c');
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        const char* argv[] = {CELLUVIA_PROFILE_FIXTURE_TOOL, "--container", dir.c_str(), "--key", key_hex.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid << " status " << status;
    }
    platform::film::ProfileStorage films(dir.string(), true);
    EXPECT_EQ(films.get_profiles(), (std::vector<std::string>{"fixture-negative-soft", "fixture-negative-warm"}));
    platform::print::ProfileStorage prints(dir.string(), true);
    EXPECT_EQ(prints.get_profiles(), (std::vector<std::string>{"fixture-print-standard"}));
    platform::camera::ProfileStorage cameras(dir.string(), true);
    EXPECT_EQ(cameras.get_profiles(), (std::vector<std::string>{"fixture-camera-log"}));
    EXPECT_EQ(cameras.get_vendors().size(), 1u);
}

// Stock lists, cameras and broken rows as the plug-in's list tests need them.
TEST(ProfileFixture, ConfiguredListsCamerasAndBrokenRows)
{
    const auto dir = fresh("fixture_configured");
    fixture::Options options;
    options.key = key;
    options.films = fixture::parse_stock_list("zeta=Zeta Stock,alpha=Alpha Stock,mid");
    options.undecodable_films = {"beta-broken"};
    options.prints.clear();
    options.cameras = {
        {"v1", "Vendor One", {{"m1", "Model", {{"p1", "Log", "log"}, {"p2", "Log", "raw"}}}, {"m2", "Model", {}}}},
        {"v2", "Vendor Two", {}},
    };
    auto written = fixture::write_container(dir.string(), options);
    ASSERT_TRUE(written) << written.error().message();

    platform::film::ProfileStorage films(dir.string(), true);
    EXPECT_EQ(films.get_profiles(), (std::vector<std::string>{"alpha", "beta-broken", "mid", "zeta"}));
    EXPECT_EQ(films.get_profile("mid", -1)->caption, "mid");
    EXPECT_EQ(films.get_profile("zeta", -1)->caption, "Zeta Stock");
    EXPECT_FALSE(films.get_profile("beta-broken", -1));
    EXPECT_TRUE(platform::print::ProfileStorage(dir.string(), true).get_profiles().empty());

    platform::camera::ProfileStorage cameras(dir.string(), true);
    ASSERT_EQ(cameras.get_vendors().size(), 2u);
    EXPECT_EQ(cameras.get_models("v1").size(), 2u);
    const auto formats = cameras.find_profiles("v1", "m1", -1);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].caption, formats[1].caption);  // captions need not be unique
    EXPECT_TRUE(cameras.find_profiles("v1", "m2", -1).empty());

    const auto empty = fresh("fixture_empty");
    const std::string command = std::string(CELLUVIA_PROFILE_FIXTURE_TOOL) + " --container " + empty.string() +
                                " --key " + std::string(64, 'b') + " --films '' --prints 'p=Paper' --no-cameras > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(platform::film::ProfileStorage(empty.string(), true).get_profiles().empty());
    EXPECT_EQ(platform::print::ProfileStorage(empty.string(), true).get_profiles(), std::vector<std::string>{"p"});
    EXPECT_TRUE(platform::camera::ProfileStorage(empty.string(), true).get_vendors().empty());
}

// A run on a complete container killed at each of its writes in turn: every profile file is as it
// was, byte for byte, and every profile stays listed with its whole file.
TEST(ProfileFixture, ARunKilledAtAnyWriteKeepsWhatWasThere)
{
    const auto dir = fresh("fixture_killed_rerun");
    const fixture::Options options = keyed_options();
    ASSERT_TRUE(fixture::write_container(dir.string(), options));
    const auto before = profile_files(dir);
    ASSERT_EQ(before.size(), 4u);
    const int points = write_points(dir);
    ASSERT_EQ(points, 4 + 3); // four profile files, three databases
    for (int at = 0; at < points; ++at) {
        run_killed_at(dir, at);
        EXPECT_EQ(profile_files(dir), before) << "killed at write point " << at;
        const auto missing = fixture::missing_from_container(dir.string(), options);
        EXPECT_TRUE(missing.empty()) << "killed at write point " << at << ": " << missing.front();
    }
}

// A first set-up killed at each of its writes in turn leaves a container that is not complete, and
// the next run completes it: every profile listed with the file a whole run writes.
TEST(ProfileFixture, AFirstSetUpKilledAtAnyWriteIsCompletedByTheNextRun)
{
    const auto whole = fresh("fixture_whole");
    const fixture::Options options = keyed_options();
    ASSERT_TRUE(fixture::write_container(whole.string(), options));
    const int points = write_points(whole);
    for (int at = 0; at < points; ++at) {
        // A folder of its own each time: a process syncs a database's schema once per path.
        const auto dir = fresh(("fixture_killed_first_" + std::to_string(at)).c_str());
        run_killed_at(dir, at);
        EXPECT_FALSE(fixture::missing_from_container(dir.string(), options).empty()) << "killed at write point " << at;
        const auto written = fixture::write_container(dir.string(), options);
        ASSERT_TRUE(written) << "killed at write point " << at << ": " << written.error().message();
        const auto missing = fixture::missing_from_container(dir.string(), options);
        EXPECT_TRUE(missing.empty()) << "killed at write point " << at << ": " << missing.front();
        EXPECT_EQ(profile_files(dir), profile_files(whole)) << "killed at write point " << at;
    }
}

namespace {

struct Entry {
    const char* what;
    std::string name;
    bool kept;
};

// The names and kinds a profile folder or a cache folder may hold beside what its writer left, all
// but one old enough to go. `own` is a file name of the folder's writer: the temporary files of
// write_file_whole that were meant to become it are leftovers.
std::vector<Entry> lay_out(const fs::path& folder, const std::string& own, std::vector<int>& held)
{
    const std::string mark = own + ".celluvia-part.";
    const auto age = [](const fs::path& path) {
        const struct timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    const auto file = [&](const std::string& name) {
        std::ofstream(folder / name) << "someone's bytes";
        return folder / name;
    };
    std::vector<Entry> entries = {
        {"a user file with a six-character ending", "grades.sqlite", true},
        {"a user file with a six-character ending", "grade.cube12", true},
        {"a user file named as the old leftovers were", own + ".Ab12Cd", true},
        {"another writer's temporary file", "notes.txt.celluvia-part.Ab12Cd", true},
        {"a hard link's second name", mark + "Hl0000", true},
        {"a symbolic link", mark + "Sl0000", true},
        {"a FIFO", mark + "Ff0000", true},
        {"a folder", mark + "Dd0000", true},
        {"a young leftover", mark + "Yy0000", true},
        {"a held leftover", mark + "Hd0000", true},
        {"an aged leftover", mark + "Ag0000", false},
        {"the user file the links lead to", "mine.txt", true},
        {"a user file as long as a leftover, with another mark", own + ".celluvia-copy.Ab12Cd", true},
    };
    for (const auto& name : {"grades.sqlite", "grade.cube12", "notes.txt.celluvia-part.Ab12Cd", "mine.txt"})
        file(name);
    file(own + ".Ab12Cd");
    file(own + ".celluvia-copy.Ab12Cd");
    EXPECT_EQ(::link((folder / "mine.txt").c_str(), (folder / (mark + "Hl0000")).c_str()), 0);
    fs::create_symlink("mine.txt", folder / (mark + "Sl0000"));
    EXPECT_EQ(::mkfifo((folder / (mark + "Ff0000")).c_str(), 0600), 0);
    fs::create_directory(folder / (mark + "Dd0000"));
    file(mark + "Hd0000");
    held.push_back(::open((folder / (mark + "Hd0000")).c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(held.back(), LOCK_EX), 0);
    file(mark + "Ag0000");
    // Another account's: only root can give a file away.
    file(mark + "Ot0000");
    if (::chown((folder / (mark + "Ot0000")).c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0)
        entries.push_back({"another account's aged leftover", mark + "Ot0000", true});
    else
        fs::remove(folder / (mark + "Ot0000"));
    for (const auto& entry : entries)
        if (entry.what != std::string("a young leftover"))
            age(folder / entry.name);
    file(mark + "Yy0000");
    return entries;
}

void expect_outcomes(const fs::path& folder, const std::vector<Entry>& entries, const char* where)
{
    for (const auto& entry : entries)
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / entry.name)), entry.kept)
            << where << ": " << entry.what << " (" << entry.name << ")" << (entry.kept ? " was removed" : " stayed");
    EXPECT_TRUE(fs::is_symlink(folder / entries[5].name)) << where;
    EXPECT_EQ(fs::hard_link_count(folder / "mine.txt"), 2u) << where;
}

} // namespace

// Each writer's cleanup removes only its own aged, unheld temporary files: in a profile folder when
// the fixture finds the container complete, and in a cache folder, reached through the account's
// own link, when a render reads side files there. Nothing else goes, whatever its name or kind.
TEST(ProfileFixture, TheCleanupsRemoveOnlyTheirWritersLeftovers)
{
    const auto dir = fresh("fixture_leftovers");
    const fixture::Options options = keyed_options();
    ASSERT_TRUE(fixture::write_container(dir.string(), options));
    std::vector<int> held;

    const fs::path films = dir / "LUTs/film";
    const std::string film = fnv1a_64_text(options.films.front().id) + ".mlut";
    const auto film_entries = lay_out(films, film, held);
    ASSERT_TRUE(fixture::missing_from_container(dir.string(), options).empty());
    fixture::remove_leftovers(dir.string());
    expect_outcomes(films, film_entries, "profile folder");

    const fs::path cache = dir / "LUTs/camera/cache";
    const fs::path camera = dir / "LUTs/camera" / (fnv1a_64_text("fixture-camera-log") + ".clut");
    const std::string side = "clut_" + std::to_string(fnv1a_64(camera.string())) + ".meta";
    const auto cache_entries = lay_out(cache, side, held);
    const fs::path link = dir / "cache-link";
    fs::create_directory_symlink(cache, link);
    const auto read = read_clut_file(camera.string(), key, link.string(), false);
    ASSERT_TRUE(read) << read.error().message();
    expect_outcomes(cache, cache_entries, "cache folder through a link");

    // Once its writer is gone, the held leftover goes too.
    for (const int fd : held)
        ::close(fd);
    fixture::remove_leftovers(dir.string());
    EXPECT_FALSE(fs::exists(films / (film + ".celluvia-part.Hd0000")));
    ASSERT_TRUE(read_clut_file(camera.string(), key, link.string(), false));
    EXPECT_FALSE(fs::exists(cache / (side + ".celluvia-part.Hd0000")));
}

// --complete writes anew each listed profile whose file is not what a whole run writes.
TEST(ProfileFixture, CompleteRewritesAListedProfileWhoseFileIsNotWhole)
{
    const std::string tool_key(64, 'a');
    const auto whole = fresh("fixture_complete_whole");
    ASSERT_EQ(std::system((std::string(CELLUVIA_PROFILE_FIXTURE_TOOL) + " --container " + whole.string() + " --key " +
                           tool_key + " > /dev/null").c_str()),
              0);
    const auto expected = profile_files(whole);
    struct Damage {
        const char* what;
        std::function<void(const fs::path&)> apply;
    };
    const Damage damages[] = {
        {"cut", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }},
        // Sparse: the check tells it by its size, without reading it.
        {"grown past any profile", [](const fs::path& file) { fs::resize_file(file, uintmax_t{2} << 30); }},
        {"of foreign bytes", [](const fs::path& file) { std::ofstream(file, std::ios::binary) << "not a profile"; }},
        {"written under another key",
         [](const fs::path& file) {
             const auto other = fresh("fixture_complete_other_key");
             ASSERT_EQ(std::system((std::string(CELLUVIA_PROFILE_FIXTURE_TOOL) + " --container " + other.string() +
                                    " --key " + std::string(64, 'c') + " > /dev/null").c_str()),
                       0);
             fs::copy_file(other / fs::relative(file, file.parent_path().parent_path().parent_path()), file,
                           fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& damage : damages) {
        const auto dir = fresh("fixture_complete_damaged");
        ASSERT_EQ(std::system((std::string(CELLUVIA_PROFILE_FIXTURE_TOOL) + " --container " + dir.string() +
                               " --key " + tool_key + " > /dev/null").c_str()),
                  0);
        for (const auto& [relative, bytes] : profile_files(dir))
            damage.apply(dir / relative);
        // Compared by size first: a file grown past any profile is not read here either.
        std::optional<std::map<std::string, std::string>> damaged;
        ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const auto& file) {
            if (fs::file_size(dir / file.first) != file.second.size())
                return true;
            if (!damaged)
                damaged = profile_files(dir);
            return damaged->at(file.first) != file.second;
        })) << damage.what;
        const std::string command = std::string(CELLUVIA_PROFILE_FIXTURE_TOOL) + " --container " + dir.string() +
                                    " --key " + tool_key + " --complete";
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string said;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, out))
            said += buffer;
        EXPECT_EQ(::pclose(out), 0) << damage.what;
        EXPECT_EQ(said.find("are complete"), std::string::npos) << damage.what << ": " << said;
        EXPECT_EQ(profile_files(dir), expected) << damage.what;
    }
    // No run held more than a fraction of the largest file in memory.
    struct rusage children {};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 1L << 20) << "KiB at the most, in a run";
}

// Anything but a regular file where a listed profile's file belongs is refused at once, by name and
// with one text whatever its kind, by the check and by a run, and stays as it was.
TEST(ProfileFixture, AProfilePathThatIsNoRegularFileIsRefused)
{
    const fixture::Options options = keyed_options();
    struct Kind {
        const char* what;
        std::function<int(const char*)> make;
        fs::file_type type;
    };
    const Kind kinds[] = {
        {"a FIFO", [](const char* path) { return ::mkfifo(path, 0600); }, fs::file_type::fifo},
        {"a socket", [](const char* path) { return ::mknod(path, S_IFSOCK | 0600, 0); }, fs::file_type::socket},
        {"a folder", [](const char* path) { return ::mkdir(path, 0700); }, fs::file_type::directory},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // A folder of its own each time: a process syncs a database's schema once per path.
        const auto dir = fresh((std::string("fixture_not_regular_") + std::to_string(&kind - kinds)).c_str());
        ASSERT_TRUE(fixture::write_container(dir.string(), options));
        const fs::path profile = dir / "LUTs/film" / (fnv1a_64_text(options.films.front().id) + ".mlut");
        fs::remove(profile);
        ASSERT_EQ(kind.make(profile.c_str()), 0);
        const auto missing = fixture::missing_from_container(dir.string(), options);
        ASSERT_EQ(missing.size(), 1u);
        EXPECT_EQ(missing.front(), profile.string() + " is not a regular file");
        const auto written = fixture::write_container(dir.string(), options);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), profile.string() + " is not a regular file");
        EXPECT_EQ(fs::symlink_status(profile).type(), kind.type);
    }
}
