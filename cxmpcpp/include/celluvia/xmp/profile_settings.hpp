#pragma once
// The profile-payload key and the cipher's initial vector. Both are settings: the build's
// CELLUVIA_PROFILE_KEY_HEX / CELLUVIA_PROFILE_IV_HEX (empty: zero bytes), overridden by the
// environment variables CELLUVIA_PROFILE_KEY / CELLUVIA_PROFILE_IV (hex), read at first use.
// Their values are never written to the log.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace celluvia {

inline constexpr size_t profile_key_size = 32;
inline constexpr size_t profile_iv_size = 8;

const std::vector<uint8_t>& profile_payload_key_setting();
const std::vector<uint8_t>& profile_cipher_iv();

// Hex text (either case, no separators) to bytes; nothing when the text is not whole hex bytes.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text);

} // namespace celluvia
