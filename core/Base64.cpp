#include "Base64.h"

#include <nettle/base64.h>

#include <cstdint>
#include <stdexcept>

namespace km {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, or -1 outside the alphabet.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::size_t paddingOf(const std::string& groups) {
    const std::size_t n = groups.size();
    if (n >= 2 && groups[n - 1] == '=' && groups[n - 2] == '=') return 2;
    if (n >= 1 && groups[n - 1] == '=') return 1;
    return 0;
}

// Rewrites the whole groups into canonical Base64 that nettle's strict
// decoder accepts and that decodes to what the lenient rules above say.
std::string canonicalGroups(const std::string& text) {
    std::string groups = text.substr(0, text.size() / 4 * 4);
    const std::size_t padding = paddingOf(groups);
    const std::size_t dataChars = groups.size() - padding;
    for (std::size_t i = 0; i < dataChars; ++i) {
        if (base64Value(groups[i]) < 0) groups[i] = 'A';
    }
    if (padding > 0) {
        // The last data character carries bits past the last whole byte:
        // 4 of them before "==", 2 before "=".
        const int unusedBits = padding == 2 ? 4 : 2;
        char& last = groups[dataChars - 1];
        last = kAlphabet[base64Value(last) & ~((1 << unusedBits) - 1)];
    }
    return groups;
}

}  // namespace

std::string encodeBase64(const std::string& bytes) {
    std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(text.data(), bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return text;
}

std::string decodeBase64(const std::string& text) {
    const std::string groups = canonicalGroups(text);
    std::string bytes(BASE64_DECODE_LENGTH(groups.size()), '\0');
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::size_t length = bytes.size();
    if (!base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(bytes.data()),
                              groups.size(), groups.data()) ||
        !base64_decode_final(&ctx))
        throw std::logic_error("canonical Base64 refused by the decoder");
    bytes.resize(length);
    return bytes;
}

}  // namespace km
