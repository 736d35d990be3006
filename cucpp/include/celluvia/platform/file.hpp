#pragma once
// File, environment and text helpers shared by every part of the system.

#include "celluvia/error.hpp"

#include <cstdint>
#include <span>
#include <string>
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

} // namespace celluvia
