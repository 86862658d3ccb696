/*
 * Checks how the update check reads a program description. offeredVersion and offeredDownloadUrl
 * pull element text out by plain text search, and isOtherVersion compares a version with this
 * build's version text. isWebUrl filters download addresses, and decideUpdate ties these together
 * through a yes/no callback. The last test first decodes Windows-1252 bytes with
 * windows1252ToUtf8, then searches the resulting text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TextEncoding.h"
#include "core/UpdateCheck.h"
#include "km_build_config.h"

namespace {

// Holds one input text and the expected captured value, with std::nullopt meaning nothing should
// be found. The download URL test reuses `version` for the expected URL.
struct CaptureCase {
    const char* name;
    std::string description;
    std::optional<std::string> version;
};

TEST(UpdateCheckTest, ProgramVersionIsTheFirstOneLineValueTakenExactly) {
    // Tag names match case-sensitively, and the text between the tags comes back unchanged, with
    // no trimming or entity decoding. A value containing LF, CR, U+2028 or U+0085 is skipped in
    // favour of a later element, but a tab is not a line break. Of two unbroken elements, the
    // first wins.
    const CaptureCase cases[] = {
        {"plain", "<XML_DIZ_INFO><Program_Version>2.9.0.0</Program_Version>", "2.9.0.0"},
        {"this build", "<Program_Version>3.0.0.0</Program_Version>", "3.0.0.0"},
        {"trailing space kept", "<Program_Version>3.0.0.0 </Program_Version>", "3.0.0.0 "},
        {"leading space kept", "<Program_Version> 3.0.0.0</Program_Version>", " 3.0.0.0"},
        {"empty element", "<Program_Version></Program_Version>", ""},
        {"entity not decoded", "<Program_Version>3&#46;0</Program_Version>", "3&#46;0"},
        {"other letter case", "<program_version>2.9.0.0</program_version>", std::nullopt},
        {"no element", "<Program_Name>Keepmere</Program_Name>", std::nullopt},
        {"empty text", "", std::nullopt},
        {"no closing bracket", "<Program_Version>2.9.0.0", std::nullopt},
        {"first broken by LF",
         "<Program_Version>2.\n9</Program_Version>\n<Program_Version>2.8.0.0</Program_Version>",
         "2.8.0.0"},
        {"first broken by CR",
         "<Program_Version>2.\r9</Program_Version><Program_Version>2.8.0.0</Program_Version>",
         "2.8.0.0"},
        {"first broken by CR LF",
         "<Program_Version>2.\r\n9</Program_Version><Program_Version>2.7</Program_Version>", "2.7"},
        {"first broken by line separator",
         "<Program_Version>2.\u20289</Program_Version><Program_Version>2.6</Program_Version>",
         "2.6"},
        {"first broken by next line",
         "<Program_Version>2.\u00859</Program_Version><Program_Version>2.5</Program_Version>",
         "2.5"},
        {"every one broken", "<Program_Version>2.\n9</Program_Version>", std::nullopt},
        {"tab is no line break", "<Program_Version>2.\t9</Program_Version>", "2.\t9"},
        {"non-ASCII kept", "<Program_Version>3.0 \u03b2</Program_Version>", "3.0 \u03b2"},
        {"first of two on one line",
         "<Program_Version>2.4</Program_Version><Program_Version>2.3</Program_Version>", "2.4"},
    };
    for (const auto& c : cases) EXPECT_EQ(km::offeredVersion(c.description), c.version) << c.name;
}

TEST(UpdateCheckTest, DownloadUrlKeepsEntitiesAndSpaces) {
    const CaptureCase cases[] = {
        {"entity kept", "<Primary_Download_URL>http://h/get?a=1&amp;b=2</Primary_Download_URL>",
         "http://h/get?a=1&amp;b=2"},
        {"spaces kept", "<Primary_Download_URL> http://h/x </Primary_Download_URL>",
         " http://h/x "},
        {"missing", "<Program_Version>2.9</Program_Version>", std::nullopt},
        {"other letter case", "<PRIMARY_DOWNLOAD_URL>http://h/x</PRIMARY_DOWNLOAD_URL>",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(km::offeredDownloadUrl(c.description), c.version) << c.name;
}

TEST(UpdateCheckTest, OnlyTheExactVersionTextOfThisBuildIsNotNew) {
    // The version table below assumes this build's version text, so this assert stops the test if
    // the build configuration changes it.
    ASSERT_STREQ(KM_VERSION_TEXT, "3.0.0.0");
    // Only a string exactly equal to the build's text counts as not new. Extra spaces or tabs, a
    // missing or extra part, a leading zero or a prefix all make it another version.
    const struct {
        const char* offered;
        bool other;
    } cases[] = {
        {"3.0.0.0", false}, {"2.9.0.0", true},   {"3.0.0.1", true},  {"", true},
        {"3.0.0.0 ", true}, {" 3.0.0.0", true},  {"3.0.0", true},    {"3.0.0.0.0", true},
        {"3.00.0.0", true}, {"3.0.0.0\t", true}, {"V3.0.0.0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(km::isOtherVersion(c.offered), c.other) << c.offered;
}

TEST(UpdateCheckTest, OnlyHttpAndHttpsAreWebUrls) {
    // The scheme, matched regardless of letter case, must be exactly http or https followed by
    // "://" at the very start. A leading space or "http:" without slashes is rejected.
    const struct {
        const char* url;
        bool web;
    } cases[] = {
        {"http://example.org/setup.exe", true},
        {"https://example.org/setup.exe", true},
        {"HTTPS://example.org/setup.exe", true},
        {"Http://example.org/setup.exe", true},
        {"ftp://example.org/setup.exe", false},
        {"file:///etc/passwd", false},
        {"/tmp/setup.exe", false},
        {"example.org/setup.exe", false},
        {" http://example.org/setup.exe", false},
        {"httpx://example.org/", false},
        {"http:example.org", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(km::isWebUrl(c.url), c.web) << c.url;
}

TEST(UpdateCheckTest, DescriptionUrlIsServerAddressAndFixedPath) {
    // The fixed path, which begins with its own slash, is appended directly to the server address.
    EXPECT_EQ(km::updateDescriptionUrl("http://updates.example.org"),
              "http://updates.example.org/pad/pad-file-km.xml");
}

// Holds one description, the answer the callback gives, whether a question is expected, and the
// URL decideUpdate should return.
struct DecisionCase {
    const char* name;
    std::string description;
    bool answerYes;
    bool asked;
    std::optional<std::string> url;
};

TEST(UpdateCheckTest, DecisionAsksForOtherVersionsAndShowsWindowOnlyForYesWithUrl) {
    const std::string newer =
        "<Program_Version>2.9.0.0</Program_Version>"
        "<Primary_Download_URL>http://h/setup.exe</Primary_Download_URL>";
    // A question comes only when a version is found and differs from this build, and the URL comes
    // back only after a yes with a download element present. The "empty version" row shows that an
    // empty version counts as different. It also shows that a value ends at the next '<' even
    // without the full closing tag.
    const DecisionCase cases[] = {
        {"no text", "", true, false, std::nullopt},
        {"same version", "<Program_Version>3.0.0.0</Program_Version>", true, false, std::nullopt},
        {"other version, yes", newer, true, true, "http://h/setup.exe"},
        {"other version, no", newer, false, true, std::nullopt},
        {"empty version", "<Program_Version></Program_Version><Primary_Download_URL>u<", true, true,
         "u"},
        {"yes without download element", "<Program_Version>2.9.0.0</Program_Version>", true, true,
         std::nullopt},
        {"tag in other case", "<PROGRAM_VERSION>2.9.0.0</PROGRAM_VERSION>", true, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> questions;
        // The callback records every question and returns the case's answer, so the loop can check
        // both how often decideUpdate asks and with what text.
        const auto url = km::decideUpdate(c.description, [&](const std::string& question) {
            questions.push_back(question);
            return c.answerYes;
        });
        EXPECT_EQ(url, c.url) << c.name;
        if (c.asked) {
            ASSERT_EQ(questions.size(), 1u) << c.name;
            // The question text is fixed, including its CR LF line break.
            EXPECT_EQ(questions[0],
                      "A New version is available.\r\nWould you like to download it?");
        } else {
            EXPECT_TRUE(questions.empty()) << c.name;
        }
    }
}

// The single bytes must be decoded before searching, so the captured values come out as UTF-8
// characters rather than raw code page bytes.
TEST(UpdateCheckTest, DecodedWindows1252DescriptionMatchesCharacterForCharacter) {
    // "é" and "€" as single bytes of the ANSI code page.
    const std::string bytes =
        "<Program_Version>2.9\x80</Program_Version>"
        "<Primary_Download_URL>http://h/caf\xe9.exe</Primary_Download_URL>";
    const std::string text = km::windows1252ToUtf8(bytes);
    EXPECT_EQ(km::offeredVersion(text), "2.9\u20ac");
    EXPECT_EQ(km::offeredDownloadUrl(text), "http://h/caf\u00e9.exe");
}

}  // namespace
