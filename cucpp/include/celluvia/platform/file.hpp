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

// Opens a file for reading only when it is a regular one: a FIFO or a device in its place would block
// the open or the reads. -1 with errno set when it cannot be opened or is another kind of file, which
// sets `other_kind`, whatever the kind (a socket cannot even be opened).
int open_regular_file(const std::string& path, bool& other_kind);
// Appends what is left of an open file to `bytes`, but no more than one byte past `most` in all: a
// file larger than that, or growing while it is read, never takes more memory. False when a read fails.
bool read_at_most(int fd, uint64_t most, std::string& bytes);

// Writes `bytes` into a temporary file beside `path` ("<path>.celluvia-part.XXXXXX", locked while
// it is written), syncs and closes it, renames it over `path` and syncs the folder: a reader, or a
// writer killed at any point, finds the old whole file or the new one. Any failure before the rename
// removes the temporary file and leaves `path` as it was; a folder that cannot be synced after the
// rename is a failure too, with the new file in place. `before_rename`, when given, runs once the
// temporary file holds the bytes. `rights` says who may use the file made.
enum class WholeFileRights {
    owner_only,    // 0600: the user's own data
    as_a_new_file, // a document the user names: the rights of the file it replaces, else 0666 less the umask
};
Error write_file_whole(const std::string& path, std::span<const char> bytes,
                       const std::function<void()>& before_rename = {},
                       WholeFileRights rights = WholeFileRights::owner_only);
// The same for a file that `write` writes into the open temporary file: it gives 0, or the errno
// of its failure (the file then goes as on any failure before the rename).
Error write_file_whole(const std::string& path, const std::function<int(int fd)>& write,
                       const std::function<void()>& before_rename = {},
                       WholeFileRights rights = WholeFileRights::owner_only);
// The name of the file that a temporary file of write_file_whole was meant to become: the name
// without its mark and six characters. Empty for any other name.
std::string_view whole_write_target(std::string_view name);

// Takes an exclusive lock on an open file without waiting. Writers of temporary files hold it for
// as long as the file is theirs, so that remove_stale_files can tell a live writer's file from one a
// killed writer left.
bool lock_file(int fd);
// Removes the files of `folder` whose names `is_stale_name` accepts and that no writer holds any
// more: regular files of this account with no second name, unchanged for a minute, that can be
// locked. No entry is followed. A folder given through a symbolic link of this account is listed
// where the link leads; through another account's link, not at all.
void remove_stale_files(const std::string& folder, const std::function<bool(std::string_view name)>& is_stale_name);

} // namespace celluvia
