#pragma once

#include <string>

#include "Error.h"

namespace km {

// The vault password and the two automatic options, as kept in kmconfig.ini.
struct Settings {
    std::string Pswd;  // UTF-8
    bool UnlockAllOnLogin = false;
    bool LockAllOnLogoff = false;
};

// The configuration file's name, and its path in the program's data folder
// (km::commonDataFolder()).
inline constexpr const char* kConfigFileName = "kmconfig.ini";
std::string configFilePathIn(const std::string& dataFolder);

// Reads the settings from the configuration file:
// 1. opens the file (a missing file reads as empty);
// 2. clears Pswd and UnlockAllOnLogin (LockAllOnLogoff keeps its value);
// 3. decrypts UserSettings/Pswd into Pswd;
// 4. reads UserSettings/UnlockAllOnLogin; when it is missing or empty, writes
//    "0" for it and updates the file at once;
// 5. the same for UserSettings/LockAllOnLogoff.
// An error ends the loading at its step: fields set before it keep their new
// values, later ones are untouched, and nothing more is written.
void LoadConfig(const std::string& configFilePath, Settings& settings);

// Rereads the file, writes UserSettings/Pswd (encrypted), UnlockAllOnLogin
// and LockAllOnLogoff ("-1" or "0") and replaces the file; other sections and
// keys survive. Raises UnstorablePasswordError for a password
// isStorablePassword() refuses, leaving the file as it was.
void SaveConfig(const std::string& configFilePath, const Settings& settings);

// The option value is neither a decimal number nor "True" or "False".
class InvalidBooleanError : public Error {
public:
    explicit InvalidBooleanError(const std::string& text);
};

// A decimal number (C locale) is on when it is not zero; otherwise "True" or
// "False" in any letter case; anything else raises InvalidBooleanError.
bool StrToBool(const std::string& text);

// "-1" for on, "0" for off.
std::string BoolToStr(bool value);

}  // namespace km
