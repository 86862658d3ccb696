#pragma once

#include <cstddef>
#include <string>

#include "Error.h"

namespace km {

// The passphrase from which the password key is derived (a build setting).
std::string cipherPassphrase();

// How many bytes of the passphrase's SHA-1 digest make the RC4 key (a build
// setting): 16, or 5 followed by 11 zero bytes as the old base provider did.
std::size_t cipherKeyBytes();

// Raised when a password holds a character that Windows-1252, the byte form
// of the stored password, lacks: stored anyway it would no longer decrypt to
// what the user typed, and the vault could never be opened again.
class UnstorablePasswordError : public Error {
public:
    UnstorablePasswordError();
};

// True when every character of the UTF-8 text exists in Windows-1252, so the
// password reads back exactly as typed.
bool isStorablePassword(const std::string& textUtf8);

// Encrypts the clear password into the stored text (encrypt = true), or
// decrypts the stored text back into the clear password (encrypt = false).
// Text in and out is UTF-8; underneath, the password is Windows-1252 bytes,
// RC4-encrypted under the first cipherKeyBytes() bytes of SHA-1(passphrase)
// and written as Base64. Encrypting raises UnstorablePasswordError for a
// password isStorablePassword() refuses; decrypting accepts any text (see
// decodeBase64) and a wrong passphrase simply gives another password.
std::string CryptPasswordText(const std::string& textUtf8, const std::string& passphrase,
                              bool encrypt);

// The same with the key length given (5 to 16 digest bytes; the key is always
// 16 bytes long, zero after the digest bytes).
std::string CryptPasswordText(const std::string& textUtf8, const std::string& passphrase,
                              bool encrypt, std::size_t keyBytes);

}  // namespace km
