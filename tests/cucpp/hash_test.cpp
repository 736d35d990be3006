/*
 * Checks the 64-bit FNV-1a hash against known values through every entry point: text, pointer and
 * length, decimal text and the signed form.
 */
#include "celluvia/hash.hpp"

#include <gtest/gtest.h>

using namespace celluvia;

TEST(Hash, Fnv1a64KnownValues)
{
    struct Case { std::string text; uint64_t hash; };
    const Case cases[] = {
        {"", 14695981039346656037ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fnv1a_64(c.text), c.hash) << c.text;
        EXPECT_EQ(fnv1a_64(c.text.data(), c.text.size()), c.hash) << c.text;
        EXPECT_EQ(fnv1a_64_text(c.text), std::to_string(c.hash));
        EXPECT_EQ(static_cast<uint64_t>(fnv1a_64_signed(c.text)), c.hash);
    }
    EXPECT_EQ(fnv1a_64_text(""), "14695981039346656037");
    // Compile-time check: hashing nothing leaves the basis unchanged.
    static_assert(fnv1a_64("") == fnv1a_64_basis);
}
