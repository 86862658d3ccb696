#include "Cipher.h"

#include <nettle/arcfour.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "Base64.h"
#include "TextEncoding.h"
#include "km_build_config.h"

namespace km {

namespace {

// The key is processed in chunks of this size; the key stream runs on from
// one chunk to the next, so the result equals a single pass.
constexpr std::size_t kChunkBytes = 1048576;
constexpr std::size_t kRc4KeyLength = 16;

using Rc4Key = std::array<uint8_t, kRc4KeyLength>;

Rc4Key deriveKey(const std::string& passphrase, std::size_t keyBytes) {
    if (keyBytes < 5 || keyBytes > kRc4KeyLength)
        throw std::invalid_argument("RC4 key length must be 5 to 16 bytes");
    sha1_ctx sha;
    sha1_init(&sha);
    sha1_update(&sha, passphrase.size(), reinterpret_cast<const uint8_t*>(passphrase.data()));
    std::array<uint8_t, SHA1_DIGEST_SIZE> digest{};
    sha1_digest(&sha, digest.size(), digest.data());
    Rc4Key key{};  // bytes after the digest part stay zero
    std::copy_n(digest.begin(), keyBytes, key.begin());
    return key;
}

std::string plainBytesOf(const std::string& textUtf8) {
    std::string bytes;
    if (!utf8ToWindows1252(textUtf8, bytes)) throw UnstorablePasswordError();
    return bytes;
}

std::string runKeyStream(const Rc4Key& key, const std::string& input) {
    arcfour_ctx rc4;
    arcfour_set_key(&rc4, key.size(), key.data());
    std::string output(input.size(), '\0');
    std::size_t position = 0;
    // An empty input is one empty chunk.
    do {
        const std::size_t length = std::min(kChunkBytes, input.size() - position);
        arcfour_crypt(&rc4, length, reinterpret_cast<uint8_t*>(output.data()) + position,
                      reinterpret_cast<const uint8_t*>(input.data()) + position);
        position += length;
    } while (position < input.size());
    return output;
}

}  // namespace

std::string cipherPassphrase() { return KM_CIPHER_PASSPHRASE; }

std::size_t cipherKeyBytes() { return KM_CIPHER_KEY_BYTES; }

UnstorablePasswordError::UnstorablePasswordError()
    : Error(
          "The password holds a character that cannot be stored. Use letters, digits and "
          "signs of Western European languages only (the Windows-1252 character set)") {}

bool isStorablePassword(const std::string& textUtf8) {
    std::string bytes;
    return utf8ToWindows1252(textUtf8, bytes);
}

std::string CryptPasswordText(const std::string& textUtf8, const std::string& passphrase,
                              bool encrypt) {
    return CryptPasswordText(textUtf8, passphrase, encrypt, cipherKeyBytes());
}

std::string CryptPasswordText(const std::string& textUtf8, const std::string& passphrase,
                              bool encrypt, std::size_t keyBytes) {
    const Rc4Key key = deriveKey(passphrase, keyBytes);
    if (encrypt) return encodeBase64(runKeyStream(key, plainBytesOf(textUtf8)));
    // A stored text is read in the same code page; characters it lacks are
    // outside the Base64 alphabet either way.
    const std::string stored = utf8ToWindows1252Lossy(textUtf8);
    return windows1252ToUtf8(runKeyStream(key, decodeBase64(stored)));
}

}  // namespace km
