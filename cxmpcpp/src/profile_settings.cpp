/*
 * Parses hex text into bytes and supplies the profile cipher's key and IV, each loaded through
 * load_setting from the environment or the build setting. Both getters keep their result in a
 * function-local static, so the loading runs on the first call only. Later calls return the same
 * vector and do not see a changed environment variable.
 */
#include "celluvia/xmp/profile_settings.hpp"

#include "celluvia/log.hpp"
#include "celluvia/platform/file.hpp"

#ifndef CELLUVIA_PROFILE_KEY_HEX
#define CELLUVIA_PROFILE_KEY_HEX ""
#endif
#ifndef CELLUVIA_PROFILE_IV_HEX
#define CELLUVIA_PROFILE_IV_HEX ""
#endif

namespace celluvia {

// Accepts upper- and lower-case digits, two per byte, high nibble first. For example, "0aFf" gives
// 0*16+10 = 10, then 15*16+15 = 255. Any character that is not a hex digit makes the whole result
// nullopt.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // An odd length cannot pair every nibble. Rejecting it here also keeps text[i + 1] inside the
    // string in the loop.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

namespace {

// Environment first, then the build setting, then zero bytes. A malformed value is reported by
// the variable's name only, so that no part of a secret reaches the log.
std::vector<uint8_t> load_setting(const char* env_name, const char* build_hex, size_t size)
{
    const std::string env = getenv_utf8(env_name);
    if (!env.empty()) {
        auto bytes = parse_hex(env);
        // Well-formed hex of the wrong length is treated like malformed text, so a short key is
        // never padded or cut.
        if (bytes && bytes->size() == size) return *bytes;
        log_error(true, "%s is not %zu bytes in hex; the build setting is used", env_name, size);
    }
    const std::string_view build = build_hex;
    if (!build.empty()) {
        auto bytes = parse_hex(build);
        if (bytes && bytes->size() == size) return *bytes;
        log_error(true, "the build's profile cipher setting is not %zu bytes in hex; zero bytes are used", size);
    }
    return std::vector<uint8_t>(size, 0);
}

} // namespace

const std::vector<uint8_t>& profile_payload_key_setting()
{
    // C++ runs this static initialiser once even when first callers race, and the returned
    // reference stays valid for the life of the process.
    static const std::vector<uint8_t> key = load_setting("CELLUVIA_PROFILE_KEY", CELLUVIA_PROFILE_KEY_HEX, profile_key_size);
    return key;
}

const std::vector<uint8_t>& profile_cipher_iv()
{
    static const std::vector<uint8_t> iv = load_setting("CELLUVIA_PROFILE_IV", CELLUVIA_PROFILE_IV_HEX, profile_iv_size);
    return iv;
}

} // namespace celluvia
