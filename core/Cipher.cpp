#include "Cipher.h"

#include <nettle/arcfour.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Base64.h"
#include "TextEncoding.h"
#include "km_build_config.h"

namespace km {

namespace {

// The text is processed in chunks of this size; the key stream runs on from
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

class Rc4 {
public:
    explicit Rc4(const Rc4Key& key) { arcfour_set_key(&ctx_, key.size(), key.data()); }
    void crypt(unsigned char* out, const unsigned char* in, std::size_t length) {
        arcfour_crypt(&ctx_, length, out, in);
    }

private:
    arcfour_ctx ctx_;
};

// Encrypts the plain bytes chunk by chunk, the key stream running on, and
// appends the Base64 text as it is made. Within a chunk the work goes in
// blocks small enough to stay in the processor's cache; a partial group of
// three bytes is carried into the next block. An empty input is one empty
// chunk.
std::string encryptToBase64(const Rc4Key& key, const std::string& plain) {
    constexpr std::size_t kBlockBytes = 3 * 16 * 1024;  // whole Base64 groups
    Rc4 rc4(key);
    std::string text;
    text.reserve((plain.size() + 2) / 3 * 4);
    std::vector<unsigned char> block(std::min(kBlockBytes, plain.size()) + 2);
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    std::size_t position = 0, carried = 0;
    do {
        const std::size_t chunkEnd = position + std::min(kChunkBytes, plain.size() - position);
        do {
            const std::size_t length = std::min(kBlockBytes, chunkEnd - position);
            rc4.crypt(block.data() + carried, in + position, length);
            position += length;
            const bool final = position == plain.size();
            const std::size_t ready = carried + length;
            const std::size_t encoded = final ? ready : ready / 3 * 3;
            appendBase64(text, block.data(), encoded, final);
            carried = ready - encoded;
            std::copy_n(block.data() + encoded, carried, block.data());
        } while (position < chunkEnd);
    } while (position < plain.size());
    return text;
}

// Decrypts in place, chunk by chunk, the key stream running on.
void decryptInPlace(const Rc4Key& key, std::string& bytes) {
    Rc4 rc4(key);
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    std::size_t position = 0;
    do {
        const std::size_t length = std::min(kChunkBytes, bytes.size() - position);
        rc4.crypt(data + position, data + position, length);
        position += length;
    } while (position < bytes.size());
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
    if (encrypt) {
        if (isAscii(textUtf8)) return encryptToBase64(key, textUtf8);
        std::string plain;
        if (!utf8ToWindows1252(textUtf8, plain)) throw UnstorablePasswordError();
        return encryptToBase64(key, plain);
    }
    // A stored text is read in the same code page; characters it lacks are
    // outside the Base64 alphabet either way.
    std::string bytes =
        isAscii(textUtf8) ? decodeBase64(textUtf8) : decodeBase64(utf8ToWindows1252Lossy(textUtf8));
    decryptInPlace(key, bytes);
    return windows1252ToUtf8(std::move(bytes));
}

}  // namespace km
