#pragma once

#include <string>
#include <string_view>

namespace km {

// Decodes text in the Windows ANSI code page 1252 into UTF-8. Every byte gives
// one character; the five bytes the code page leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the control characters of the same number, as
// Windows itself decodes them.
std::string windows1252ToUtf8(std::string_view bytes);

}  // namespace km
