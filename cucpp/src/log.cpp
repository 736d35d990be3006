#include "celluvia/log.hpp"

#include "celluvia/platform/file.hpp"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace celluvia {

std::string choose_log_path()
{
    std::string path = getenv_utf8("CELLUVIA_LOGFILE");
    if (!path.empty())
        return path;
    return temp_directory() + "/CelluviaPluginLog.txt";
}

namespace {

// The temporary folder when the log goes to its shared default name; empty when CELLUVIA_LOGFILE names the file.
const std::string& own_log_folder()
{
    static const std::string folder = getenv_utf8("CELLUVIA_LOGFILE").empty() ? temp_directory() : std::string();
    return folder;
}

std::atomic<FILE*> g_log_file{nullptr};
std::mutex g_log_open_mutex;
std::string g_log_file_in_use; // written once, under the mutex, before g_log_file is set
std::string g_log_failure;     // why the last open found no file to take the lines; under the mutex

// Appends to `path` only when it is a regular file of the effective user with no other name, never
// through a link: in a shared temporary folder another account may have planted that name, or a
// second name of a file it can read. Not blocking, so that a planted pipe without a reader cannot
// stall a render thread. Otherwise says why in `why`.
FILE* open_own_file(const std::string& path, std::string& why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        why = path + (error == ELOOP   ? " is a symbolic link"
                      : error == ENXIO ? " is no regular file"
                                       : ": " + std::system_category().message(error));
        return nullptr;
    }
    struct stat info {};
    FILE* file = nullptr;
    if (::fstat(fd, &info) != 0)
        why = path + ": " + std::system_category().message(errno);
    else if (!S_ISREG(info.st_mode))
        why = path + " is no regular file";
    else if (info.st_uid != ::geteuid())
        why = path + " is another account's file";
    else if (info.st_nlink != 1)
        why = path + " has more than one name";
    else if (::fcntl(fd, F_SETFL, O_APPEND) != 0 || !(file = ::fdopen(fd, "a")))
        why = path + ": " + std::system_category().message(errno);
    if (!file)
        ::close(fd);
    return file;
}

// Opens the file once even when two render threads log at the same moment; a failed
// open leaves the handle empty so the next call tries again.
FILE* log_stream()
{
    FILE* file = g_log_file.load(std::memory_order_acquire);
    if (file)
        return file;
    std::lock_guard lock(g_log_open_mutex);
    file = g_log_file.load(std::memory_order_relaxed);
    if (file)
        return file;
    std::string path = log_file_path();
    std::string why;
    file = open_own_file(path, why);
    // The default name in the temporary folder is shared by every account: when another account
    // holds it, or it is a link or has another name, this account logs to a file of its own beside it.
    if (!file && !own_log_folder().empty()) {
        path = own_log_folder() + "/CelluviaPluginLog-" + std::to_string(::geteuid()) + ".txt";
        std::string own_why;
        file = open_own_file(path, own_why);
        why += "; " + own_why;
    }
    if (file) {
        g_log_file_in_use = std::move(path);
        g_log_file.store(file, std::memory_order_release);
    } else {
        g_log_failure = std::move(why);
    }
    return file;
}

void write_line(const char* kind, const char* format, va_list args)
{
    FILE* file = log_stream();
    if (!file)
        return;
    // One line at a time, so lines of render threads logging together stay whole.
    ::flockfile(file);
    std::fputs("[", file);
    std::fputs(log_timestamp(log_now()).c_str(), file);
    std::fputs("] ", file);
    std::fputs(kind, file);
    std::vfprintf(file, format, args);
    std::fputs("\n", file);
    std::fflush(file);
    ::funlockfile(file);
}

} // namespace

// A function-local static, so that a log call from another library's static initialisation
// finds the path made rather than an unconstructed string.
const std::string& log_file_path()
{
    static const std::string path = choose_log_path();
    return path;
}

std::string log_file_in_use()
{
    if (!g_log_file.load(std::memory_order_acquire))
        return log_file_path();
    std::lock_guard lock(g_log_open_mutex);
    return g_log_file_in_use;
}

std::string log_says_why()
{
    if (!log_stream()) {
        std::lock_guard lock(g_log_open_mutex);
        if (!g_log_file.load(std::memory_order_relaxed))
            return "nothing could be logged to say why: " + g_log_failure;
    }
    return "the log " + log_file_in_use() + " says why";
}

namespace {
// The paths are fixed while the library loads, before any log call.
[[maybe_unused]] const std::string& g_log_path_at_load = log_file_path();
[[maybe_unused]] const std::string& g_own_log_folder_at_load = own_log_folder();
} // namespace

time_t log_now()
{
    time_t now = std::time(nullptr);
    struct tm fields {};
    if (now != static_cast<time_t>(-1) && gmtime_r(&now, &fields))
        return now;
    auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    return static_cast<time_t>(ticks / 10000000);
}

std::string log_timestamp(time_t t)
{
    struct tm fields {};
    gmtime_r(&t, &fields);
    std::ostringstream out;
    out << std::put_time(&fields, "%Y-%m-%d %H:%M:%S %Z");
    return out.str();
}

void log_info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    write_line("INFO: ", format, args);
    va_end(args);
}

void log_error(bool enabled, const char* format, ...)
{
    if (!enabled)
        return;
    va_list args;
    va_start(args, format);
    write_line("ERROR : ", format, args);
    va_end(args);
}

} // namespace celluvia
