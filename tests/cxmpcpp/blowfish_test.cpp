/*
 * Checks the Blowfish class: single-block encryption and decryption against fixed key, plain and
 * cipher triples, and CBC encryption that pads with PKCS#7. Decryption cuts the number of bytes
 * named by the last plain byte and returns an Error that is true when the input is refused.
 * Consecutive payloads through one object chain on each other's last cipher block. The file also
 * checks parse_hex, and that profile_cipher_iv and profile_payload_key_setting take valid values
 * from CELLUVIA_PROFILE_IV and CELLUVIA_PROFILE_KEY and fall back to the build settings otherwise.
 * Those setting checks run in child processes through EXPECT_EXIT.
 */
#include "celluvia/xmp/blowfish.hpp"
#include "celluvia/xmp/profile_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace celluvia;

namespace {

// Dereferences parse_hex's result unchecked, so it is only given even-length hex text; parse_hex
// refuses "abc" and "zz".
std::vector<uint8_t> hex(const std::string& text) { return *parse_hex(text); }

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// One block of zero bytes, used as the CBC starting vector in most tests.
const std::vector<uint8_t> zero_iv(8, 0);

std::vector<uint8_t> test_key()
{
    std::vector<uint8_t> key(32);
    // Bytes 3, 10, 17, … up to 31 * 7 + 3 = 220, so every value fits in a byte and the key is not
    // periodic.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    return key;
}

} // namespace

// Published Blowfish vectors (key, plain, cipher).
TEST(Blowfish, PublishedBlockVectors)
{
    struct Case { const char* key; const char* plain; const char* cipher; };
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, with single blocks only, so no chain state carries between
        // cases.
        Blowfish fish(hex(c.key), zero_iv);
        uint8_t out[8], back[8];
        fish.encrypt_block(hex(c.plain).data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), hex(c.cipher)) << c.key;
        fish.decrypt_block(out, back);
        EXPECT_EQ(std::vector<uint8_t>(back, back + 8), hex(c.plain)) << c.key;
    }
}

// The published CBC vector: its 32 plain bytes are whole blocks, so PKCS#7 adds one block after them.
TEST(Blowfish, PublishedCbcVector)
{
    Blowfish fish(hex("0123456789abcdeff0e1d2c3b4a59687"), hex("fedcba9876543210"));
    // The text is 28 bytes; resize adds four zero bytes to reach 32, four whole blocks.
    std::vector<uint8_t> plain = bytes("7654321 Now is the time for ");
    plain.resize(32, 0);
    std::vector<uint8_t> cipher;
    fish.encrypt(plain, cipher);
    ASSERT_EQ(cipher.size(), 40u);
    // Only the first 32 bytes are compared; the appended padding block has no fixed value to check
    // against.
    EXPECT_EQ(std::vector<uint8_t>(cipher.begin(), cipher.begin() + 32),
              hex("6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"));
}

TEST(Blowfish, PaddingLengths)
{
    struct Case { size_t length; size_t cipher_length; };
    // The padding is always 1 to 8 bytes: 0 → 8, 8 → 16 (a whole block of padding), 13 → 16 (three
    // bytes), 16 → 24.
    for (auto c : {Case{0, 8}, Case{8, 16}, Case{13, 16}, Case{16, 24}}) {
        std::vector<uint8_t> plain(c.length);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i + 1);
        Blowfish enc(test_key(), zero_iv), dec(test_key(), zero_iv);
        std::vector<uint8_t> cipher, back;
        enc.encrypt(plain, cipher);
        EXPECT_EQ(cipher.size(), c.cipher_length) << c.length;
        // A false Error means the decryption succeeded.
        ASSERT_FALSE(dec.decrypt(cipher, back)) << c.length;
        EXPECT_EQ(back, plain) << c.length;

        // The tail of the last block is the padding itself.
        Blowfish raw(test_key(), zero_iv);
        uint8_t last[8];
        raw.decrypt_block(cipher.data() + cipher.size() - 8, last);
        // In CBC the plain block is D(C) XOR the previous cipher block, which is the IV when the
        // cipher text has only one block.
        const uint8_t* chain = cipher.size() > 8 ? cipher.data() + cipher.size() - 16 : zero_iv.data();
        // For length 13, pad = 16 - 13 = 3, so the last three plain bytes must each equal 3.
        const uint8_t pad = static_cast<uint8_t>(c.cipher_length - c.length);
        for (size_t i = 8 - pad; i < 8; ++i) EXPECT_EQ(last[i] ^ chain[i], pad);
    }
}

TEST(Blowfish, EmptyPlainIsOneBlockOfEights)
{
    Blowfish fish(test_key(), zero_iv);
    std::vector<uint8_t> cipher;
    fish.encrypt({}, cipher);
    uint8_t expected[8];
    // Under a zero IV the XOR leaves the plain block unchanged, so the cipher is the raw
    // encryption of eight bytes of value 8.
    fish.encrypt_block(std::vector<uint8_t>(8, 8).data(), expected);
    EXPECT_EQ(cipher, std::vector<uint8_t>(expected, expected + 8));
}

TEST(Blowfish, TrailingZeroByteSurvives)
{
    // The trailing 0 must not be read as a padding length; four bytes of padding value 4 follow
    // it.
    std::vector<uint8_t> plain = {1, 2, 3, 0};
    Blowfish enc(test_key(), zero_iv), dec(test_key(), zero_iv);
    std::vector<uint8_t> cipher, back;
    enc.encrypt(plain, cipher);
    ASSERT_FALSE(dec.decrypt(cipher, back));
    EXPECT_EQ(back, plain);
}

// Several payloads through one object form one chain; deciphering the second alone with a fresh
// object spoils just its first block.
TEST(Blowfish, PayloadsChainThroughOneObject)
{
    // 29 bytes, so three bytes of padding fill the fourth block.
    const auto a = bytes("first payload, twenty-nine b.");
    const auto b = bytes("second payload of the same file");
    Blowfish enc(test_key(), zero_iv);
    std::vector<uint8_t> ca, cb;
    enc.encrypt(a, ca);
    // The second payload chains on the last cipher block of the first one, not on the IV.
    enc.encrypt(b, cb);

    Blowfish dec(test_key(), zero_iv);
    std::vector<uint8_t> pa, pb;
    // The decrypting object must be fed the payloads in the same order so that its chain matches
    // the encryptor's.
    ASSERT_FALSE(dec.decrypt(ca, pa));
    ASSERT_FALSE(dec.decrypt(cb, pb));
    EXPECT_EQ(pa, a);
    EXPECT_EQ(pb, b);

    Blowfish fresh(test_key(), zero_iv);
    std::vector<uint8_t> alone;
    ASSERT_FALSE(fresh.decrypt(cb, alone));
    ASSERT_EQ(alone.size(), b.size());
    // The first block is XORed with the zero IV instead of the last block of ca, so it comes out
    // wrong, while later blocks chain on cb's own blocks and come out right.
    EXPECT_NE(std::vector<uint8_t>(alone.begin(), alone.begin() + 8), std::vector<uint8_t>(b.begin(), b.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(alone.begin() + 8, alone.end()), std::vector<uint8_t>(b.begin() + 8, b.end()));
}

// A 32-byte key is read cyclically: it differs from its first 8 bytes alone and round-trips.
TEST(Blowfish, ThirtyTwoByteKey)
{
    const auto key = test_key();
    const std::vector<uint8_t> short_key(key.begin(), key.begin() + 8);
    Blowfish a(key, zero_iv), b(short_key, zero_iv);
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, ca[8], cb[8], back[8];
    a.encrypt_block(in, ca);
    b.encrypt_block(in, cb);
    // If only the first 8 key bytes were used, the two cipher blocks would be equal.
    EXPECT_NE(std::vector<uint8_t>(ca, ca + 8), std::vector<uint8_t>(cb, cb + 8));
    a.decrypt_block(ca, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(in, in + 8));
}

// The last plain byte n cuts n bytes, whatever n up to the whole length (0 keeps every byte); input
// that is no whole number of blocks, or an n beyond the length, is refused and never cut outside the buffer.
TEST(Blowfish, DecipheredLastByteSaysHowManyBytesToCut)
{
    Blowfish raw(test_key(), zero_iv);
    // CBC under a zero IV by hand: blocks that end in any byte, without padding of their own.
    auto cbc = [&](std::vector<uint8_t> plain) {
        std::vector<uint8_t> cipher(plain.size());
        std::vector<uint8_t> chain(8, 0);
        for (size_t at = 0; at < plain.size(); at += 8) {
            for (size_t i = 0; i < 8; ++i) plain[at + i] ^= chain[i];
            raw.encrypt_block(plain.data() + at, cipher.data() + at);
            // The next block chains on the cipher block just written.
            chain.assign(cipher.begin() + long(at), cipher.begin() + long(at) + 8);
        }
        return cipher;
    };
    auto ending = [](size_t length, uint8_t last) {
        std::vector<uint8_t> plain(length);
        // Bytes 0x40 + i keep every other byte apart from the chosen last byte.
        for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(0x40 + i);
        plain.back() = last;
        return plain;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> plain; // whole blocks
        bool refused;
        size_t kept; // leading plain bytes that remain
    };
    // kept = length minus last byte: ending(16, 9) keeps 7 and ending(8, 3) keeps 5; a last byte
    // beyond the length, or empty input, is refused.
    const Case cases[] = {
        {"empty", {}, true, 0},
        {"last byte 0 keeps every byte", ending(8, 0), false, 8},
        {"last byte 3", ending(8, 3), false, 5},
        {"last byte 8 cuts the block", ending(8, 8), false, 0},
        {"last byte 9 of two blocks", ending(16, 9), false, 7},
        {"last byte 16 of two blocks", ending(16, 16), false, 0},
        {"last byte 0 of two blocks", ending(16, 0), false, 16},
        {"last byte 9 of one block", ending(8, 9), true, 0},
        {"last byte 17 of two blocks", ending(16, 17), true, 0},
        {"last byte 200", ending(8, 200), true, 0},
    };
    for (const auto& c : cases) {
        Blowfish dec(test_key(), zero_iv);
        // Starts non-empty, so the test shows that decrypt replaces what out held, leaving it
        // empty on a refusal.
        std::vector<uint8_t> out = {42};
        Error error = dec.decrypt(cbc(c.plain), out);
        EXPECT_EQ(bool(error), c.refused) << c.what;
        EXPECT_EQ(out, std::vector<uint8_t>(c.plain.begin(), c.plain.begin() + long(c.kept))) << c.what;
    }
    Blowfish dec(test_key(), zero_iv);
    std::vector<uint8_t> out = {42};
    // 13 bytes is no whole number of blocks, so decrypt refuses it before using any padding byte.
    EXPECT_TRUE(dec.decrypt(std::vector<uint8_t>(13, 1), out)) << "not whole blocks";
    EXPECT_TRUE(out.empty());
}

TEST(ProfileSettings, ParseHex)
{
    // Upper- and lowercase digits are both accepted.
    EXPECT_EQ(parse_hex("00aBfF"), (std::vector<uint8_t>{0x00, 0xab, 0xff}));
    // Empty text succeeds with an empty vector; only bad text fails.
    EXPECT_EQ(parse_hex(""), std::vector<uint8_t>{});
    EXPECT_FALSE(parse_hex("abc"));
    EXPECT_FALSE(parse_hex("zz"));
}

// The settings are read once per process: each case runs in a child.
int env_overrides_build_setting()
{
    setenv("CELLUVIA_PROFILE_IV", "0102030405060708", 1);
    // 64 'a' digits parse to 32 bytes of 0xaa, the key length the setting expects.
    setenv("CELLUVIA_PROFILE_KEY", std::string(64, 'a').c_str(), 1);
    // Returns 0 on success so that the child's exit code carries the result.
    return profile_cipher_iv() == hex("0102030405060708") && profile_payload_key_setting() == std::vector<uint8_t>(32, 0xaa) ? 0 : 1;
}

int malformed_env_falls_back()
{
    unsetenv("CELLUVIA_PROFILE_IV");
    // With the IV unset and the key not hex, both settings must take the build values.
    setenv("CELLUVIA_PROFILE_KEY", "not hex", 1);
    // The build setting, or zero bytes when the build has none.
    auto build = [](const char* hex, size_t size) {
        auto bytes = parse_hex(hex);
        // A build value of the wrong length, or one that is not hex, becomes all zero bytes of the
        // expected size.
        return bytes && bytes->size() == size ? *bytes : std::vector<uint8_t>(size, 0);
    };
    return profile_cipher_iv() == build(CELLUVIA_TEST_BUILD_IV_HEX, 8) &&
                   profile_payload_key_setting() == build(CELLUVIA_TEST_BUILD_KEY_HEX, 32)
               ? 0
               : 1;
}

int cipher_uses_setting_vector()
{
    setenv("CELLUVIA_PROFILE_IV", "fedcba9876543210", 1);
    // a takes no IV, so the two ciphers match only if a uses the vector from CELLUVIA_PROFILE_IV.
    Blowfish a(test_key()), b(test_key(), hex("fedcba9876543210"));
    std::vector<uint8_t> ca, cb;
    a.encrypt(bytes("abc"), ca);
    b.encrypt(bytes("abc"), cb);
    return ca == cb ? 0 : 1;
}

TEST(ProfileSettingsDeathTest, EnvironmentOverridesBuildSetting)
{
    // Each helper runs in its own child, so the environment it sets never reaches later tests; the
    // empty pattern puts no condition on stderr.
    EXPECT_EXIT(std::exit(env_overrides_build_setting()), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(malformed_env_falls_back()), testing::ExitedWithCode(0), "");
}

TEST(ProfileSettingsDeathTest, CipherUsesTheSettingVector)
{
    EXPECT_EXIT(std::exit(cipher_uses_setting_vector()), testing::ExitedWithCode(0), "");
}
