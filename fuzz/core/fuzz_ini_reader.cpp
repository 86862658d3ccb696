// Any bytes as a configuration file: reading, writing and rewriting must
// never crash, and the text written back must read back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    km::IniFile ini = km::IniFile::fromBytes(bytes);
    ini.readString("UserSettings", "Pswd", "");
    ini.readString("usersettings", "LOCKALLONLOGOFF", "");
    ini.readString("", "", "");
    const std::string first = ini.fileBytes();

    // Whatever was read is written in a form that reads back the same.
    const std::string second = km::IniFile::fromBytes(first).fileBytes();
    if (first != second) std::abort();

    ini.writeString("UserSettings", "UnlockAllOnLogin", "0");
    ini.writeString("UserSettings", "Pswd", "QUJD");
    const km::IniFile again = km::IniFile::fromBytes(ini.fileBytes());
    if (again.readString("UserSettings", "Pswd", "") != "QUJD") std::abort();
    if (again.encoding() != ini.encoding()) std::abort();
    return 0;
}
