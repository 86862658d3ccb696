#pragma once

#include <string>

namespace km {

// The machine-wide folder when this process may write it (root), otherwise
// the user's own state folder. Created on first use. This is where the
// configuration file and the hiding engine's store live.
std::string commonDataFolder();

// The same choice from explicit inputs, so it can be tested without root.
// `machineFolder` is used when it exists or can be created and is writable;
// otherwise `$XDG_STATE_HOME/keepmere`, else `$HOME/.local/state/keepmere`.
std::string chooseDataFolder(const std::string& machineFolder, const char* xdgStateHome,
                             const char* home);

// mkdir -p with the given mode for the folders it creates.
void makeFolders(const std::string& path, unsigned mode);

}  // namespace km
