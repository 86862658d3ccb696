#include "Base64.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace km {

// Written here rather than taken from nettle: nettle's decoder is strict
// (it refuses stray characters and skips white space), while stored texts
// must decode by the lenient rules in Base64.h; and passwords of many
// megabytes must not make the coder the slow part of the cipher.

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kOutside = 0xFF;

// Two output characters for every 12-bit value.
const std::array<uint16_t, 4096>& pairTable() {
    static const std::array<uint16_t, 4096> table = [] {
        std::array<uint16_t, 4096> t{};
        for (unsigned v = 0; v < 4096; ++v) {
            const auto first = static_cast<unsigned char>(kAlphabet[v >> 6]);
            const auto second = static_cast<unsigned char>(kAlphabet[v & 63]);
            // Stored in memory order, whatever the byte order of the machine.
            const unsigned char bytes[2] = {first, second};
            uint16_t pair;
            __builtin_memcpy(&pair, bytes, 2);
            t[v] = pair;
        }
        return t;
    }();
    return table;
}

const std::array<uint8_t, 256>& valueTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        t.fill(kOutside);
        for (uint8_t v = 0; v < 64; ++v) t[static_cast<unsigned char>(kAlphabet[v])] = v;
        return t;
    }();
    return table;
}

// Characters outside the alphabet count as zero.
uint32_t valueOf(const std::array<uint8_t, 256>& values, char c) {
    const uint8_t v = values[static_cast<unsigned char>(c)];
    return v == kOutside ? 0 : v;
}

}  // namespace

void appendBase64(std::string& text, const unsigned char* src, std::size_t n, bool final) {
    const std::size_t start = text.size();
    text.resize(start + (n + 2) / 3 * 4);
    char* dst = text.data() + start;
    const auto& pairs = pairTable();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, dst += 4) {
        const uint32_t group = uint32_t(src[i]) << 16 | uint32_t(src[i + 1]) << 8 | src[i + 2];
        __builtin_memcpy(dst, &pairs[group >> 12], 2);
        __builtin_memcpy(dst + 2, &pairs[group & 0xFFF], 2);
    }
    if (i < n) {
        if (!final) throw std::logic_error("Base64 text continued after a partial group");
        const uint32_t group = uint32_t(src[i]) << 16 | (i + 1 < n ? uint32_t(src[i + 1]) << 8 : 0);
        dst[0] = kAlphabet[group >> 18];
        dst[1] = kAlphabet[group >> 12 & 63];
        dst[2] = i + 1 < n ? kAlphabet[group >> 6 & 63] : '=';
        dst[3] = '=';
    }
}

std::string encodeBase64(const std::string& bytes) {
    std::string text;
    appendBase64(text, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true);
    return text;
}

std::string decodeBase64(const std::string& text) {
    const std::size_t groups = text.size() / 4;
    if (groups == 0) return {};
    const char* src = text.data();
    const std::size_t end = groups * 4;
    const std::size_t padding = src[end - 1] != '=' ? 0 : src[end - 2] == '=' ? 2 : 1;
    std::string bytes(groups * 3, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(bytes.data());
    const auto& values = valueTable();
    for (std::size_t i = 0; i < end; i += 4, dst += 3) {
        const uint32_t group = valueOf(values, src[i]) << 18 | valueOf(values, src[i + 1]) << 12 |
                               valueOf(values, src[i + 2]) << 6 | valueOf(values, src[i + 3]);
        dst[0] = static_cast<unsigned char>(group >> 16);
        dst[1] = static_cast<unsigned char>(group >> 8);
        dst[2] = static_cast<unsigned char>(group);
    }
    bytes.resize(groups * 3 - padding);
    return bytes;
}

}  // namespace km
