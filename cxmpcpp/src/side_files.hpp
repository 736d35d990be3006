#pragma once
// Cache side files of the profile readers.

#include "celluvia/error.hpp"
#include "celluvia/xmp/xmp_attributes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace celluvia::side_files {

// The cache folder, a "/" unless it ends with one, the prefix and the decimal hash of the path.
std::string base_name(const std::string& cache_dir, const char* prefix, const std::string& path);

// A regular file's bytes; nothing for a missing or unreadable file or any other kind of file.
std::optional<std::string> read_file(const std::string& path);
// Removes what side-file writers killed before their rename left in the cache folder.
void remove_leftovers(const std::string& cache_dir);

// What identifies a profile file: its device and inode, size, and modification and change times.
// Rewriting the file or putting another in its place changes it. Null when it cannot be known.
nlohmann::json file_identity(const std::string& path);

// The LUT images a profile file carries at most.
constexpr unsigned mlut_images = 3;
constexpr unsigned clut_images = 1;
// The size no profile file with that many LUT images can exceed.
uint64_t largest_profile_file(unsigned lut_images);

// A profile file's bytes with the identity of what was read. A path that is no regular file, of any
// kind, is refused without waiting on it, and a file larger than any profile before it is read. The
// error's text follows the path: "is not a regular file", "could not be opened or found", or "is N
// bytes, larger than any profile can be".
struct ProfileText {
    std::string packet;
    nlohmann::json identity;
};
expected<ProfileText> read_profile_file(const std::string& path, unsigned lut_images);

// Side files are used only while the metadata names the profile file as it is now.
bool made_from(const nlohmann::json& meta, const std::string& path);
// Records the identity in the metadata (nothing when it is unknown, so the side files are never used).
void set_source(nlohmann::json& meta, const nlohmann::json& identity);

// Writes a temporary file in the same folder and renames it over `path`, so that a reader
// sees either the old or the new whole file; first removes the temporary files that killed writers
// left in that folder. False when the file could not be written.
bool write_atomically(const std::string& path, std::span<const char> bytes);

// A LUT image enciphered with a fresh cipher object and put in place whole. Returns the digest
// of the bytes written, which the metadata records, or nothing when the file could not be written.
std::optional<uint64_t> write_lut_side_file(const std::string& path, const std::vector<uint8_t>& lut,
                                            const std::vector<uint8_t>& key);
// The deciphered LUT image of a side file, only when its bytes have the digest the metadata names:
// a LUT side file of another revision (a writer that came later) sends the read back to the
// profile file. Nothing when it is missing, damaged or deciphers to no bytes.
std::optional<std::vector<uint8_t>> read_lut_side_file(const std::string& path, const nlohmann::json& digest,
                                                       const std::vector<uint8_t>& key);

nlohmann::json meta_entries(const XmpAttributes& attributes);
// Every value read back is an XMP text value.
XmpAttributes read_meta_entries(const nlohmann::json& meta);

// The key given, or the placeholder key where none is given.
const std::vector<uint8_t>& cipher_key(const std::vector<uint8_t>& key);

// A profile file through its side files: the cached record unless a reload is asked, else the
// profile file read and parsed anew (parse gets the packet and the file's identity). `kind`
// names the file type in the errors, `lut_images` the most it carries.
template <class File, class ReadSide, class Parse>
expected<File> read_profile(const char* kind, unsigned lut_images, const std::string& path, const std::string& cache_dir,
                            bool reload, ReadSide read_side, Parse parse)
{
    try {
        if (!cache_dir.empty()) remove_leftovers(cache_dir);
        if (!reload && !cache_dir.empty()) {
            if (std::optional<File> cached = read_side()) return std::move(*cached);
        }
        auto file = read_profile_file(path, lut_images);
        if (!file)
            return unexpected(make_error(502, error_text("%s xmp file %s %s", kind, path.c_str(),
                                                         file.error().message().c_str())));
        return parse(file->packet, file->identity);
    } catch (const std::exception& e) {
        return unexpected(make_error(502, e.what()));
    }
}

} // namespace celluvia::side_files
