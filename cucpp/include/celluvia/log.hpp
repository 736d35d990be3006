#pragma once
// The plug-in's one text log: a line per call, flushed at once.

#include <ctime>
#include <string>

namespace celluvia {

void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(bool enabled, const char* format, ...) __attribute__((format(printf, 2, 3)));

std::string log_timestamp(time_t t);
time_t log_now();

// The path fixed when the library was loaded.
const std::string& log_file_path();

// The file the lines go to: the one open, else the path above.
std::string log_file_in_use();

// For texts that send the user to the log: "the log <file> says why", or, when no file can take
// the lines, that nothing could be logged and why.
std::string log_says_why();

// The path the environment names now: CELLUVIA_LOGFILE, else <temporary folder>/CelluviaPluginLog.txt.
std::string choose_log_path();

} // namespace celluvia
