#pragma once

#include <string>

namespace km {

// Standard alphabet, "=" padding, one line.
std::string encodeBase64(const std::string& bytes);

// Decodes the stored password text by the rules existing files rely on:
// - whole groups of four characters only; one to three characters left over
//   at the end are ignored;
// - each group gives three bytes; one is dropped when the last group ends in
//   "=", two when it ends in "==";
// - any other character outside the alphabet (including "=" anywhere else)
//   counts as "A", the value zero, and bits below the last whole byte of a
//   padded group are ignored.
// Every input therefore decodes, to exactly 3 * groups - padding bytes.
std::string decodeBase64(const std::string& text);

}  // namespace km
