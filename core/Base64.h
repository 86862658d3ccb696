#pragma once

#include <string>

namespace km {

// Standard alphabet, "=" padding, one line.
std::string encodeBase64(const std::string& bytes);

// Appends the Base64 text of `length` bytes; when `final` is false, `length`
// must be a multiple of three so that the text can be continued.
void appendBase64(std::string& text, const unsigned char* bytes, std::size_t length, bool final);

// Decodes the stored password text by the rules existing files rely on:
// - whole groups of four characters only; one to three characters left over
//   at the end are ignored;
// - each group gives three bytes; one is dropped when the last group ends in
//   "=", two when it ends in "==";
// - any other character outside the alphabet ("=" elsewhere, white space,
//   line breaks, "-", "_", bytes above 0x7F) counts as "A", the value zero;
//   bits past the last whole byte of a padded group are ignored.
// Every input therefore decodes, to exactly 3 * groups - padding bytes, and
// nothing is read outside the text.
std::string decodeBase64(const std::string& text);

}  // namespace km
