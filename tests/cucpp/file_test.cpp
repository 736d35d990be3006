#include "celluvia/platform/file.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <mutex>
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

// The user's own data is the user's alone; a document the user names gets the rights any new file
// gets, or keeps those of the file it replaces.
TEST(WholeWrites, TheRightsOfTheFileMadeAreAsAsked)
{
    ScratchDir scratch;
    const mode_t umask_before = ::umask(027);
    const auto mode = [](const std::string& path) { return std::filesystem::status(path).permissions(); };
    const std::string own = scratch / "profile.mlut", made = scratch / "render.png", kept = scratch / "old.png";
    std::ofstream(kept) << "old";
    std::filesystem::permissions(kept, std::filesystem::perms(0664));
    EXPECT_FALSE(write_file_whole(own, std::string_view("x")));
    EXPECT_FALSE(write_file_whole(made, std::string_view("x"), {}, WholeFileRights::as_a_new_file));
    EXPECT_FALSE(write_file_whole(kept, std::string_view("x"), {}, WholeFileRights::as_a_new_file));
    ::umask(umask_before);
    EXPECT_EQ(mode(own), std::filesystem::perms(0600));
    EXPECT_EQ(mode(made), std::filesystem::perms(0640));
    EXPECT_EQ(mode(kept), std::filesystem::perms(0664));
    EXPECT_EQ(read_file(kept), "x");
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
    // Long enough to hold the mark where it belongs, but another one there.
    EXPECT_EQ(whole_write_target("clut_12.meta.celluvia-copy.Ab12Cd"), "");
}

namespace {

// The interposers below record the calls of whole writes while a case records, each as the call and
// the path of its descriptor or its path argument, and fail the next call of one kind on a path
// that a test picks with an error. close and fsync do their work before they fail, as a file
// system that could not keep what was written may report only there.
struct Interposed {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> calls;
    std::string call;
    std::function<bool(const std::string&)> on;
    int error = 0;
};
std::atomic<bool> interposing{false};

Interposed& interposed()
{
    static auto* state = new Interposed; // never destroyed: descriptors close until the very end
    return *state;
}

std::string descriptor_path(int fd)
{
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The error the call must end with, 0 for none.
int interpose(const char* call, const std::string& path)
{
    Interposed& state = interposed();
    std::lock_guard<std::mutex> held(state.lock);
    state.calls.emplace_back(call, path);
    if (state.error == 0 || state.call != call || !state.on(path))
        return 0;
    return std::exchange(state.error, 0);
}

void interpose_from_now(const std::string& call = {}, std::function<bool(const std::string&)> on = {}, int error = 0)
{
    Interposed& state = interposed();
    std::lock_guard<std::mutex> held(state.lock);
    state.calls.clear();
    state.call = call;
    state.on = std::move(on);
    state.error = error;
    interposing = true;
}

// Stops, and says whether the fault armed was met.
bool interpose_no_more()
{
    interposing = false;
    Interposed& state = interposed();
    std::lock_guard<std::mutex> held(state.lock);
    return std::exchange(state.error, 0) == 0;
}

template <class Real>
Real real_call(const char* name)
{
    return reinterpret_cast<Real>(::dlsym(RTLD_NEXT, name));
}

int open_as(const char* name, const char* path, int flags, mode_t mode)
{
    using Open = int (*)(const char*, int, ...);
    static const Open real_open = real_call<Open>("open");
    static const Open real_open64 = real_call<Open>("open64");
    if (interposing.load()) {
        if (const int error = interpose("open", path)) {
            errno = error;
            return -1;
        }
    }
    return (std::string_view(name) == "open" ? real_open : real_open64)(path, flags, mode);
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_as("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_as("open64", path, flags, mode);
}

extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const Close real = real_call<Close>("close");
    const int error = interposing.load() ? interpose("close", descriptor_path(fd)) : 0;
    const int rc = real(fd);
    if (error == 0)
        return rc;
    errno = error;
    return -1;
}

extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real = real_call<Fsync>("fsync");
    const int error = interposing.load() ? interpose("fsync", descriptor_path(fd)) : 0;
    const int rc = real(fd);
    if (error == 0)
        return rc;
    errno = error;
    return -1;
}

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename real = real_call<Rename>("rename");
    if (interposing.load()) {
        if (const int error = interpose("rename", from)) {
            errno = error;
            return -1;
        }
    }
    return real(from, to);
}

// A close that fails is a failed write: the target keeps its old bytes and no temporary file stays.
TEST(WholeWrites, AFailedCloseIsAFailedWrite)
{
    ScratchDir scratch;
    const std::string path = scratch / "profile.mlut";
    std::ofstream(path) << "old whole file";
    interpose_from_now("close", [](const std::string& named) { return named.find(".celluvia-part.") != std::string::npos; },
                       EIO);
    const Error error = write_file_whole(path, std::string_view("new whole file"));
    ASSERT_TRUE(interpose_no_more()) << "the write closed no temporary file";
    ASSERT_TRUE(error);
    EXPECT_NE(error.message().find(path), std::string::npos) << error.message();
    EXPECT_EQ(read_file(path), "old whole file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);

    // The next write, whose close goes well, is whole.
    EXPECT_FALSE(write_file_whole(path, std::string_view("new whole file")));
    EXPECT_EQ(read_file(path), "new whole file");
}

// A whole write syncs its temporary file before the rename and the folder after it, in that order.
// A failed sync of the file is a failed write that leaves the target as it was; a failed sync of the
// folder is told with the new file in place, except where the file system cannot sync folders
// (EINVAL). A folder the account may write and search but not read, which cannot be opened for the
// sync, leaves the write a success; one that cannot be opened for another reason fails it.
TEST(WholeWrites, TheFileAndThenItsFolderReachTheDisk)
{
    struct Case {
        const char* what;
        const char* call;    // the call that fails, on
        const char* on;      // "temporary" or "folder"
        int error;
        const char* told;    // the text after the path, empty for success
        const char* content; // the target's after the write
        std::vector<std::string> calls;
    };
    const std::vector<std::string> whole = {"fsync temporary", "close temporary", "rename temporary", "open folder",
                                            "fsync folder", "close folder"};
    const Case cases[] = {
        {"no fault", "", "", 0, "", "new", whole},
        {"the file's sync fails", "fsync", "temporary", EIO, " could not be written: Input/output error", "old",
         {"fsync temporary", "close temporary"}},
        {"the folder's sync fails", "fsync", "folder", EIO,
         " was written but its folder could not be synced: Input/output error", "new", whole},
        {"the folder cannot be synced on its file system", "fsync", "folder", EINVAL, "", "new", whole},
        // Write and search rights but no read (mode 0300); modes do not bind root, whose open is
        // refused here as the mode would refuse it.
        {"the folder cannot be opened", "open", "folder", EACCES, "", "new",
         {"fsync temporary", "close temporary", "rename temporary", "open folder"}},
        // Only for want of the right to read: out of descriptors or memory, the write fails.
        {"no descriptor is left to open the folder", "open", "folder", EMFILE,
         " was written but its folder could not be synced: Too many open files", "new",
         {"fsync temporary", "close temporary", "rename temporary", "open folder"}},
        {"no memory is left to open the folder", "open", "folder", ENOMEM,
         " was written but its folder could not be synced: Cannot allocate memory", "new",
         {"fsync temporary", "close temporary", "rename temporary", "open folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string folder = std::filesystem::canonical(scratch.path()).string();
        const std::string path = folder + "/profile.mlut";
        std::ofstream(path) << "old";
        const bool unreadable = std::string_view(c.call) == "open" && c.error == EACCES;
        if (unreadable)
            ::chmod(folder.c_str(), 0300);
        const bool armed = *c.call && !(unreadable && ::geteuid() != 0);
        const bool on_folder = std::string_view(c.on) == "folder";
        interpose_from_now(armed ? c.call : "", [&](const std::string& named) {
            return on_folder ? named == folder : whole_write_target(std::filesystem::path(named).filename().string()) == "profile.mlut";
        }, armed ? c.error : 0);
        const Error error = write_file_whole(path, std::string_view("new"));
        const bool met = interpose_no_more();
        ::chmod(folder.c_str(), 0700);
        EXPECT_TRUE(met) << "no " << c.call << " of the " << c.on;
        EXPECT_EQ(error.message(), *c.told ? "Celluvia error: " + path + c.told : "OK");
        EXPECT_EQ(read_file(path), c.content);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "a temporary file stayed";
        std::vector<std::string> calls;
        for (const auto& [call, named] : interposed().calls) {
            const std::string name = std::filesystem::path(named).filename().string();
            if (named == folder)
                calls.push_back(call + " folder");
            else if (named.rfind(folder + "/", 0) == 0 && whole_write_target(name) == "profile.mlut")
                calls.push_back(call + " temporary");
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// A live writer's temporary file, however old, is locked against the cleanup from its making to its
// rename.
TEST(WholeWrites, ACleanupLeavesTheTemporaryFileOfALiveWrite)
{
    ScratchDir scratch;
    const std::string path = scratch / "profile.mlut";
    std::ofstream(path) << "old";
    bool kept = false;
    const Error error = write_file_whole(path, std::string_view("new"), [&] {
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
            if (whole_write_target(entry.path().filename().string()).empty())
                continue;
            const struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
            remove_stale_files(scratch.path(), [](std::string_view name) { return !whole_write_target(name).empty(); });
            kept = std::filesystem::exists(entry.path());
        }
    });
    EXPECT_TRUE(kept);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(read_file(path), "new");
}

namespace {

// A folder laid out for the cleanups' ways in: "real" and "box/inner" each hold an aged leftover, and
// links lead to them.
struct Ways {
    ScratchDir scratch;
    std::string root = std::filesystem::canonical(scratch.path()).string(); // no link of anyone on its way
    const std::string leftover = "mlut_1.meta.celluvia-part.Ag0000";

    Ways()
    {
        std::filesystem::create_directories(root + "/real");
        std::filesystem::create_directories(root + "/box/inner");
        std::filesystem::create_directory_symlink("real", root + "/own");
        std::filesystem::create_directory_symlink("own", root + "/own-to-own");
        std::filesystem::create_directory_symlink(root + "/box", root + "/own-box");
    }

    // Lays an aged leftover in `folder`, cleans `given` and says whether the leftover went.
    bool cleaned(const std::string& given, const std::string& folder) const
    {
        const std::string file = root + "/" + folder + "/" + leftover;
        std::ofstream(file) << "x";
        const struct timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        remove_stale_files(given, [](std::string_view name) { return !whole_write_target(name).empty(); });
        return !std::filesystem::exists(file);
    }
};

} // namespace

// The account's own links are followed in every spelling of the folder's path.
TEST(WholeWrites, AFolderReachedThroughTheAccountsOwnLinksIsCleaned)
{
    Ways ways;
    const std::pair<const char*, const char*> given[] = {
        {"real", "real"}, {"own", "real"}, {"own/", "real"}, {"own/.", "real"}, {"own/./", "real"},
        {"own-to-own", "real"}, {"own-to-own/", "real"}, {"own-box/inner", "box/inner"},
        {"own-box/inner/../inner", "box/inner"}, {"own/../box//inner", "box/inner"},
    };
    for (const auto& [path, folder] : given)
        EXPECT_TRUE(ways.cleaned(ways.root + "/" + path, folder)) << path;
    // A relative path, from where the process is.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(ways.root);
    const bool relative = ways.cleaned("own/", "real");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(relative);
}

// A link of another account, wherever it stands on the way and however the path is spelled, stops
// the cleanup: the folder behind it could be anyone's.
TEST(WholeWrites, NoSpellingOfAnotherAccountsLinkIsFollowed)
{
    Ways ways;
    std::filesystem::create_directory_symlink("real", ways.root + "/other");
    if (::lchown((ways.root + "/other").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "only root can give a link to another account";
    std::filesystem::create_directory_symlink("box", ways.root + "/other-box");
    ASSERT_EQ(::lchown((ways.root + "/other-box").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
    std::filesystem::create_directory_symlink("own", ways.root + "/other-to-own");
    ASSERT_EQ(::lchown((ways.root + "/other-to-own").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
    std::filesystem::create_directory_symlink("other", ways.root + "/own-to-other");
    const std::pair<const char*, const char*> given[] = {
        {"other", "real"}, {"other/", "real"}, {"other/.", "real"}, {"own-to-other", "real"},
        {"own-to-other/", "real"}, {"other-to-own", "real"}, {"other-box/inner", "box/inner"},
        {"other-box/inner/", "box/inner"}, {"other-box/../real", "real"},
    };
    for (const auto& [path, folder] : given)
        EXPECT_FALSE(ways.cleaned(ways.root + "/" + path, folder)) << path;
    EXPECT_TRUE(ways.cleaned(ways.root + "/own/", "real")) << "the account's own way in";
}

// The walk follows at most 40 links: a link loop on the way ("loop-a" -> "loop-b" -> "loop-a") ends the
// cleanup at once with nothing removed, where the way past it ("/../real") would reach a leftover.
// The cleanup runs in a child process, so that a walk that never ends fails here instead of hanging.
TEST(WholeWrites, ALinkLoopOnTheWayEndsTheCleanupWithNothingRemoved)
{
    Ways ways;
    std::filesystem::create_directory_symlink("loop-b", ways.root + "/loop-a");
    std::filesystem::create_directory_symlink("loop-a", ways.root + "/loop-b");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(ways.cleaned(ways.root + "/loop-a/../real", "real") ? 1 : 0);
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 3000 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++waited)
        ::usleep(10000);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the cleanup had not ended after 30 seconds";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the leftover went";
    EXPECT_TRUE(ways.cleaned(ways.root + "/own/../real", "real")) << "the same way without the loop";
}
