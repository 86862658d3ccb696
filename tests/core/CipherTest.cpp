/*
 * Tests the password cipher CryptPasswordText against an independent reference in
 * ReferenceCipher.h, whose building blocks are first checked on their own against known values. A
 * password arrives as UTF-8, is converted to Windows-1252 bytes, ciphered and stored as Base64
 * text; decrypting reverses each step. The encrypt and decrypt helpers fix the tests' passphrase
 * and default to a 16-byte key. The tests cover output lengths, two key lengths, every
 * Windows-1252 byte, tolerant decoding of malformed stored text, and refusal of passwords that
 * Windows-1252 cannot hold.
 */
#include <gtest/gtest.h>

#include <string>

#include "ReferenceCipher.h"
#include "core/Base64.h"
#include "core/Cipher.h"
#include "core/TextEncoding.h"
#include "km_build_config.h"

namespace {

using km::CryptPasswordText;
using km::test::referenceStoredText;

const std::string kPassphrase = "q7!";  // the tests' own, not the program's

// Gives lower-case hex for each byte, high nibble first. For example, byte 0xA9 gives digits[0xA9
// >> 4] = digits[10] = 'a', then digits[0xA9 & 15] = '9'.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// keyBytes defaults to 16; tests pass 5 to check the other key length.
std::string encrypt(const std::string& text, std::size_t keyBytes = 16) {
    return CryptPasswordText(text, kPassphrase, true, keyBytes);
}
std::string decrypt(const std::string& text, std::size_t keyBytes = 16) {
    return CryptPasswordText(text, kPassphrase, false, keyBytes);
}

// The reference pieces are checked first, because comparisons against referenceStoredText prove
// nothing if the reference itself is wrong.
TEST(CipherTest, ReferenceImplementationMatchesPublishedVectors) {
    const auto digest = km::test::referenceSha1("abc");
    EXPECT_EQ(hex(std::string(digest.begin(), digest.end())),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(km::test::referenceRc4({'K', 'e', 'y'}, "Plaintext")), "bbf316e8d940af0ad3");
    EXPECT_EQ(km::test::referenceBase64("Man"), "TWFu");
    EXPECT_EQ(km::test::referenceBase64("Ma"), "TWE=");
}

// Empty input gives empty output both ways, with no padding and no error.
TEST(CipherTest, EmptyTextStaysEmptyBothWays) {
    EXPECT_EQ(encrypt(""), "");
    EXPECT_EQ(decrypt(""), "");
}

// Four characters are stored per started group of three Windows-1252 bytes. For example, "abcd"
// has 4 bytes, so two groups and 8 characters; the second group holds one byte, which leaves "==".
TEST(CipherTest, StoredLengthFollowsStartedGroupsOfThreeBytes) {
    const struct {
        const char* password;
        std::size_t length;
        const char* ending;
    } cases[] = {
        {"a", 4, "=="},    {"ab", 4, "="},        {"abc", 4, ""},
        {"abcd", 8, "=="}, {"\xC3\xA9", 4, "=="},  // "é" is one byte in Windows-1252
    };
    for (const auto& c : cases) {
        const std::string stored = encrypt(c.password);
        ASSERT_EQ(stored.size(), c.length) << c.password;
        // This takes what follows the last non-'=' character, so unpadded text gives an empty
        // tail.
        const std::string tail = stored.substr(stored.find_last_not_of('=') + 1);
        EXPECT_EQ(tail, c.ending) << c.password;
    }
}

TEST(CipherTest, BothKeyFormsMatchIndependentlyComputedValues) {
    const struct {
        const char* utf8;
        const char* windows1252;
    } passwords[] = {
        {"a", "a"},
        {"Secret 123", "Secret 123"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         "Gr\xFC\xDF"
         "e \x80"},                                        // "Grüße €"
        {"\xC5\xB8\xE2\x80\xA6\xC2\x81", "\x9F\x85\x81"},  // "Ÿ…" and U+0081
    };
    // Each password is checked under both key lengths; the final check shows that the key length
    // changes the stored text.
    for (const std::size_t keyBytes : {std::size_t{16}, std::size_t{5}}) {
        for (const auto& p : passwords) {
            // The expected text comes from the Windows-1252 bytes, so encrypt must convert the
            // UTF-8 input before ciphering, and decrypt must convert back afterwards.
            const std::string expected = referenceStoredText(p.windows1252, kPassphrase, keyBytes);
            EXPECT_EQ(encrypt(p.utf8, keyBytes), expected) << p.utf8 << " key " << keyBytes;
            EXPECT_EQ(decrypt(expected, keyBytes), p.utf8) << p.utf8 << " key " << keyBytes;
        }
    }
    EXPECT_NE(encrypt("Secret 123", 16), encrypt("Secret 123", 5));
}

// The three-argument call uses the default key length, which must equal KM_CIPHER_KEY_BYTES from
// the build configuration, just as the default passphrase must equal KM_CIPHER_PASSPHRASE.
TEST(CipherTest, DefaultsUseTheBuildSettings) {
    EXPECT_EQ(km::cipherPassphrase(), KM_CIPHER_PASSPHRASE);
    EXPECT_EQ(km::cipherKeyBytes(), std::size_t{KM_CIPHER_KEY_BYTES});
    EXPECT_EQ(CryptPasswordText("Secret 123", km::cipherPassphrase(), true),
              referenceStoredText("Secret 123", KM_CIPHER_PASSPHRASE, KM_CIPHER_KEY_BYTES));
}

// Bytes 1 to 255 are each mapped to UTF-8, encrypted, and compared with the reference computed on
// the raw byte. All 255 are then joined for one long round trip.
TEST(CipherTest, EveryWindows1252CharacterRoundTrips) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string character = km::windows1252ToUtf8(byte);
        const std::string stored = encrypt(character);
        EXPECT_EQ(stored, referenceStoredText(byte, kPassphrase, 16)) << "byte " << b;
        EXPECT_EQ(decrypt(stored), character) << "byte " << b;
        everyByte += byte;
    }
    const std::string all = km::windows1252ToUtf8(everyByte);
    EXPECT_EQ(decrypt(encrypt(all)), all);
    EXPECT_EQ(encrypt(all), referenceStoredText(everyByte, kPassphrase, 16));
}

TEST(CipherTest, CharacterMappingIsWindows1252) {
    EXPECT_EQ(km::windows1252ToUtf8("\x80"), "\xE2\x82\xAC");  // euro sign
    EXPECT_EQ(km::windows1252ToUtf8("\x9F"), "\xC5\xB8");      // Y with diaeresis
    EXPECT_EQ(km::windows1252ToUtf8("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
    // Bytes that Windows-1252 leaves undefined map to the code point of the same value. Each lies
    // between 0x80 and 0xBF, so in UTF-8 it becomes 0xC2 followed by the byte itself.
    for (const char undefined : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'})
        EXPECT_EQ(km::windows1252ToUtf8(std::string(1, undefined)),
                  std::string("\xC2") + undefined);
}

// Only full four-character groups are decoded, so up to three trailing characters of any kind
// change nothing. For example, "a" stores as 4 characters; adding "QQQ" makes 7, and the last 3
// are ignored.
TEST(CipherTest, LeftOverCharactersAfterTheLastGroupAreIgnored) {
    for (const char* password : {"a", "ab", "abc", "abcdef"}) {
        const std::string stored = encrypt(password);
        for (const char* extra : {"Q", "QQ", "QQQ", "=", "==", "a=b"})
            EXPECT_EQ(decrypt(stored + extra), password) << stored << extra;
    }
}

// The loop fills 3 * 1048576 + 17 bytes of printable ASCII (0x20 + k % 0x5F, from 0x20 to 0x7E).
// Since 17 % 3 = 2, the last group holds two bytes.
TEST(CipherTest, LongPasswordGivesTheSameTextAsOnePass) {
    std::string bytes;
    bytes.reserve(3 * 1048576 + 17);
    for (std::size_t i = 0; bytes.size() < 3 * 1048576 + 17; ++i)
        bytes += static_cast<char>(0x20 + (i * 7919) % 0x5F);
    const std::string stored = encrypt(bytes);
    EXPECT_EQ(stored, referenceStoredText(bytes, kPassphrase, 16));
    EXPECT_EQ(decrypt(stored), bytes);
}

// Each malformed text must decrypt to the same password as its equivalent. This pins down how bad
// characters, '=' in odd places, leftover characters and line breaks are read.
TEST(CipherTest, MalformedStoredTextDecodesByTheDocumentedRules) {
    const std::string a = encrypt("abc");  // four characters, no padding
    const struct {
        std::string malformed;
        std::string equivalent;
    } cases[] = {
        {"A#CD", "AACD"},  // outside the alphabet counts as "A"
        {"AB=D", "ABAD"},  // "=" before the end too
        {"A===", "AA=="},  // three "=": the last two pad
        {"====", "AA=="},
        {"AB==", "AA=="},  // bits past the last byte are ignored
        {"ABD=", "ABA="},
        {" ABC", "AABC"},  // no whitespace skipping
        {"\xC3\xA9"
         "AAAAAA",
         "AAAA"},  // "é" is one character: 3 left over
        {"\xE6\x97\xA5"
         "BCD",
         "ABCD"},          // a character Windows-1252 lacks
        {"-_AB", "AAAB"},  // URL-safe alphabet is not Base64 here
        {a + "\r\n" + a, a + "AA" + a.substr(0, 2)},
    };
    // In the last case, CR and LF count as 'A' like any other character outside the alphabet. The
    // 10 characters of a, CRLF, a decode as a, then a group made of CR, LF and a's first two
    // characters, while the final two characters are left over and ignored.
    for (const auto& c : cases)
        EXPECT_EQ(decrypt(c.malformed), decrypt(c.equivalent)) << c.malformed;
}

// A '=' inside a group counts as zero bits without shortening it, so "TW=u" still gives three
// bytes. A lone "QQ" or "=" is too short for a group and gives nothing.
TEST(CipherTest, Base64DecoderGivesThreeBytesPerGroupLessPadding) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"QQ", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFuTWE=", "ManMa"},
        {"TW=u", std::string("M\x60\x2E", 3)},
        {"!!!!", std::string(3, '\0')},
        {"=", ""},
        {"A=", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(km::decodeBase64(c.text), c.bytes) << c.text;
    EXPECT_EQ(km::encodeBase64("Man"), "TWFu");
    EXPECT_EQ(km::encodeBase64("M"), "TQ==");
}

// Decrypting has no check of its own: a wrong passphrase yields some other non-empty text instead
// of an error.
TEST(CipherTest, WrongPassphraseGivesAnotherPasswordWithoutError) {
    const std::string stored = encrypt("Secret 123");
    const std::string other = CryptPasswordText(stored, "zzz", false, 16);
    EXPECT_NE(other, "Secret 123");
    EXPECT_EQ(other.empty(), false);
}

// isStorablePassword and encrypt must agree on every case. Text that is not valid UTF-8 counts as
// unstorable and throws UnstorablePasswordError.
TEST(CipherTest, PasswordsWindows1252CannotHoldAreRefused) {
    const struct {
        const char* utf8;
        bool storable;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         true},
        {"\xC2\x81\xC2\x9D", true},           // the undefined bytes' controls
        {"\xE6\x97\xA5\xE6\x9C\xAC", false},  // CJK
        {"ok\xF0\x9F\x94\x91", false},        // emoji
        {"\xC4\x80", false},                  // A with macron
        {"\xFF", false},                      // not UTF-8
        {"abc\xC3", false},                   // cut-off sequence
    };
    for (const auto& c : cases) {
        EXPECT_EQ(km::isStorablePassword(c.utf8), c.storable) << c.utf8;
        if (c.storable)
            EXPECT_NO_THROW(encrypt(c.utf8)) << c.utf8;
        else
            EXPECT_THROW(encrypt(c.utf8), km::UnstorablePasswordError) << c.utf8;
    }
}

}  // namespace
