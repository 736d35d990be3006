#include "celluvia/platform/file.hpp"

#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <cctype>
#include <climits>
#include <deque>
#include <algorithm>
#include <vector>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace celluvia {

std::u16string utf8_to_wide(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        char32_t cp = 0;
        size_t len = 0;
        char32_t min = 0;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; min = 0x10000; }
        else { out.push_back(0xFFFD); ++i; continue; }
        size_t k = 1;
        for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k)
            cp = (cp << 6) | (s[i + k] & 0x3F);
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += k;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string wide_to_utf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string getenv_utf8(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

Error check_file_access(const std::string& path, int mode)
{
    if (::access(path.c_str(), mode) != 0)
        return make_error(505, error_text("File %s could not be found or has no certain permissions", path.c_str()));
    return ok();
}

Error create_directories(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    if (ec)
        return make_error(400, ec.message());
    return ok();
}

Error create_private_directories(const std::string& path)
{
    std::filesystem::path made;
    for (const auto& part : std::filesystem::path(path)) {
        if (part.empty()) // after a trailing separator
            continue;
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0)
            continue;
        const int error = errno;
        struct stat info {};
        if (::stat(made.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                continue;
            return make_error(400, std::system_category().message(ENOTDIR));
        }
        return make_error(400, std::system_category().message(error));
    }
    return ok();
}

std::vector<uint8_t> base64_decode(std::span<const uint8_t> text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t group = 0;
    int count = 0;
    for (uint8_t c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    }
    return out;
}

std::vector<uint8_t> base64_decode(const std::string& text)
{
    return base64_decode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string temp_directory()
{
    for (const char* name : {"TEMP", "TMPDIR"}) {
        std::string value = getenv_utf8(name);
        if (!value.empty())
            return value;
    }
    return "/tmp";
}

int open_regular_file(const std::string& path, bool& other_kind)
{
    other_kind = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return fd;
    const int failure = fd >= 0 ? ENOTSUP : errno;
    if (fd >= 0)
        ::close(fd);
    // A socket cannot be opened at all: what lies at the path tells it from a missing file.
    other_kind = fd >= 0 || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    errno = failure;
    return -1;
}

bool read_at_most(int fd, uint64_t most, std::string& bytes)
{
    char buffer[65536];
    while (bytes.size() <= most) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, most + 1 - bytes.size()));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool lock_file(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

namespace {

// Only write_file_whole names its temporary files so, before mkostemp's six characters.
constexpr std::string_view whole_write_mark = ".celluvia-part.";

std::string folder_of(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// The folder's entry, itself a new name, reaches the disk. A folder the account may write and search
// but not read cannot be opened for it and is left as it is: the new file is in place. Any other
// failure to open it (no descriptor or memory left) fails as a failed sync does.
int sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int failure = errno;
        if (failure == EACCES && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
            return 0;
        return failure;
    }
    int failure = 0;
    // EINVAL: a file system that cannot sync a folder, where nothing more can be done.
    if (::fsync(fd) != 0 && errno != EINVAL)
        failure = errno;
    ::close(fd);
    return failure;
}

// The process's umask, read where reading it changes nothing (setting it back races with other
// threads creating files).
mode_t process_umask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The rights the new file gets; mkostemp makes it 0600.
mode_t whole_file_mode(const std::string& path, WholeFileRights rights)
{
    if (rights == WholeFileRights::owner_only)
        return 0600;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 0777;
    return 0666 & ~process_umask();
}

} // namespace

Error write_file_whole(const std::string& path, std::span<const char> bytes,
                       const std::function<void()>& before_rename, WholeFileRights rights)
{
    return write_file_whole(path, [bytes](int fd) {
        for (size_t written = 0; written < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            written += static_cast<size_t>(n);
        }
        return 0;
    }, before_rename, rights);
}

Error write_file_whole(const std::string& path, const std::function<int(int fd)>& write,
                       const std::function<void()>& before_rename, WholeFileRights rights)
{
    std::string temporary = path + std::string(whole_write_mark) + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return make_error(400, error_text("%s could not be written: %s", path.c_str(), std::strerror(errno)));
    lock_file(fd);
    int failure = 0;
    if (const mode_t mode = whole_file_mode(path, rights); mode != 0600 && ::fchmod(fd, mode) != 0)
        failure = errno;
    if (!failure)
        failure = write(fd);
    if (!failure && ::fsync(fd) != 0)
        failure = errno;
    if (!failure && before_rename)
        before_rename();
    // A file system may report a write it could not keep only here. The descriptor is gone either way.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && std::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure) {
        ::unlink(temporary.c_str());
        return make_error(400, error_text("%s could not be written: %s", path.c_str(), std::strerror(failure)));
    }
    if (const int unsynced = sync_folder(folder_of(path)))
        return make_error(400, error_text("%s was written but its folder could not be synced: %s", path.c_str(),
                                          std::strerror(unsynced)));
    return ok();
}

std::string_view whole_write_target(std::string_view name)
{
    constexpr size_t random = 6; // the characters mkostemp fills in
    const size_t end = name.size() >= random ? name.size() - random : 0;
    if (end < whole_write_mark.size() + 1 || name.substr(end - whole_write_mark.size(), whole_write_mark.size()) != whole_write_mark)
        return {};
    for (const char c : name.substr(end))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return {};
    return name.substr(0, end - whole_write_mark.size());
}

namespace {

// Opens `folder` for listing, following on the way only symbolic links of this account, however the
// path is spelled (a link as any part, with "/" or "/." after it, a link to a link): -1 when the way
// holds another account's link or no folder is there. Each part is opened below the last one, so
// what was checked is what is opened.
int open_own_folder(const std::string& folder)
{
    constexpr int most_links = 40; // as the kernel's own walk
    std::deque<std::string> parts;
    const auto push_front_parts = [&parts](const std::string& path) {
        std::vector<std::string> split;
        for (size_t start = 0; start <= path.size();) {
            const size_t end = std::min(path.find('/', start), path.size());
            if (end > start && path.compare(start, end - start, ".") != 0)
                split.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        parts.insert(parts.begin(), split.begin(), split.end());
    };
    const auto open_start = [](const std::string& path) {
        return ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    };
    int dir = open_start(folder);
    push_front_parts(folder);
    int links = 0;
    while (dir >= 0 && !parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        const int next = ::openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (next < 0 || ::fstat(next, &st) != 0) {
            if (next >= 0)
                ::close(next);
            ::close(dir);
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(dir);
            dir = next;
            continue;
        }
        // The owner and the target are read from the one link that was opened.
        std::string target(PATH_MAX, '\0');
        const ssize_t length = S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() && ++links <= most_links
                                   ? ::readlinkat(next, "", target.data(), target.size())
                                   : -1;
        ::close(next);
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            ::close(dir);
            return -1;
        }
        target.resize(static_cast<size_t>(length));
        if (target[0] == '/') {
            ::close(dir);
            dir = open_start(target);
        }
        push_front_parts(target);
    }
    if (dir < 0)
        return -1;
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    return listed;
}

} // namespace

void remove_stale_files(const std::string& folder, const std::function<bool(std::string_view name)>& is_stale_name)
{
    // A writer locks its file right after making it and holds the lock until the file is renamed or
    // removed; a minute keeps a file made a moment ago, not yet locked, out of reach.
    constexpr time_t stale_after = 60;
    // A folder that the account reaches through its own links is cleaned where they lead; one behind
    // another account's link could be anyone's.
    const int dir = open_own_folder(folder);
    if (dir < 0)
        return;
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
        ::close(dir);
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !is_stale_name(name))
            continue;
        struct stat named {};
        // A file with a second name is not a writer's own: removing this name would not free it.
        if (::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)
            || named.st_nlink != 1 || named.st_uid != ::geteuid() || now - named.st_mtime < stale_after)
            continue;
        const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat again {};
        // Removed only while locked and while the name still is the file that was locked.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino
            && lock_file(fd) && ::fstatat(dir, entry->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0
            && again.st_dev == opened.st_dev && again.st_ino == opened.st_ino && again.st_nlink == 1)
            ::unlinkat(dir, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

} // namespace celluvia
