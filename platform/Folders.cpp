/*
 * Finds each folder of the program from the environment, the password database and the XDG
 * user-dirs file, unless a test override replaces it. Folders::get first looks in the override
 * map, then handles each folder on its own. Home, Desktop and Documents follow deskUserId(), so a
 * root process started through pkexec or sudo uses the invoking user's folders. Only the Data
 * folder is kept after it is first found; the others are looked up again on every call.
 */
#include "Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/DataFolder.h"

namespace km {

namespace {

// Built on first use, so the map is ready in whatever order static objects are set up.
std::map<Folders::Folder, std::string>& overrides() {
    static std::map<Folders::Folder, std::string> paths;
    return paths;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Set by pkexec and sudo; only meaningful when we actually run as root.
bool parseUid(const std::string& text, unsigned& uid) {
    // An empty value or one with any non-digit, such as a sign or a space, is refused, and uid is
    // left untouched.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    uid = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

std::string homeOfUser(unsigned uid) {
    const passwd* entry = getpwuid(uid);
    return entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string();
}

std::string findHome() {
    // When root runs for another user, that user's password entry comes before $HOME, which may
    // still be root's own; failing that, $HOME is used, and then this process's own entry.
    if (getuid() == 0 && Folders::deskUserId() != 0) {
        const std::string home = homeOfUser(Folders::deskUserId());
        if (!home.empty()) return home;
    }
    const std::string home = environment("HOME");
    if (!home.empty()) return home;
    return homeOfUser(getuid());
}

std::string userDir(const std::string& key, const std::string& fallback) {
    const std::string home = Folders::home();
    // Root started for another user reads that user's settings, not its own.
    std::string configHome = environment("XDG_CONFIG_HOME");
    if (getuid() == 0 && Folders::deskUserId() != 0) configHome.clear();
    // A relative XDG_CONFIG_HOME is treated like an unset one, and the default ~/.config is used
    // instead.
    if (configHome.empty() || configHome[0] != '/') configHome = home + "/.config";
    std::ifstream file(configHome + "/user-dirs.dirs");
    if (file) {
        std::stringstream text;
        text << file.rdbuf();
        const std::string dir = userDirFromText(text.str(), key, home);
        if (!dir.empty()) return dir;
    }
    return fallback;
}

std::string findTemp() {
    const std::string tmp = environment("TMPDIR");
    return tmp.empty() ? std::string("/tmp") : tmp;
}

std::string findRuntime() {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is ignored, like an unset one.
    return runtime.empty() || runtime[0] != '/' ? std::string("/tmp") : runtime;
}

std::string unquote(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::string userDirFromText(const std::string& text, const std::string& key,
                            const std::string& home) {
    const std::string prefix = "XDG_" + key + "_DIR=";
    std::istringstream lines(text);
    std::string line, found;
    // Every matching line is read and the last one decides, so a later unusable value clears an
    // earlier good one.
    while (std::getline(lines, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line.compare(start, prefix.size(), prefix) != 0) continue;
        std::string value = line.substr(start + prefix.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        value = unquote(value);
        // "$HOME" counts only as a whole segment: "$HOME/Desk" becomes home + "/Desk" and "$HOME"
        // alone becomes home, but "$HOMEX" is rejected.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            found = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            found = value;
        else
            found.clear();
    }
    return found;
}

unsigned Folders::deskUserId() {
    unsigned uid = 0;
    if (getuid() == 0) {
        if (parseUid(environment("PKEXEC_UID"), uid)) return uid;
        if (parseUid(environment("SUDO_UID"), uid)) return uid;
    }
    return getuid();
}

std::string Folders::get(Folder folder) {
    const auto it = overrides().find(folder);
    if (it != overrides().end()) return it->second;
    switch (folder) {
        case Folder::Data: {
            // Found once per process by commonDataFolder(); an override set later still wins
            // because overrides are checked first.
            static const std::string data = commonDataFolder();
            return data;
        }
        case Folder::Home:
            return findHome();
        case Folder::Desktop:
            return userDir("DESKTOP", home() + "/Desktop");
        case Folder::Documents:
            return userDir("DOCUMENTS", home());
        case Folder::Temp:
            return findTemp();
        case Folder::Runtime:
            return findRuntime();
    }
    // Reached only for a value that is none of the enumerators.
    return std::string();
}

void Folders::setForTesting(Folder folder, const std::string& path) {
    if (path.empty())
        overrides().erase(folder);
    else
        overrides()[folder] = path;
}

void Folders::resetForTesting() { overrides().clear(); }

}  // namespace km
