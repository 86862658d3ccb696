/*
 * Reads and writes the UserSettings section of the configuration file through IniFile. The
 * password passes through CryptPasswordText under the build's cipher passphrase, decrypted on load
 * and encrypted on save. Options are written as "-1" or "0" and read back by StrToBool, which
 * accepts any plain decimal number in the C locale, or True or False in any case. LoadConfig fills
 * an option that is missing or empty with "0" and writes the file back at once.
 */
#include "Config.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "Cipher.h"
#include "IniFile.h"

namespace km {

namespace {

const std::string kSection = "UserSettings";
const std::string kPasswordKey = "Pswd";
const std::string kUnlockAllOnLoginKey = "UnlockAllOnLogin";
const std::string kLockAllOnLogoffKey = "LockAllOnLogoff";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipDigits(const std::string& text, std::size_t i) {
    while (i < text.size() && isDigit(text[i])) ++i;
    return i;
}

// [sign] digits [. digits] [e [sign] digits], at least one mantissa digit:
// the decimal forms a number may take, and nothing else (no hexadecimal, no
// "inf" or "nan", no spaces).
bool isDecimalNumber(const std::string& text) {
    // Examples traced: "-1", ".5" and "1." pass, since integer and fraction digits are counted
    // together; ".", "1e" and "0x1" fail.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t integerEnd = skipDigits(text, i);
    std::size_t digits = integerEnd - i;
    i = integerEnd;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionEnd = skipDigits(text, i + 1);
        digits += fractionEnd - (i + 1);
        i = fractionEnd;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponentEnd = skipDigits(text, i);
        if (exponentEnd == i) return false;
        i = exponentEnd;
    }
    return i == text.size();
}

// Reads a decimal number in the C locale, whatever the process locale is.
// False when it is no number or out of range.
bool readDecimalNumber(const std::string& text, long double& value) {
    if (!isDecimalNumber(text)) return false;
    // Made once and kept: strtold_l with a C-locale object reads "0.5" the same even where the
    // process locale uses a comma.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    errno = 0;
    value = strtold_l(text.c_str(), nullptr, cLocale);
    // Only overflow, an infinite result with ERANGE such as "1e99999", is refused. Underflow such
    // as "1e-99999" is accepted with a value near zero, so it reads as off.
    return !(errno == ERANGE && std::isinf(value));
}

bool equalsIgnoringCase(const std::string& text, const char* word) {
    std::size_t i = 0;
    for (; i < text.size() && word[i] != '\0'; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        char w = word[i];
        if (w >= 'a' && w <= 'z') w = static_cast<char>(w - 'a' + 'A');
        if (c != w) return false;
    }
    // Both must end together: "TRUE" matches "True", but "Tru" fails because the word has not
    // ended.
    return i == text.size() && word[i] == '\0';
}

// Reads an option; a missing or empty one is written back as "0" at once.
void loadOption(IniFile& ini, const std::string& key, bool& option) {
    const std::string text = ini.readString(kSection, key, "");
    if (!text.empty()) {
        option = StrToBool(text);
        return;
    }
    // The option keeps whatever value the caller gave it; only the file gets the default.
    ini.writeString(kSection, key, BoolToStr(false));
    ini.updateFile();
}

}  // namespace

InvalidBooleanError::InvalidBooleanError(const std::string& text)
    : Error("'" + text + "' is not a valid boolean value") {}

bool StrToBool(const std::string& text) {
    long double number = 0;
    // Numbers are tried first, so "-1" and "2" read as on, while "0" and "0.0" read as off.
    if (readDecimalNumber(text, number)) return number != 0;
    if (equalsIgnoringCase(text, "True")) return true;
    if (equalsIgnoringCase(text, "False")) return false;
    throw InvalidBooleanError(text);
}

std::string configFilePathIn(const std::string& dataFolder) {
    return dataFolder + "/" + kConfigFileName;
}

std::string BoolToStr(bool value) { return value ? "-1" : "0"; }

void LoadConfig(const std::string& configFilePath, Settings& settings) {
    IniFile ini(configFilePath);
    // LockAllOnLogoff is not reset here, so a failed load leaves its earlier value.
    settings.Pswd.clear();
    settings.UnlockAllOnLogin = false;
    settings.Pswd =
        CryptPasswordText(ini.readString(kSection, kPasswordKey, ""), cipherPassphrase(), false);
    loadOption(ini, kUnlockAllOnLoginKey, settings.UnlockAllOnLogin);
    loadOption(ini, kLockAllOnLogoffKey, settings.LockAllOnLogoff);
}

void SaveConfig(const std::string& configFilePath, const Settings& settings) {
    IniFile ini(configFilePath);
    // The password is encrypted before anything is written, so UnstorablePasswordError leaves
    // before updateFile and the file stays as it was.
    ini.writeString(kSection, kPasswordKey,
                    CryptPasswordText(settings.Pswd, cipherPassphrase(), true));
    ini.writeString(kSection, kUnlockAllOnLoginKey, BoolToStr(settings.UnlockAllOnLogin));
    ini.writeString(kSection, kLockAllOnLogoffKey, BoolToStr(settings.LockAllOnLogoff));
    ini.updateFile();
}

}  // namespace km
