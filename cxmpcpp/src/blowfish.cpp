/*
 * Implements the Blowfish block cipher on two 32-bit halves read big-endian, with CBC chaining and
 * padding on top. The constructor copies the fixed starting tables and keys them once. After that,
 * encrypt and decrypt each keep their own chain block across calls. Successive calls on one object
 * therefore continue one chain instead of restarting from the initial vector, and a file's
 * payloads must be fed in their file order.
 */
#include "celluvia/xmp/blowfish.hpp"

#include "blowfish_tables.hpp"
#include "celluvia/xmp/profile_settings.hpp"

#include <algorithm>
#include <cstring>

namespace celluvia {

namespace {

// The first byte is the most significant: {0x01, 0x02, 0x03, 0x04} gives 0x01020304.
uint32_t load_be(const uint8_t* b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

void store_be(uint32_t v, uint8_t* b)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

} // namespace

Blowfish::Blowfish(const std::vector<uint8_t>& key) : Blowfish(key, profile_cipher_iv()) {}

Blowfish::Blowfish(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv)
    // An empty key would leave the schedule nothing to read: it counts as eight zero bytes.
    : key_(key.empty() ? std::vector<uint8_t>(8, 0) : key), iv_(iv)
{
    // A shorter vector gets zero bytes and a longer one is cut to a block, so the chain always has
    // 8 bytes to read.
    iv_.resize(block_size, 0);
    std::copy(std::begin(blowfish_tables::initial_p), std::end(blowfish_tables::initial_p), p_.begin());
    for (size_t i = 0; i < 4; ++i)
        std::copy(std::begin(blowfish_tables::initial_s[i]), std::end(blowfish_tables::initial_s[i]), s_[i].begin());
    key_schedule();
}

uint32_t Blowfish::f(uint32_t x) const
{
    // Each byte of x, high byte first, indexes its own S-box. The results are combined by add,
    // xor, add, all wrapping at 2^32.
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xff]) ^ s_[2][(x >> 8) & 0xff]) + s_[3][x & 0xff];
}

void Blowfish::encipher(uint32_t& l, uint32_t& r) const
{
    for (size_t i = 0; i < rounds; ++i) {
        l ^= p_[i];
        r ^= f(l);
        std::swap(l, r);
    }
    // This undoes the swap of the last round, so the two whitening words p_[16] and p_[17] apply
    // to the right halves.
    std::swap(l, r);
    r ^= p_[rounds];
    l ^= p_[rounds + 1];
}

void Blowfish::decipher(uint32_t& l, uint32_t& r) const
{
    // The same rounds with P entries 17 down to 2, then p_[1] and p_[0], so decipher exactly
    // inverts encipher.
    for (size_t i = rounds + 1; i > 1; --i) {
        l ^= p_[i];
        r ^= f(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= p_[1];
    l ^= p_[0];
}

void Blowfish::key_schedule()
{
    // Key bytes are cycled over the 18 words. With a 5-byte key, word 0 takes bytes 0 to 3 and
    // word 1 takes bytes 4, 0, 1, 2.
    size_t k = 0;
    for (size_t i = 0; i < rounds + 2; ++i) {
        uint32_t word = 0;
        for (int j = 0; j < 4; ++j) {
            word = (word << 8) | key_[k];
            k = (k + 1) % key_.size();
        }
        p_[i] ^= word;
    }
    // One block is enciphered over and over with the tables being replaced. Its 9 outputs
    // overwrite P two entries at a time, and the next 512 outputs overwrite the S-boxes in order,
    // so each entry depends on those written before it.
    uint32_t l = 0, r = 0;
    for (size_t i = 0; i < rounds + 2; i += 2) {
        encipher(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (auto& box : s_) {
        for (size_t i = 0; i < 256; i += 2) {
            encipher(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

void Blowfish::encrypt_block(const uint8_t in[8], uint8_t out[8]) const
{
    uint32_t l = load_be(in), r = load_be(in + 4);
    encipher(l, r);
    store_be(l, out);
    store_be(r, out + 4);
}

void Blowfish::decrypt_block(const uint8_t in[8], uint8_t out[8]) const
{
    uint32_t l = load_be(in), r = load_be(in + 4);
    decipher(l, r);
    store_be(l, out);
    store_be(r, out + 4);
}

void Blowfish::encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>& out)
{
    out.clear();
    // The pad is 1 to 8 bytes, never 0. For example, 13 bytes get three bytes of value 3, and 16
    // bytes get a whole extra block of eight 8s.
    const size_t pad = block_size - plain.size() % block_size;
    std::vector<uint8_t> data(plain.begin(), plain.end());
    data.insert(data.end(), pad, static_cast<uint8_t>(pad));
    out.resize(data.size());
    for (size_t at = 0; at < data.size(); at += block_size) {
        // The vector is used only for the first block this object ever encrypts. Later blocks,
        // including those of later calls, chain to the previous output.
        if (encrypt_chain_.empty()) encrypt_chain_ = iv_;
        uint8_t block[block_size];
        for (size_t i = 0; i < block_size; ++i) block[i] = data[at + i] ^ encrypt_chain_[i];
        encrypt_block(block, out.data() + at);
        encrypt_chain_.assign(out.begin() + at, out.begin() + at + block_size);
    }
}

Error Blowfish::decrypt(std::span<const uint8_t> cipher, std::vector<uint8_t>& out)
{
    out.clear();
    if (cipher.empty() || cipher.size() % block_size != 0)
        return make_error(504, "cipher text is not a whole number of blocks");
    out.resize(cipher.size());
    for (size_t at = 0; at < cipher.size(); at += block_size) {
        // Decryption works in the reverse order to encryption: it deciphers first, then xors with
        // the previous cipher block. The chain is then taken from the input, not from the output.
        decrypt_block(cipher.data() + at, out.data() + at);
        if (decrypt_chain_.empty()) decrypt_chain_ = iv_;
        for (size_t i = 0; i < block_size; ++i) out[at + i] ^= decrypt_chain_[i];
        decrypt_chain_.assign(cipher.begin() + at, cipher.begin() + at + block_size);
    }
    // The last byte says how many bytes to cut, 0 none; stored profiles may rely on any count up to
    // the whole length. Only a count beyond it is refused, never cut outside the buffer.
    const size_t pad = out.back();
    if (pad > out.size()) {
        out.clear();
        return make_error(504, "cipher text has an invalid padding");
    }
    // For example, 16 bytes ending in 3 leave 13 bytes, and 16 bytes ending in 16 leave none.
    out.resize(out.size() - pad);
    return ok();
}

} // namespace celluvia
