/*
 * Helpers shared by the engine tests for making and inspecting files and for opening the engine.
 * snapshot records an item's whole tree as text lines in a fixed order, folderEntries gives names
 * sorted, and itemPaths reads the engine's list in index order, so results can be compared with
 * EXPECT_EQ. openEngine creates and binds an engine and throws if binding fails.
 */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/IShroudwareAx.h"
#include "tests/TempDir.h"
#include "tests/support/Files.h"

namespace km::test {

inline void makeFolder(const std::string& path, mode_t mode = 0755) {
    // Throws rather than returning a flag, so a test whose setup cannot make its folders stops at
    // once; the mode is subject to umask.
    if (mkdir(path.c_str(), mode) != 0) throw std::runtime_error("cannot make " + path);
}

inline bool existsNoFollow(const std::string& path) {
    struct stat st {};
    // lstat reports a symlink as itself, so a dangling link still counts as present.
    return lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list; names are sorted because readdir gives
    // no set order.
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Everything a round trip must keep: for the item and all it holds, its
// relative name, type and mode, owner, modification time, and content
// (a link's target, a file's bytes).
inline std::vector<std::string> snapshot(const std::string& path,
                                         const std::string& relative = ".") {
    std::vector<std::string> lines;
    struct stat st {};
    // A missing path gives no lines, so it compares equal only to another missing path.
    if (lstat(path.c_str(), &st) != 0) return lines;
    std::ostringstream line;
    // The mode is written in octal so type and permission bits read as usual; the nanosecond part
    // of mtime shows even a small change of time.
    line << relative << " mode=" << std::oct << st.st_mode << std::dec << " uid=" << st.st_uid
         << " gid=" << st.st_gid << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
         << " size=" << st.st_size;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        // readlink adds no terminating zero, so its length is used; a failed read records an empty
        // target.
        line << " -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        line << " content=" << readFile(path);
    }
    lines.push_back(line.str());
    // Folders recurse in sorted order with relative names, so an unchanged tree gives the same
    // lines each time.
    if (S_ISDIR(st.st_mode)) {
        for (const auto& name : folderEntries(path)) {
            auto inner = snapshot(path + "/" + name, relative + "/" + name);
            lines.insert(lines.end(), inner.begin(), inner.end());
        }
    }
    return lines;
}


// The engine bound the way the program binds it.
inline std::unique_ptr<km::IShroudwareAx> openEngine(const std::string& dataFolder,
                                                     const std::string& appId = "keepmere") {
    auto engine = km::createShroudware(dataFolder);
    // Throws, so a test fails at once instead of driving an unbound engine that answers false to
    // everything.
    if (!engine->SetCurrentHidingEngine(appId)) throw std::runtime_error("engine did not bind");
    return engine;
}

inline std::vector<std::string> itemPaths(km::IShroudwareAx& engine) {
    std::vector<std::string> paths;
    for (int i = 0; i < engine.Count(); ++i) {
        std::string path;
        // Indexes whose lookup fails are skipped.
        if (engine.GetItemFile(i, path)) paths.push_back(path);
    }
    return paths;
}

}  // namespace km::test
