#pragma once

#include <string>

namespace km {

// Every folder the program uses comes from here, found once per process from
// the session it runs in. Tests point any of them at temporary folders, so no
// test ever touches the real data folder or the real home folder.
class Folders {
  public:
    enum class Folder {
        Data,       // configuration file and engine store; created on first use
        Home,       // the home folder of the person at the desk
        Desktop,    // that person's desktop folder (XDG user dirs)
        Documents,  // that person's documents folder (XDG user dirs)
        Temp,       // $TMPDIR, else /tmp
        Runtime,    // per-session folder for the instance lock: $XDG_RUNTIME_DIR or /tmp
    };

    // The machine-wide folder when this process may write it (root), else the
    // user's state folder. Throws km::Error when neither can be made.
    static std::string dataFolder() { return get(Folder::Data); }
    static std::string home() { return get(Folder::Home); }
    static std::string desktop() { return get(Folder::Desktop); }
    static std::string documents() { return get(Folder::Documents); }
    static std::string temp() { return get(Folder::Temp); }
    static std::string runtime() { return get(Folder::Runtime); }

    static std::string get(Folder folder);

    // Replaces one folder for the rest of the process (tests); an empty text
    // returns it to the one found from the session.
    static void setForTesting(Folder folder, const std::string& path);
    static void resetForTesting();

    // The uid whose home and user dirs count: the invoking user when running
    // as root through pkexec or sudo, else this process's own uid.
    static unsigned deskUserId();
};

// The value of `XDG_<key>_DIR` in a user-dirs.dirs text, with "$HOME" replaced
// by `home`; empty when the key is missing or its value is neither absolute
// nor relative to $HOME.
std::string userDirFromText(const std::string& text, const std::string& key,
                            const std::string& home);

}  // namespace km
