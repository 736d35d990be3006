#include "celluvia/hash.hpp"
#include "celluvia/log.hpp"
#include "celluvia/platform/file.hpp"
#include "celluvia/xmp/blowfish.hpp"
#include "celluvia/xmp/clut_file.hpp"
#include "celluvia/xmp/mlut_file.hpp"
#include "profile_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>

using namespace celluvia;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> test_key()
{
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    return key;
}

std::vector<uint8_t> lut_image(float contrast)
{
    return fixture::square_lut_png(2, [=](float r, float g, float b) {
        return std::array<float, 3>{r * contrast, g, b * 0.5f};
    });
}

const fixture::Attributes film_attributes = {
    {"nsid", "film-a"}, {"nscaption", "Film A"}, {"nsexpandBlendingMode", "3"}, {"nsexpandImpact", "0.25"},
};

class ProfileFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(testing::TempDir()) / ("profile_files_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "cache");
        cache = (dir / "cache").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& text)
    {
        const auto path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Replaces one attribute text in a metadata side file, so that a read shows whether it came
    // from the side files.
    static void mark_side_file(const std::string& meta_path, const std::string& from, const std::string& to)
    {
        std::ifstream in(meta_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string old_value = "\"value\":\"" + from + "\"";
        const auto at = text.find(old_value);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, old_value.size(), "\"value\":\"" + to + "\"");
        std::ofstream(meta_path, std::ios::trunc) << text;
    }

    std::vector<std::string> cache_files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    std::string cache;
    const std::vector<uint8_t> key = test_key();
    const std::vector<std::vector<uint8_t>> luts = {lut_image(1.0f), lut_image(0.8f), lut_image(0.6f)};
};

} // namespace

// The packets of the fixture decode to exactly the property names the readers look for: the
// LUT list keeps one property per item instead of collapsing into one array value.
TEST_F(ProfileFiles, FixturePacketDecodesToTheReadersKeys)
{
    const auto path = write("probe.mlut", fixture::mlut_packet({{"nsid", "x"}}, luts, key));
    auto file = read_mlut_file(path); // no key: every property stays an attribute
    ASSERT_TRUE(file) << file.error().message();
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(file->attributes.count(mlut_lut_property(k))) << k;
        EXPECT_EQ(file->attributes.at(mlut_lut_property(k))->typeId(), Exiv2::xmpText);
    }
    EXPECT_EQ(mlut_lut_property(2), "Xmp.Celluvia.mlutClutList.undo[1]/rdf:clutList[2]");
    ASSERT_TRUE(file->attributes.count("Xmp.Celluvia.mlutAttributes.undo[1]/rdf:nsid"));
    EXPECT_EQ(file->attributes.at("Xmp.Celluvia.mlutAttributes.undo[1]/rdf:nsid")->toString(), "x");
    EXPECT_TRUE(file->luts.empty());
    EXPECT_EQ(file->attributes.count("Xmp.Celluvia.mlutClutList.undo[1]/rdf:clutList[4]"), 0u);
}

TEST_F(ProfileFiles, MlutWithThreeImagesAndSideFiles)
{
    const auto path = write("1234.mlut", fixture::mlut_packet(film_attributes, luts, key));
    auto first = read_mlut_file(path, key, cache, false);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->luts, luts);
    EXPECT_EQ(first->get_id(), "film-a");
    EXPECT_EQ(first->get_caption(), "Film A");
    EXPECT_EQ(first->get_expand_blending_mode(), 3);
    EXPECT_FLOAT_EQ(first->get_expand_impact(), 0.25f);

    const std::string base = "mlut_" + std::to_string(fnv1a_64(path));
    EXPECT_EQ(cache_files(), (std::vector<std::string>{base + ".clut0", base + ".clut1", base + ".clut2", base + ".meta"}));
    EXPECT_EQ(first->meta_cache_path(), cache + "/" + base + ".meta");

    // The second read comes from the side files alone: a mark put in them shows.
    mark_side_file(first->meta_cache_path(), "Film A", "Film S");
    auto second = read_mlut_file(path, key, cache, false);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->luts, luts);
    EXPECT_EQ(second->get_caption(), "Film S");
    ASSERT_EQ(second->attributes.size(), first->attributes.size());
    for (const auto& [name, value] : first->attributes) {
        ASSERT_TRUE(second->attributes.count(name)) << name;
        if (value->toString() != "Film A") {
            EXPECT_EQ(second->attributes.at(name)->toString(), value->toString()) << name;
        }
        EXPECT_EQ(second->attributes.at(name)->typeId(), Exiv2::xmpText) << name;
    }
    EXPECT_EQ(second->get_expand_blending_mode(), 3);

    // reload skips the side files and parses the profile file again.
    auto reloaded = read_mlut_file(path, key, cache, true);
    ASSERT_TRUE(reloaded) << reloaded.error().message();
    EXPECT_EQ(reloaded->get_caption(), "Film A");

    // Side files of a profile file that is gone are not used.
    fs::rename(path, dir / "moved.mlut");
    auto gone = read_mlut_file(path, key, cache, false);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code(), 502);
    EXPECT_EQ(gone.error().message(), "Celluvia error: mlut xmp file " + path + " could not be opened or found");
}

// What renders killed at a side file's rename left in the cache folder goes with the next read
// that writes side files; a temporary file that is not a minute old (a live writer's) stays.
TEST_F(ProfileFiles, LeftoversOfKilledSideFileWritersGoWithTheNextWrite)
{
    const auto path = write("1234.mlut", fixture::mlut_packet(film_attributes, luts, key));
    const std::string base = "mlut_" + std::to_string(fnv1a_64(path));
    const auto leave = [&](const std::string& name, bool old) {
        const fs::path file = fs::path(cache) / name;
        std::ofstream(file) << "part of a side file";
        if (old)
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(2));
        return file;
    };
    std::vector<fs::path> left;
    for (int i = 0; i < 11; ++i)
        left.push_back(leave(base + ".clut" + std::to_string(i % 3) + ".celluvia-part.k1ll" + std::to_string(10 + i), true));
    const fs::path live = leave(base + ".meta.celluvia-part.L1ve00", false);
    ASSERT_TRUE(read_mlut_file(path, key, cache, false));
    for (const auto& file : left)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(live));
    EXPECT_EQ(cache_files(), (std::vector<std::string>{base + ".clut0", base + ".clut1", base + ".clut2", base + ".meta",
                                                       live.filename().string()}));
}

// A damaged or missing side file sends the read back to the profile file, which rewrites it.
TEST_F(ProfileFiles, DamagedSideFilesFallBackToTheProfile)
{
    const auto path = write("film.mlut", fixture::mlut_packet(film_attributes, luts, key));
    ASSERT_TRUE(read_mlut_file(path, key, cache, false));
    MlutFile names(path, cache);

    struct Damage { const char* what; std::function<void()> apply; };
    const Damage damages[] = {
        {"truncated image", [&] { fs::resize_file(names.clut_cache_path(1), 5); }},
        {"empty image", [&] { fs::resize_file(names.clut_cache_path(2), 0); }},
        {"missing image", [&] { fs::remove(names.clut_cache_path(0)); }},
        {"bad metadata", [&] { std::ofstream(names.meta_cache_path()) << "{\"lut_count\": "; }},
        {"metadata without meta", [&] { std::ofstream(names.meta_cache_path()) << "{\"lut_count\": 3}"; }},
    };
    for (const auto& damage : damages) {
        damage.apply();
        auto file = read_mlut_file(path, key, cache, false);
        ASSERT_TRUE(file) << damage.what << ": " << file.error().message();
        EXPECT_EQ(file->luts, luts) << damage.what;
        // Mended: the next read comes from the side files again.
        mark_side_file(names.meta_cache_path(), "Film A", "Film S");
        auto cached = read_mlut_file(path, key, cache, false);
        ASSERT_TRUE(cached) << damage.what;
        EXPECT_EQ(cached->get_caption(), "Film S") << damage.what;
        EXPECT_EQ(cached->luts, luts) << damage.what;
        mark_side_file(names.meta_cache_path(), "Film S", "Film A");
    }
    // Side files are written through temporary files that never stay behind.
    for (const auto& name : cache_files()) EXPECT_EQ(name.find(".meta."), std::string::npos) << name;
}

TEST_F(ProfileFiles, MlutDefaultsAndFallbacks)
{
    struct Case { fixture::Attributes attributes; const char* name; const char* id; int mode; float impact; };
    const Case cases[] = {
        {{}, "1234.mlut", "1234", 0, 1.0f},
        {{{"nscaption", "Caption"}}, "5678.mlut", "Caption", 0, 1.0f},
        {{{"nsid", "the-id"}, {"nscaption", "Caption"}}, "9.mlut", "the-id", 0, 1.0f},
        {{{"nsexpandBlendingMode", "2"}}, "noext", "noext", 2, 1.0f},
    };
    for (const auto& c : cases) {
        auto file = read_mlut_file(write(c.name, fixture::mlut_packet(c.attributes, luts, key)), key);
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->get_id(), c.id) << c.name;
        EXPECT_EQ(file->get_expand_blending_mode(), c.mode) << c.name;
        EXPECT_FLOAT_EQ(file->get_expand_impact(), c.impact) << c.name;
    }
}

TEST_F(ProfileFiles, MlutPayloadRules)
{
    // A fourth payload is an ordinary attribute.
    auto four = luts;
    four.push_back(lut_image(0.4f));
    auto file = read_mlut_file(write("four.mlut", fixture::mlut_packet(film_attributes, four, key)), key);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->luts, luts);
    EXPECT_TRUE(file->attributes.count(mlut_lut_property(4)));

    // Without a key nothing is deciphered and, without a cache folder, nothing is written.
    auto plain = read_mlut_file(write("plain.mlut", fixture::mlut_packet(film_attributes, luts, key)), {}, "", false);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->luts.empty());
    EXPECT_TRUE(cache_files().empty());
    Blowfish chain(key);
    std::vector<uint8_t> first, second;
    chain.encrypt(luts[0], first);
    chain.encrypt(luts[1], second);
    EXPECT_EQ(plain->attributes.at(mlut_lut_property(1))->toString(), fixture::base64_encode(first));
    EXPECT_EQ(plain->attributes.at(mlut_lut_property(2))->toString(), fixture::base64_encode(second));

    // The payloads form one chain: deciphering the second with a fresh object spoils its first block.
    Blowfish fresh(key);
    std::vector<uint8_t> alone;
    ASSERT_FALSE(fresh.decrypt(base64_decode(plain->attributes.at(mlut_lut_property(2))->toString()), alone));
    ASSERT_EQ(alone.size(), luts[1].size());
    EXPECT_FALSE(std::equal(alone.begin(), alone.begin() + 8, luts[1].begin()));
    EXPECT_TRUE(std::equal(alone.begin() + 8, alone.end(), luts[1].begin() + 8));
}

TEST_F(ProfileFiles, MlutFailures)
{
    struct Case { const char* what; std::string packet; std::vector<uint8_t> key; int code; std::string text; };
    const auto wrong_key = std::vector<uint8_t>(32, 0x55);
    const Case cases[] = {
        {"not xmp", "<x:xmpmeta><broken", key, 504, "could not be parsed"},
        {"no LUT image", fixture::mlut_packet(film_attributes, {}, key), key, 504, "holds no LUT image"},
        {"wrong key", fixture::mlut_packet(film_attributes, luts, key), wrong_key, 504, "could not be deciphered"},
        {"LUT image of no bytes", fixture::mlut_packet(film_attributes, {luts[0], {}}, key), key, 504, "LUT image 2 is empty"},
    };
    for (const auto& c : cases) {
        const auto path = write("bad.mlut", c.packet);
        auto file = read_mlut_file(path, c.key, cache, false);
        ASSERT_FALSE(file) << c.what;
        EXPECT_EQ(file.error().code(), c.code) << c.what;
        EXPECT_NE(file.error().message().find(c.text), std::string::npos) << c.what << ": " << file.error().message();
        EXPECT_EQ(file.error().message().rfind("Celluvia error: mlut xmp file " + path, 0), 0u) << c.what;
    }
    auto missing = read_mlut_file((dir / "missing.mlut").string(), key, cache, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), 502);
}

namespace {

// Armed with a path, reads of that file are counted, and, when it is to grow, go on past its end as
// if it grew while it is read, until twice the largest profile was added: a reader that never
// stops ends there.
std::atomic<bool> watching{false};
std::string watched_path;
bool growing = false;
uint64_t bytes_read = 0;
uint64_t grown = 0;
constexpr uint64_t most_growth = uint64_t{2} << 30;

void watch(const std::string& path, bool grow)
{
    watched_path = fs::canonical(path).string();
    growing = grow;
    bytes_read = grown = 0;
    watching = true;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    ssize_t n = real(fd, buffer, count);
    if (!watching.load() || n < 0)
        return n;
    char target[4096] = {};
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string_view(target, static_cast<size_t>(length)) != watched_path)
        return n;
    if (n == 0 && count > 0 && growing && grown < most_growth) {
        std::memset(buffer, ' ', count);
        grown += count;
        n = static_cast<ssize_t>(count);
    }
    bytes_read += static_cast<uint64_t>(n);
    return n;
}

// Whatever lies at a profile's path, the readers refuse it by name: anything but a regular file with
// one text, and a file larger than any profile can be before reading it, told with its size. One
// that grows while it is read is read no further than that.
TEST_F(ProfileFiles, WhatCannotBeAProfileIsRefusedUnread)
{
    using Read = std::function<expected<std::string>(const std::string&)>;
    const Read mlut = [&](const std::string& path) -> expected<std::string> {
        auto file = read_mlut_file(path, key, cache, false);
        if (!file) return unexpected(file.error());
        return file->get_id();
    };
    const Read clut = [&](const std::string& path) -> expected<std::string> {
        auto file = read_clut_file(path, key, cache, false);
        if (!file) return unexpected(file.error());
        return std::string("read");
    };
    struct Case {
        const char* what;
        const char* kind;
        std::function<int(const std::string&)> make;
        std::string told;
    };
    constexpr uint64_t huge = uint64_t{2} << 30;
    const auto sparse = [](uint64_t size) {
        return [size](const std::string& path) { std::ofstream{path}; fs::resize_file(path, size); return 0; };
    };
    const Case cases[] = {
        {"a FIFO", "mlut", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600); }, " is not a regular file"},
        {"a socket", "mlut", [](const std::string& path) { return ::mknod(path.c_str(), S_IFSOCK | 0600, 0); },
         " is not a regular file"},
        {"a socket", "clut", [](const std::string& path) { return ::mknod(path.c_str(), S_IFSOCK | 0600, 0); },
         " is not a regular file"},
        {"a folder", "clut", [](const std::string& path) { return ::mkdir(path.c_str(), 0700); }, " is not a regular file"},
        {"a link to a socket", "mlut",
         [&](const std::string& path) {
             ::mknod((dir / "socket").c_str(), S_IFSOCK | 0600, 0);
             return ::symlink("socket", path.c_str());
         },
         " is not a regular file"},
        {"a link to nothing", "mlut", [](const std::string& path) { return ::symlink("nothing", path.c_str()); },
         " could not be opened or found"},
        {"a huge file", "mlut", sparse(huge), " is " + std::to_string(huge) + " bytes, larger than any profile can be"},
        {"a huge file", "clut", sparse(huge / 2),
         " is " + std::to_string(huge / 2) + " bytes, larger than any profile can be"},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / (std::string("bad.") + c.kind)).string();
        fs::remove_all(path);
        ASSERT_EQ(c.make(path), 0) << c.what;
        bytes_read = 0;
        if (fs::is_regular_file(path))
            watch(path, false);
        const auto read = (std::string_view(c.kind) == "mlut" ? mlut : clut)(path);
        watching = false;
        EXPECT_EQ(bytes_read, 0u) << c.what << " was read";
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error().code(), 502) << c.what;
        EXPECT_EQ(read.error().message(), "Celluvia error: " + std::string(c.kind) + " xmp file " + path + c.told)
            << c.what << " of a " << c.kind;
        fs::remove_all(path);
        fs::remove(dir / "socket");
    }

    // A camera profile that grows while it is read, from a size any profile may have.
    const auto path = write("growing.clut", fixture::clut_packet({{"nsid", "cam"}}, luts[0], key));
    watch(path, true);
    const auto read = clut(path);
    watching = false;
    ASSERT_FALSE(read);
    const std::string head = "Celluvia error: clut xmp file " + path + " is ";
    const std::string tail = " bytes, larger than any profile can be";
    EXPECT_TRUE(read.error().message().starts_with(head) && read.error().message().ends_with(tail))
        << read.error().message();
    EXPECT_LT(grown, most_growth) << "read on and on";
    // Every byte but the one that told it was too large fitted in a profile: no more was read.
    const uint64_t told = std::stoull(read.error().message().substr(head.size()));
    EXPECT_EQ(told, fs::file_size(path) + grown);
    EXPECT_TRUE(clut(path)) << "the file itself is a profile";
}

TEST_F(ProfileFiles, CacheBaseName)
{
    EXPECT_EQ(MlutFile("p", "/c/").cache_base(), "/c/mlut_" + std::to_string(fnv1a_64("p")));
    EXPECT_EQ(MlutFile("p", "/c").cache_base(), "/c/mlut_" + std::to_string(fnv1a_64("p")));
    EXPECT_EQ(MlutFile("p", "c\\").cache_base(), "c\\/mlut_" + std::to_string(fnv1a_64("p")));
    EXPECT_EQ(ClutFile("p", "/c").clut_cache_path(), "/c/clut_" + std::to_string(fnv1a_64("p")) + ".clut");
    EXPECT_EQ(MlutFile("p", "/c").clut_cache_path(2), "/c/mlut_" + std::to_string(fnv1a_64("p")) + ".clut2");
    EXPECT_EQ(MlutFile("/a/b/name.v2.mlut", "").get_file_stem(), "name.v2");
}

TEST_F(ProfileFiles, ClutReadAndSideFiles)
{
    const fixture::Attributes attributes = {{"nsid", "cam-1"}, {"nscaption", "Cam"}};
    const auto path = write("cam.clut", fixture::clut_packet(attributes, luts[0], key));
    auto first = read_clut_file(path, key, cache, false);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->lut, luts[0]);
    EXPECT_EQ(first->attributes.at(std::string(clut_attribute_prefix) + "nsid")->toString(), "cam-1");
    const std::string base = "clut_" + std::to_string(fnv1a_64(path));
    EXPECT_EQ(cache_files(), (std::vector<std::string>{base + ".clut", base + ".meta"}));

    // The second read comes from the side files alone: a mark put in them shows.
    mark_side_file(first->meta_cache_path(), "Cam", "Cas");
    auto second = read_clut_file(path, key, cache, false);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->lut, luts[0]);
    EXPECT_EQ(second->attributes.at(std::string(clut_attribute_prefix) + "nscaption")->toString(), "Cas");

    // A damaged image side file falls back to the profile file.
    fs::resize_file(first->clut_cache_path(), 3);
    auto third = read_clut_file(path, key, cache, false);
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(third->lut, luts[0]);
}

TEST_F(ProfileFiles, ClutPayloadRules)
{
    // List entries 1 and 2: the first is the LUT, the second stays an attribute.
    auto both = fixture::mlut_packet({}, {luts[0], luts[1]}, key);
    // A camera packet carries its attributes under the camera prefix; the LUT list is shared.
    const auto at = both.find("mlutAttributes");
    both.replace(at, 14, "clutAttributes");
    both.replace(both.find("mlutAttributes"), 14, "clutAttributes");
    auto file = read_clut_file(write("two.clut", both), key, "", false);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->lut, luts[0]);
    EXPECT_TRUE(file->attributes.count(mlut_lut_property(2)));

    // Without a key: no LUT, but both side files are written, and every read parses again.
    const auto path = write("nokey.clut", fixture::clut_packet({{"nsid", "x"}}, luts[0], key));
    auto plain = read_clut_file(path, {}, cache, false);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->lut.empty());
    EXPECT_EQ(cache_files().size(), 2u);
    fs::remove(path);
    auto again = read_clut_file(path, {}, cache, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), 502);
    EXPECT_EQ(again.error().message(), "Celluvia error: clut xmp file " + path + " could not be opened or found");

    // With a key, a packet without its LUT is refused.
    auto empty = read_clut_file(write("empty.clut", fixture::mlut_packet({}, {}, key)), key, "", false);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code(), 504);
}

// A new revision written at the same path is read, not the side files of the old one.
TEST_F(ProfileFiles, SideFilesFollowTheProfileFile)
{
    using namespace std::chrono_literals;
    const auto write_in_place = [&](const std::string& name, const std::string& text) { return write(name, text); };
    const auto write_and_rename = [&](const std::string& name, const std::string& text) {
        write(name + ".new", text);
        fs::rename(dir / (name + ".new"), dir / name);
        return (dir / name).string();
    };
    struct Case {
        const char* what;
        std::function<std::string(const std::string&, const std::string&)> put;
        std::vector<std::vector<uint8_t>> second_luts;
        bool same_times;  // the new revision keeps the old modification time
    };
    const Case cases[] = {
        {"rewritten in place", write_in_place, {luts[2], luts[1]}, false},
        {"replaced by a rename", write_and_rename, {luts[2], luts[1]}, false},
        {"same size and modification time", write_in_place, luts, true},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.what) + ".mlut";
        fixture::Attributes first_attributes = film_attributes, second_attributes = film_attributes;
        second_attributes[1].second = "Film B";
        const auto path = c.put(name, fixture::mlut_packet(first_attributes, luts, key));
        auto first = read_mlut_file(path, key, cache, false);
        ASSERT_TRUE(first) << c.what;
        ASSERT_EQ(first->get_caption(), "Film A");
        const auto old_time = fs::last_write_time(path);
        std::this_thread::sleep_for(20ms); // file times move in steps of a few milliseconds
        c.put(name, fixture::mlut_packet(second_attributes, c.second_luts, key));
        if (c.same_times) fs::last_write_time(path, old_time);

        auto second = read_mlut_file(path, key, cache, false);
        ASSERT_TRUE(second) << c.what << ": " << second.error().message();
        EXPECT_EQ(second->get_caption(), "Film B") << c.what;
        EXPECT_EQ(second->luts, c.second_luts) << c.what;
        // The side files now follow the new revision.
        auto third = read_mlut_file(path, key, cache, false);
        ASSERT_TRUE(third) << c.what;
        EXPECT_EQ(third->get_caption(), "Film B") << c.what;
    }

    // The same for a camera profile.
    const auto path = write("cam.clut", fixture::clut_packet({{"nscaption", "Cam 1"}}, luts[0], key));
    ASSERT_TRUE(read_clut_file(path, key, cache, false));
    std::this_thread::sleep_for(20ms);
    write("cam.clut", fixture::clut_packet({{"nscaption", "Cam 2"}}, luts[1], key));
    auto camera = read_clut_file(path, key, cache, false);
    ASSERT_TRUE(camera) << camera.error().message();
    EXPECT_EQ(camera->lut, luts[1]);
    EXPECT_EQ(camera->attributes.at(std::string(clut_attribute_prefix) + "nscaption")->toString(), "Cam 2");
}

// The late writer's order: B (new revision) writes its LUT side files, A (old revision) writes its
// LUT side files and metadata, then B's metadata lands. The metadata then names the profile file as
// it is, but the LUT side files are A's: the read must give the profile file's own tables.
TEST_F(ProfileFiles, LateMetadataNeverPairsWithAnotherRevisionsImages)
{
    fixture::Attributes a_attributes = film_attributes, b_attributes = film_attributes;
    b_attributes[1].second = "Film B";
    const std::vector<std::vector<uint8_t>> b_luts = {luts[2], luts[0], luts[1]};
    const auto read_text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    const auto path = write("late.mlut", fixture::mlut_packet(b_attributes, b_luts, key));
    ASSERT_TRUE(read_mlut_file(path, key, cache, false));
    const std::string meta_path = MlutFile(path, cache).meta_cache_path();
    const std::string b_meta = read_text(meta_path);
    ASSERT_TRUE(parse_mlut_xmp(fixture::mlut_packet(a_attributes, luts, key), key, path, cache));
    std::ofstream(meta_path, std::ios::binary | std::ios::trunc) << b_meta;
    for (int pass = 0; pass < 2; ++pass) {
        auto film = read_mlut_file(path, key, cache, false);
        ASSERT_TRUE(film) << film.error().message();
        EXPECT_EQ(film->get_caption(), "Film B") << pass;
        EXPECT_TRUE(film->luts == b_luts) << "pass " << pass << ": LUT images of another revision";
    }

    // The same for a camera profile.
    const auto camera_path = write("late.clut", fixture::clut_packet({{"nscaption", "Cam B"}}, luts[1], key));
    ASSERT_TRUE(read_clut_file(camera_path, key, cache, false));
    const std::string camera_meta_path = ClutFile(camera_path, cache).meta_cache_path();
    const std::string camera_b_meta = read_text(camera_meta_path);
    ASSERT_TRUE(parse_clut_xmp(fixture::clut_packet({{"nscaption", "Cam A"}}, luts[0], key), key, camera_path, cache));
    std::ofstream(camera_meta_path, std::ios::binary | std::ios::trunc) << camera_b_meta;
    auto camera = read_clut_file(camera_path, key, cache, false);
    ASSERT_TRUE(camera) << camera.error().message();
    EXPECT_EQ(camera->attributes.at(std::string(clut_attribute_prefix) + "nscaption")->toString(), "Cam B");
    EXPECT_TRUE(camera->lut == luts[1]) << "LUT image of another revision";
}

// Readers with a cache folder while the profile file is swapped between two revisions: every
// read is one revision whole, never the caption of one with the images of the other.
TEST_F(ProfileFiles, SwappedRevisionsNeverMixInARead)
{
    fixture::Attributes b_attributes = film_attributes;
    b_attributes[1].second = "Film B";
    const std::vector<std::vector<uint8_t>> b_luts = {luts[2], luts[0], luts[1]};
    const std::string packets[2] = {fixture::mlut_packet(film_attributes, luts, key),
                                    fixture::mlut_packet(b_attributes, b_luts, key)};
    const auto path = write("swapped.mlut", packets[0]);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 1; !stop.load(); ++i) {
            write("swapped.next", packets[i % 2]);
            fs::rename(dir / "swapped.next", path);
        }
    });
    std::atomic<int> whole{0}, mixed{0}, failed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                auto film = read_mlut_file(path, key, cache, false);
                if (!film) {
                    ++failed;
                    continue;
                }
                const bool is_a = film->get_caption() == "Film A" && film->luts == luts;
                const bool is_b = film->get_caption() == "Film B" && film->luts == b_luts;
                ++(is_a || is_b ? whole : mixed);
            }
        });
    }
    for (auto& reader : readers) reader.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(mixed.load(), 0) << "of " << whole.load() + mixed.load() << " reads";
    EXPECT_EQ(failed.load(), 0);
}

// mlut and clut side files of one path never collide.
TEST_F(ProfileFiles, SideFilesOfBothKindsCoexist)
{
    EXPECT_NE(MlutFile("same", cache).meta_cache_path(), ClutFile("same", cache).meta_cache_path());
}

// The toolkit's complaints go to our log, not to standard error.
TEST_F(ProfileFiles, ToolkitWarningsGoToTheLog)
{
    const auto path = write("broken.mlut", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><unclosed>");
    const auto log_size = fs::exists(log_file_path()) ? fs::file_size(log_file_path()) : 0;
    testing::internal::CaptureStderr();
    auto file = read_mlut_file(path, key, "", false);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code(), 504);
    EXPECT_EQ(errors, "");
    ASSERT_TRUE(fs::exists(log_file_path()));
    EXPECT_GT(fs::file_size(log_file_path()), log_size);
}

// Readers of both kinds on several threads share the one toolkit, which is never torn down.
TEST_F(ProfileFiles, ConcurrentReadersShareTheToolkit)
{
    const auto mlut = write("a.mlut", fixture::mlut_packet(film_attributes, luts, key));
    const auto clut = write("a.clut", fixture::clut_packet({{"nsid", "c"}}, luts[1], key));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                if (t % 2 == 0) {
                    auto file = read_mlut_file(mlut, key, "", true);
                    if (file && file->luts == luts && file->get_id() == "film-a") ++good;
                } else {
                    auto file = read_clut_file(clut, key, "", true);
                    if (file && file->lut == luts[1]) ++good;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 40);
}
