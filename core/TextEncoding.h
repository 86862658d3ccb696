#pragma once

#include <string>

namespace km {

// Conversions between the program's UTF-8 text and the byte forms of the
// configuration file and the password cipher. Windows-1252 stands in for the
// Windows ANSI code page, in which existing configuration files were written.
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 controls of the same number and back, as Windows maps
// them, so every byte sequence survives a round trip.

// Every byte sequence has a UTF-8 form.
std::string windows1252ToUtf8(std::string bytes);

// False when `utf8` is not valid UTF-8 or holds a character that Windows-1252
// lacks; `bytes` is then unspecified.
bool utf8ToWindows1252(const std::string& utf8, std::string& bytes);

// As Windows does: a character that Windows-1252 lacks becomes "?".
std::string utf8ToWindows1252Lossy(const std::string& utf8);

// UTF-16 without a byte-order mark. An unpaired surrogate is carried through
// the UTF-8 form as its three-byte generalised UTF-8 sequence, so unknown text
// of a UTF-16 file is written back as it was read; an odd last byte is dropped.
std::string utf16ToUtf8(const std::string& bytes, bool bigEndian);
std::string utf8ToUtf16(const std::string& utf8, bool bigEndian);

bool isAscii(const std::string& text);

}  // namespace km
