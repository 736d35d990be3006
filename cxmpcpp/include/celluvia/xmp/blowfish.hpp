#pragma once
// Blowfish (64-bit blocks, 16 rounds) in CBC mode with PKCS#7 padding: the cipher of the
// LUT payloads of profile files and of their cache side files.

#include "celluvia/error.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace celluvia {

class Blowfish {
public:
    // The initial vector is the system's setting (profile_cipher_iv).
    explicit Blowfish(const std::vector<uint8_t>& key);
    Blowfish(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv);
    Blowfish(const Blowfish&) = delete;
    Blowfish& operator=(const Blowfish&) = delete;

    // Pads (1 to 8 bytes), then chains every block to the last cipher block this object made.
    void encrypt(std::span<const uint8_t> plain, std::vector<uint8_t>& out);
    // Chains every block to the last cipher block this object consumed, then cuts as many bytes as
    // the last plain byte says (0: none). Input that is empty, not whole blocks, or whose last byte
    // exceeds its length is refused: `out` is then left empty.
    Error decrypt(std::span<const uint8_t> cipher, std::vector<uint8_t>& out);

    void encrypt_block(const uint8_t in[8], uint8_t out[8]) const;
    void decrypt_block(const uint8_t in[8], uint8_t out[8]) const;

    static constexpr size_t rounds = 16;
    static constexpr size_t block_size = 8;

private:
    uint32_t f(uint32_t x) const;
    void encipher(uint32_t& l, uint32_t& r) const;
    void decipher(uint32_t& l, uint32_t& r) const;
    void key_schedule();

    std::vector<uint8_t> key_;
    std::array<uint32_t, rounds + 2> p_{};
    std::array<std::array<uint32_t, 256>, 4> s_{};
    std::vector<uint8_t> iv_;
    std::vector<uint8_t> encrypt_chain_;
    std::vector<uint8_t> decrypt_chain_;
};

} // namespace celluvia
