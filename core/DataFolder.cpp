/*
 * Chooses the folder for the program's data. The machine folder is used when it can be created or
 * already exists as a directory this process may write and enter. Otherwise the keepmere folder
 * under XDG_STATE_HOME, or under HOME/.local/state, is created along with its parents, using mode
 * 0700.
 */
#include "DataFolder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "Error.h"

namespace km {

namespace {

bool usableFolder(const std::string& path) {
    // EEXIST is accepted, but it is also returned for an existing plain file, hence the stat check
    // for a directory.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void makeFolders(const std::string& path, unsigned mode) {
    // Creates each prefix that ends before a '/', then the whole path; starting at 1 skips the
    // empty prefix of an absolute path. For example, "/a/b" makes "/a", then "/a/b".
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            throw SystemError("Cannot create folder \"" + part + "\"", errno);
    }
}

std::string chooseDataFolder(const std::string& machineFolder, const char* xdgStateHome,
                             const char* home) {
    if (!machineFolder.empty() && usableFolder(machineFolder)) return machineFolder;
    std::string base;
    // Only an absolute XDG_STATE_HOME is used; an empty or relative one falls back to HOME.
    if (xdgStateHome && *xdgStateHome == '/')
        base = xdgStateHome;
    else if (home && *home)
        base = std::string(home) + "/.local/state";
    else
        throw Error("Cannot find a folder for Keepmere's data: HOME is not set");
    const std::string folder = base + "/keepmere";
    makeFolders(folder, 0700);
    return folder;
}

std::string commonDataFolder() {
    return chooseDataFolder("/var/lib/keepmere", std::getenv("XDG_STATE_HOME"),
                            std::getenv("HOME"));
}

}  // namespace km
