#pragma once
// File, environment and text helpers shared by every part of the system.

#include "celluvia/error.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace celluvia {

std::u16string utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::u16string& text);

// An unset variable reads as an empty text.
std::string getenv_utf8(const std::string& name);

// Modes as access(2): 0 existence, 2 write, 4 read, 6 read and write.
Error check_file_access(const std::string& path, int mode);
Error create_directories(const std::string& path);
// The same, each folder it makes readable by the effective user alone (0700): for the user's own
// data. Folders that exist keep their modes.
Error create_private_directories(const std::string& path);

// Skips every byte outside the standard alphabet, padding included; never fails.
std::vector<uint8_t> base64_decode(std::span<const uint8_t> text);
std::vector<uint8_t> base64_decode(const std::string& text);

// TEMP, else TMPDIR, else /tmp.
std::string temp_directory();

// Writes `bytes` into a temporary file beside `path` ("<path>.XXXXXX", locked while it lives) and
// renames it over `path`: a reader, or a writer killed at any point, finds the old whole file or
// the new one. `before_rename`, when given, runs once the temporary file holds the bytes.
Error write_file_whole(const std::string& path, std::span<const char> bytes,
                       const std::function<void()>& before_rename = {});
// True for a name that write_file_whole gives its temporary files: a name, ".", six characters.
bool is_whole_write_temporary(std::string_view name);

// Takes an exclusive lock on an open file without waiting. Writers of temporary files hold it for
// as long as the file is theirs, so that remove_stale_files can tell a live writer's file from one a
// killed writer left.
bool lock_file(int fd);
// Removes the files of `folder` whose names `is_stale_name` accepts and that no writer holds any
// more: regular files of this account (a link is neither followed nor removed), unchanged for a
// minute, that can be locked.
void remove_stale_files(const std::string& folder, const std::function<bool(std::string_view name)>& is_stale_name);

} // namespace celluvia
