/*
 * Computes the stored password text independently of the program. referenceStoredText hashes the
 * passphrase with referenceSha1 and builds a 16-byte RC4 key from a prefix of the digest in
 * referenceKey. It then encrypts the password bytes with referenceRc4 and encodes the result with
 * referenceBase64. Every function is inline and keeps no state between calls.
 */
#pragma once

// A small, separate implementation of the stored password form (SHA-1, RC4,
// Base64), written from the published algorithms, so that the tests check the
// program's cipher against values it did not compute itself.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace km::test {

// Hashes the whole message in one pass. The bytes are copied into `data` so that padding can be
// appended without touching the input.
inline std::array<uint8_t, 20> referenceSha1(const std::string& message) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::vector<uint8_t> data(message.begin(), message.end());
    const uint64_t bitLength = static_cast<uint64_t>(message.size()) * 8;
    // Padding is one 0x80 byte, then zeros until the length is 56 modulo 64, then the bit length.
    // A 3-byte message grows to 4, then 56, then 64 bytes, which is one block. A 56-byte message
    // is at 57 after the 0x80 byte, so it pads to 120 and then 128, which is two blocks.
    data.push_back(0x80);
    while (data.size() % 64 != 56) data.push_back(0);
    // The 64-bit bit length goes out most significant byte first, with shifts from 56 down to 0.
    for (int shift = 56; shift >= 0; shift -= 8) data.push_back(uint8_t(bitLength >> shift));
    auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < data.size(); block += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t)
            w[t] = uint32_t(data[block + 4 * t]) << 24 | uint32_t(data[block + 4 * t + 1]) << 16 |
                   uint32_t(data[block + 4 * t + 2]) << 8 | uint32_t(data[block + 4 * t + 3]);
        // Expands the block's 16 big-endian words into the 80-word schedule.
        for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // The 80 rounds fall into four groups of 20, each with its own mixing function and
        // constant. Rounds 20 to 39 and 60 to 79 share the parity function.
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // All additions wrap modulo 2^32 because every operand is uint32_t.
            const uint32_t next = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<uint8_t, 20> digest{};
    // Serialises the five state words big-endian. Byte i comes from word i / 4, so bytes 0 to 3
    // come from h[0], highest byte first.
    for (int i = 0; i < 20; ++i) digest[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// RC4 encryption, which is its own inverse. The key schedule permutes s with the key repeated
// cyclically, then each output byte is the input byte XOR the next keystream byte. The output has
// the input's length, and an empty input gives an empty string.
inline std::string referenceRc4(const std::vector<uint8_t>& key, const std::string& input) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::string output(input.size(), '\0');
    uint8_t i = 0, j = 0;
    for (std::size_t n = 0; n < input.size(); ++n) {
        i = uint8_t(i + 1);
        j = uint8_t(j + s[i]);
        std::swap(s[i], s[j]);
        output[n] = char(uint8_t(input[n]) ^ s[uint8_t(s[i] + s[j])]);
    }
    return output;
}

// Base64 with '+', '/' and '=' padding. Each 3-byte group becomes 4 characters, so n bytes give 4
// * ceil(n / 3) characters.
inline std::string referenceBase64(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes of the last group stay zero. A 4-byte input ends with a one-byte group
        // whose last two characters are '=', and a 5-byte input ends with one '='.
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= uint8_t(bytes[i + 2]);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return text;
}

// The RC4 key of the stored form: `keyBytes` digest bytes, then zeros up to 16.
inline std::vector<uint8_t> referenceKey(const std::string& passphrase, std::size_t keyBytes) {
    const auto digest = referenceSha1(passphrase);
    std::vector<uint8_t> key(16, 0);
    // Copies only the first keyBytes digest bytes: with keyBytes 5 the key is five digest bytes
    // followed by eleven zeros. The key stays 16 bytes long.
    for (std::size_t i = 0; i < keyBytes; ++i) key[i] = digest[i];
    return key;
}

// Stored text for Windows-1252 password bytes.
inline std::string referenceStoredText(const std::string& passwordBytes,
                                       const std::string& passphrase, std::size_t keyBytes) {
    // The key is derived first, RC4 runs on the raw password bytes, and Base64 comes last so that
    // the result is printable text.
    return referenceBase64(referenceRc4(referenceKey(passphrase, keyBytes), passwordBytes));
}

}  // namespace km::test
