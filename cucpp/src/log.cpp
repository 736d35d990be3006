#include "celluvia/log.hpp"

#include "celluvia/platform/file.hpp"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <iomanip>
#include <mutex>
#include <sstream>

namespace celluvia {

std::string choose_log_path()
{
    std::string path = getenv_utf8("CELLUVIA_LOGFILE");
    if (!path.empty())
        return path;
    return temp_directory() + "/CelluviaPluginLog.txt";
}

namespace {

std::atomic<FILE*> g_log_file{nullptr};
std::mutex g_log_open_mutex;

// Opens the file once even when two render threads log at the same moment; a failed
// open leaves the handle empty so the next call tries again.
FILE* log_stream()
{
    FILE* file = g_log_file.load(std::memory_order_acquire);
    if (file)
        return file;
    std::lock_guard lock(g_log_open_mutex);
    file = g_log_file.load(std::memory_order_relaxed);
    if (!file) {
        file = std::fopen(log_file_path().c_str(), "a+e");
        g_log_file.store(file, std::memory_order_release);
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

namespace {
// The path is fixed while the library loads, before any log call.
[[maybe_unused]] const std::string& g_log_path_at_load = log_file_path();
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
