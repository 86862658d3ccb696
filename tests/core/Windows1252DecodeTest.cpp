/*
 * Checks windows1252ToUtf8 on single bytes and on long input. Assigned bytes map to their Unicode
 * characters, and unassigned bytes come through as the C1 control character of the same value.
 * NUL, CR and LF pass through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Windows1252.h"

namespace {

TEST(Windows1252DecodeTest, EachByteBecomesItsCharacter) {
    const struct {
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"\x80", "\u20ac"},
        {"\x85", "\u2026"},
        {"\x9f", "\u0178"},
        {"\xa0\xe9\xff", "\u00a0\u00e9\u00ff"},
        // Unassigned in the code page: passed through as the control character.
        {"\x81\x8d\x8f\x90\x9d", "\u0081\u008d\u008f\u0090\u009d"},
        {"a\x81z", "a\u0081z"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
        {"line\r\nbreaks\n", "line\r\nbreaks\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(km::windows1252ToUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Windows1252DecodeTest, LongTextIsDecodedWhole) {
    std::string bytes;
    std::string expected;
    // Mixes two-byte results with ASCII over 20000 bytes to show the whole input is converted, not
    // a prefix. Multiples of 7 take precedence over multiples of 5, so i = 35 gives 0x81.
    for (int i = 0; i < 20000; ++i) {
        bytes += (i % 7 == 0) ? '\x81' : (i % 5 == 0) ? '\xe9' : 'x';
        expected += (i % 7 == 0) ? "\u0081" : (i % 5 == 0) ? "\u00e9" : "x";
    }
    EXPECT_EQ(km::windows1252ToUtf8(bytes), expected);
}

}  // namespace
