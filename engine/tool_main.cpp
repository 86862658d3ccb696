// keepmere-engine: the hiding engine from the command line, for
// administrators and scripts; among other things it is how the items of a
// vault whose password was lost are revealed again.

#include <unistd.h>

#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/DataFolder.h"
#include "core/Error.h"
#include "engine/LinuxShroudware.h"

namespace {

// Printed to stdout by main when --help is given.
const char* const kUsage =
    "usage: keepmere-engine [--data DIR] [--app ID] COMMAND [PATH...]\n"
    "commands:\n"
    "  list            show every item with its state\n"
    "  lock PATH...    lock listed items, or add and lock new ones\n"
    "  unlock PATH...  unlock listed items (they stay in the list)\n"
    "  reveal-all      unlock every item and empty the list\n"
    "  check           reconcile the list with the disk and report\n";

// Thrown by parse; an empty reason means help was asked for, not an error.
struct UsageError {
    std::string reason;
};

struct Arguments {
    std::string dataFolder;
    std::string applicationId = "keepmere";
    std::string command;
    std::vector<std::string> paths;
};

// Options must come before the command, as in "--app x lock a b"; the first word not starting with
// "--" is the command and everything after it is a path, even when it starts with "--". A repeated
// option keeps its last value.
Arguments parse(int argc, char** argv) {
    Arguments args;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if (option == "--help") throw UsageError{""};
        if (option != "--data" && option != "--app") throw UsageError{"unknown option " + option};
        if (i + 1 >= argc) throw UsageError{option + " needs a value"};
        (option == "--data" ? args.dataFolder : args.applicationId) = argv[++i];
    }
    if (i >= argc) throw UsageError{"no command given"};
    args.command = argv[i++];
    for (; i < argc; ++i) args.paths.emplace_back(argv[i]);
    // Only lock and unlock take paths; the other three commands refuse them, so "list foo" is a
    // usage error.
    const bool takesPaths = args.command == "lock" || args.command == "unlock";
    const bool known = takesPaths || args.command == "list" || args.command == "reveal-all" ||
                       args.command == "check";
    if (!known) throw UsageError{"unknown command " + args.command};
    if (takesPaths && args.paths.empty()) throw UsageError{args.command + " needs a path"};
    if (!takesPaths && !args.paths.empty()) throw UsageError{args.command + " takes no path"};
    return args;
}

// Items are kept by full path; a relative one is taken from here.
std::string fullPath(const std::string& path) {
    // No normalisation is done: "a/../b" in /home becomes "/home/a/../b", and any resolving is
    // left to the engine's Find.
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) throw km::SystemError("Cannot find the current folder", errno);
    return std::string(here) + "/" + path;
}

void fail(const std::string& reason) { std::cerr << "keepmere-engine: " << reason << "\n"; }

// A path already in the list is locked by index; any other path is added and locked by HideFile.
// Unlike unlockPath, a km::Error here is not caught, so it ends the whole run through main and
// later paths are not tried.
bool lockPath(km::engine::LinuxShroudware& engine, const std::string& path) {
    const int index = engine.Find(path);
    const bool done = index >= 0 ? engine.SetItemState(index, true) : engine.HideFile(path);
    if (!done) fail("cannot lock \"" + path + "\": " + engine.LastRefusal());
    return done;
}

// Unlocking never adds an item. A km::Error is caught, so one failing path is reported and the
// remaining ones are still tried.
bool unlockPath(km::engine::LinuxShroudware& engine, const std::string& path) {
    const int index = engine.Find(path);
    if (index < 0) {
        fail("cannot unlock \"" + path + "\": it is not in the list");
        return false;
    }
    try {
        if (engine.SetItemState(index, false)) return true;
        fail("cannot unlock \"" + path + "\": " + engine.LastRefusal());
    } catch (const km::Error& e) {
        fail(e.what());
    }
    return false;
}

// Items whose path or state cannot be read are skipped silently, and the listing always counts as
// success.
bool list(km::engine::LinuxShroudware& engine) {
    for (int i = 0; i < engine.Count(); ++i) {
        std::string path;
        bool locked = false;
        if (engine.GetItemFile(i, path) && engine.GetItemState(i, locked))
            std::cout << (locked ? "locked" : "unlocked") << "\t" << path << "\n";
    }
    return true;
}

bool check(km::engine::LinuxShroudware& engine) {
    const km::engine::CheckReport report = engine.Check();
    std::cout << report.items << " items, " << report.locked << " locked\n";
    for (const auto& path : report.missing) std::cout << "missing\t" << path << "\n";
    for (const auto& path : report.unreachable) std::cout << "not mounted\t" << path << "\n";
    for (const auto& entry : report.orphans) std::cout << "orphan\t" << entry << "\n";
    // Missing and unmounted items are only reported; orphaned store entries alone make the command
    // exit with 1.
    if (report.orphans.empty()) return true;
    fail(std::to_string(report.orphans.size()) + " store entries belong to no item");
    return false;
}

bool run(const Arguments& args) {
    // With no --data the shared data folder is used; a relative --data is made full from the
    // current folder.
    km::engine::LinuxShroudware engine(args.dataFolder.empty() ? km::commonDataFolder()
                                                               : fullPath(args.dataFolder));
    // Every command needs the list of the chosen application id bound first; if that is refused,
    // nothing else runs.
    if (!engine.SetCurrentHidingEngine(args.applicationId)) {
        fail("cannot open the item list: " + engine.LastRefusal());
        return false;
    }
    if (args.command == "list") return list(engine);
    if (args.command == "check") return check(engine);
    if (args.command == "reveal-all") {
        if (engine.UnhideAllFiles()) return true;
        fail("some items stay locked: " + engine.LastRefusal());
        return false;
    }
    bool allDone = true;
    for (const auto& path : args.paths) {
        const std::string full = fullPath(path);
        // &= on a bool does not short-circuit, so every path is tried even after one fails, and
        // the result is false if any failed.
        allDone &= args.command == "lock" ? lockPath(engine, full) : unlockPath(engine, full);
    }
    return allDone;
}

}  // namespace

// Exit code 0 on success or --help; 1 on a usage error, a refused operation, or any exception
// escaping run, with the reason written to stderr.
int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv)) ? 0 : 1;
    } catch (const UsageError& e) {
        if (e.reason.empty()) {
            std::cout << kUsage;
            return 0;
        }
        fail(e.reason + " (see keepmere-engine --help)");
        return 1;
    } catch (const std::exception& e) {
        fail(e.what());
        return 1;
    }
}
