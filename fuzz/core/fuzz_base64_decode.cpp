// Any text as a stored password: decoding must never crash or read out of
// bounds, gives three bytes a whole group less its padding, and decrypting
// accepts it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Base64.h"
#include "core/Cipher.h"

namespace {

std::size_t expectedLength(const std::string& text) {
    const std::size_t whole = text.size() / 4 * 4;
    if (whole == 0) return 0;
    std::size_t padding = 0;
    if (text[whole - 1] == '=') padding = text[whole - 2] == '=' ? 2 : 1;
    return whole / 4 * 3 - padding;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string bytes = km::decodeBase64(text);
    if (bytes.size() != expectedLength(text)) std::abort();
    if (km::decodeBase64(km::encodeBase64(text)) != text) std::abort();
    km::CryptPasswordText(text, "f$z", false, 16);
    return 0;
}
