/*
 * Reads an update description with PCRE2 patterns and decides whether to offer the update.
 * firstCapture compiles its pattern on every call and returns capture group 1 of the first match;
 * offeredVersion and offeredDownloadUrl run it on the same text. decideUpdate asks the user only
 * after it finds a differing version, and only then looks up the download URL.
 */
#include "core/UpdateCheck.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <memory>

#include "core/Error.h"
#include "km_build_config.h"

namespace km {

namespace {

// These deleters let unique_ptr free each PCRE2 object on every exit, throws included.
struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

std::string pcre2Message(int errorCode) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

std::unique_ptr<pcre2_code, CodeDeleter> compilePattern(const char* pattern) {
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
        pcre2_compile_context_create(nullptr));
    if (!context) throw Error("Not enough memory to compile a text pattern");
    // Any newline sequence counts as a line end, so descriptions with CR LF, CR or LF lines match
    // alike.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF,
                      &errorCode, &errorOffset, context.get()));
    if (!code)
        throw Error(std::string("The text pattern \"") + pattern +
                    "\" is invalid: " + pcre2Message(errorCode));
    return code;
}

// lowerCase must already be lower case, because only text is folded.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != lowerCase[i]) return false;
    return true;
}

}  // namespace

std::string updateDescriptionUrl(const std::string& serverAddress) {
    // Plain concatenation: any needed separator must already be part of one of the two strings.
    return serverAddress + kUpdateDescriptionPath;
}

std::optional<std::string> firstCapture(const char* pattern, std::string_view subjectUtf8) {
    const auto code = compilePattern(pattern);
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!match) throw Error("Not enough memory to match a text pattern");
    const int result = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subjectUtf8.data()),
                                   subjectUtf8.size(), 0, PCRE2_NOTEMPTY, match.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (result < 0)
        throw Error(std::string("Matching the text pattern \"") + pattern +
                    "\" failed: " + pcre2Message(result));
    // A positive result is one more than the highest group that was set, so 1 means group 1 took
    // no part in the match.
    if (result < 2) return std::string();  // group 1 took no part in the match
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.get());
    // Entries 2 and 3 of the offset vector are group 1's start and end.
    if (offsets[2] == PCRE2_UNSET) return std::string();
    return std::string(subjectUtf8.substr(offsets[2], offsets[3] - offsets[2]));
}

std::optional<std::string> offeredVersion(std::string_view descriptionUtf8) {
    return firstCapture(kProgramVersionPattern, descriptionUtf8);
}

std::optional<std::string> offeredDownloadUrl(std::string_view descriptionUtf8) {
    return firstCapture(kDownloadUrlPattern, descriptionUtf8);
}

// Plain text inequality: any offered version other than the built-in one counts, and versions are
// not ordered.
bool isOtherVersion(const std::string& offered) { return offered != KM_VERSION_TEXT; }

bool isWebUrl(std::string_view url) {
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, separator);
    return equalsIgnoringAsciiCase(scheme, "http") || equalsIgnoringAsciiCase(scheme, "https");
}

std::optional<std::string> decideUpdate(std::string_view descriptionUtf8,
                                        const std::function<bool(const std::string&)>& askUser) {
    const auto version = offeredVersion(descriptionUtf8);
    if (!version || !isOtherVersion(*version)) return std::nullopt;
    if (!askUser(kUpdateQuestion)) return std::nullopt;
    // After a yes, the result may still be nullopt, or empty, when the URL pattern finds nothing.
    return offeredDownloadUrl(descriptionUtf8);
}

}  // namespace km
