#include "celluvia/platform/file.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace celluvia;
using namespace celluvia::test;

TEST(Base64, DecodesOnlyAlphabetCharacters)
{
    struct Case { std::string text; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {"QUJD", {'A', 'B', 'C'}},
        {"QUI=", {'A', 'B'}},
        {"QUI", {'A', 'B'}},
        {"QQ==", {'A'}},
        {"QU\r\nJD", {'A', 'B', 'C'}},
        {"Q", {}},
        {"", {}},
        {"QQ==QQ==", {0x41, 0x04, 0x10}},
        {"Q-U_J D", {'A', 'B', 'C'}},           // URL-safe characters and blanks are skipped
        {"Q\x80U\xffJD", {'A', 'B', 'C'}},       // so are bytes above 0x7F
        {"////", {0xFF, 0xFF, 0xFF}},
        {"+++", {0xFB, 0xEF}},
        {"AAECAwQF", {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
        const std::span bytes(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(base64_decode(bytes), c.bytes) << c.text;
    }
}

TEST(FileAccess, ChecksWithAccessModes)
{
    ScratchDir scratch;
    write_file(scratch / "file", "x");
    struct Case { std::string path; int mode; int code; };
    const Case cases[] = {
        {scratch.path(), 4, 0}, {scratch.path(), 6, 0}, {scratch / "file", 0, 0}, {scratch / "file", 4, 0},
        {scratch / "missing", 0, 505}, {scratch / "missing", 4, 505}, {"", 4, 505},
    };
    for (const auto& c : cases) {
        const Error error = check_file_access(c.path, c.mode);
        EXPECT_EQ(error.code(), c.code) << c.path << " " << c.mode;
        const std::string expected =
            c.code ? "Celluvia error: File " + c.path + " could not be found or has no certain permissions" : "OK";
        EXPECT_EQ(error.message(), expected);
    }
}

TEST(FileAccess, CreatesFolderTrees)
{
    using Create = Error (*)(const std::string&);
    const struct {
        const char* name;
        Create create;
        std::filesystem::perms made; // the mode of a folder it makes, under the umask 022
    } functions[] = {
        {"create_directories", create_directories, static_cast<std::filesystem::perms>(0755)},
        {"create_private_directories", create_private_directories, std::filesystem::perms::owner_all},
    };
    const mode_t umask_before = ::umask(022);
    for (const auto& f : functions) {
        SCOPED_TRACE(f.name);
        ScratchDir scratch;
        write_file(scratch / "file", "x");
        std::filesystem::create_directory(scratch / "open");
        std::filesystem::permissions(scratch / "open", static_cast<std::filesystem::perms>(0751));
        struct Case { std::string path; int code; std::string message; };
        const Case cases[] = {
            {scratch / "a/b/c", 0, "OK"},
            {scratch / "a/b/c", 0, "OK"}, // already there
            {scratch / "d/e/", 0, "OK"},
            {scratch / "open/f", 0, "OK"},
            {scratch / "file/below", 400, "Not a directory"},
            {scratch / "file", 400, "Not a directory"}, // a file stands where the folder should be
        };
        for (const auto& c : cases) {
            const Error error = f.create(c.path);
            EXPECT_EQ(error.code(), c.code) << c.path;
            EXPECT_EQ(error.message(), c.message) << c.path;
        }
        for (const char* made : {"a", "a/b", "a/b/c", "d", "d/e", "open/f"}) {
            EXPECT_TRUE(std::filesystem::is_directory(scratch / made)) << made;
            EXPECT_EQ(std::filesystem::status(scratch / made).permissions(), f.made) << made;
        }
        EXPECT_EQ(std::filesystem::status(scratch / "open").permissions(), static_cast<std::filesystem::perms>(0751))
            << "a folder that was there keeps its mode";
    }
    ::umask(umask_before);
}

TEST(Environment, UnsetAndEmptyVariablesReadAsEmptyText)
{
    // A name of this test's own, so no other test sees it.
    const char* name = "CELLUVIA_FILE_TEST_VARIABLE";
    ::unsetenv(name);
    EXPECT_EQ(getenv_utf8(name), "");
    ::setenv(name, "", 1);
    EXPECT_EQ(getenv_utf8(name), "");
    ::setenv(name, "v\xc3\xa4lue", 1);
    EXPECT_EQ(getenv_utf8(name), "v\xc3\xa4lue");
    ::unsetenv(name);
}

TEST(TextConversion, Utf8AndUtf16)
{
    struct Case { std::string utf8; std::u16string wide; bool round_trip; };
    const Case cases[] = {
        {"", u"", true},
        {"plain", u"plain", true},
        {"\xc3\xa4\xe2\x82\xac", u"\u00e4\u20ac", true},
        {"\xf0\x9f\x8e\x9e", u"\U0001F39E", true},        // a surrogate pair
        {"a\xff" "b", u"a\uFFFDb", false},                 // invalid byte
        {"\xc3", u"\uFFFD", false},                        // cut sequence
        {"\xc0\x80", u"\uFFFD", false},                    // overlong form
        {"\xed\xa0\x80", u"\uFFFD", false},                // encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_wide(c.utf8), c.wide) << c.utf8;
        if (c.round_trip) {
            EXPECT_EQ(wide_to_utf8(c.wide), c.utf8);
        }
    }
    EXPECT_EQ(wide_to_utf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd"); // lone surrogate
}

// A whole write replaces the file or leaves it as it was: stopped before its rename, only a
// temporary file of its own kind lies beside the old file.
TEST(WholeWrites, ReplaceTheFileOnlyByTheirRename)
{
    ScratchDir scratch;
    const std::string path = scratch / "profile.mlut";
    std::ofstream(path) << "old whole file";
    std::vector<std::string> beside;
    ASSERT_FALSE(write_file_whole(path, std::string_view("new whole file"), [&] {
        EXPECT_EQ(read_file(path), "old whole file");
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            beside.push_back(entry.path().filename().string());
    }));
    EXPECT_EQ(read_file(path), "new whole file");
    ASSERT_EQ(beside.size(), 2u);
    for (const auto& name : beside)
        EXPECT_TRUE(name == "profile.mlut" || whole_write_target(name) == "profile.mlut") << name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
    EXPECT_TRUE(write_file_whole(scratch / "no-folder/profile.mlut", std::string_view("x")));
}

// Only what a killed writer left goes: an old temporary file that no one holds. A live writer's
// file (locked, or made a moment ago), a link and its target, a file of another name stay.
TEST(WholeWrites, StaleTemporaryFilesAreRemovedOthersStay)
{
    ScratchDir scratch;
    const auto make = [&](const std::string& name, bool old) {
        const std::string path = scratch / name;
        std::ofstream(path) << "x";
        if (old) {
            const struct timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return path;
    };
    const auto leftover = [](std::string_view name) { return !whole_write_target(name).empty(); };
    const std::string stale = make("mlut_1.meta.celluvia-part.Ab12Cd", true);
    const std::string fresh = make("mlut_2.meta.celluvia-part.Ab12Cd", false);
    const std::string held = make("mlut_3.meta.celluvia-part.Ab12Cd", true);
    const std::string other = make("mlut_4.meta.Ab12Cd", true);
    const std::string target = make("target", true);
    const std::string link = scratch / "mlut_5.meta.celluvia-part.Ab12Cd";
    std::filesystem::create_symlink(target, link);
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    remove_stale_files(scratch.path(), leftover);
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const auto& kept : {fresh, held, other, target})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // Once its writer is gone, the held file goes too.
    ::close(holder);
    remove_stale_files(scratch.path(), leftover);
    EXPECT_FALSE(std::filesystem::exists(held));
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST(WholeWrites, OnlyTheirOwnMarkNamesATarget)
{
    EXPECT_EQ(whole_write_target("clut_12.meta.celluvia-part.Ab12Cd"), "clut_12.meta");
    for (const char* name : {"grades.sqlite", "notes.backup", "grade.cube12", "clut_12.meta.Ab12Cd",
                             ".celluvia-part.Ab12Cd", "clut_12.meta.celluvia-part.Ab12C", "clut_12.meta.celluvia-part.Ab-2Cd"})
        EXPECT_EQ(whole_write_target(name), "") << name;
}

namespace {

// Armed, the next close of a whole write's temporary file closes it and then reports EIO, as a
// file system that could not keep what was written may report only there.
std::atomic<bool> fail_next_temporary_close{false};

} // namespace

extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const Close real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    bool fail = false;
    if (fail_next_temporary_close.load()) {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        fail = n > 0 && std::string_view(target, static_cast<size_t>(n)).find(".celluvia-part.") != std::string_view::npos
               && fail_next_temporary_close.exchange(false);
    }
    const int rc = real(fd);
    if (!fail)
        return rc;
    errno = EIO;
    return -1;
}

// A close that fails is a failed write: the target keeps its old bytes and no temporary file stays.
TEST(WholeWrites, AFailedCloseIsAFailedWrite)
{
    ScratchDir scratch;
    const std::string path = scratch / "profile.mlut";
    std::ofstream(path) << "old whole file";
    fail_next_temporary_close = true;
    const Error error = write_file_whole(path, std::string_view("new whole file"));
    const bool armed = fail_next_temporary_close.exchange(false);
    ASSERT_FALSE(armed) << "the write closed no temporary file";
    ASSERT_TRUE(error);
    EXPECT_NE(error.message().find(path), std::string::npos) << error.message();
    EXPECT_EQ(read_file(path), "old whole file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);

    // The next write, whose close goes well, is whole.
    EXPECT_FALSE(write_file_whole(path, std::string_view("new whole file")));
    EXPECT_EQ(read_file(path), "new whole file");
}
