/*
 * The fixed starting P words and S-boxes that each Blowfish object copies before keying.
 */
#pragma once

#include <cstdint>

namespace celluvia::blowfish_tables {

extern const uint32_t initial_p[18];
extern const uint32_t initial_s[4][256];

} // namespace celluvia::blowfish_tables
