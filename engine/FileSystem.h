#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace km::engine {

// lstat that answers "nothing there" for a missing path (or a missing folder
// on the way) and raises km::SystemError for every other failure.
std::optional<struct stat> statNoFollow(const std::string& path);
bool existsNoFollow(const std::string& path);

// The path without trailing slashes ("/" stays "/").
std::string withoutTrailingSlashes(const std::string& path);
// The folder holding `path` and the name in it; the name of "/" is empty.
std::string parentOf(const std::string& path);
std::string nameOf(const std::string& path);

// True when `path` is `folder` or lies below it, compared by whole names.
bool isSameOrInside(const std::string& path, const std::string& folder);

// The full path with every folder on the way resolved, but the last name
// kept as it is (a symbolic link stays the link). Empty when the folder
// holding it cannot be resolved.
std::string canonicalPath(const std::string& path);
// The folder with every name resolved; empty when it cannot be.
std::string resolvedFolder(const std::string& folder);

// Where a path lies: which mount and whether it is the root of one.
struct MountPlace {
    std::uint64_t mountId = 0;  // the device number where mount ids are unknown
    bool isMountRoot = false;
};
MountPlace mountPlaceOf(const std::string& path);
// The same, answering "nothing there" for a missing path.
std::optional<MountPlace> findMountPlace(const std::string& path);
// The root folder of the mount that holds `canonicalPath`.
std::string mountRootOf(const std::string& canonicalPath);
bool isOnReadOnlyFilesystem(const std::string& path);

// renameat2 with RENAME_NOREPLACE: nothing is ever overwritten. Answers 0 or
// the errno value.
int renameNoReplace(const std::string& from, const std::string& to);

// A folder only this user may enter: created with mode 0700 when missing,
// refused when it is a link, belongs to someone else or lets others in.
// Answers an empty text when usable, else why not.
std::string preparePrivateFolder(const std::string& path);

// Makes `folder` and any missing folders above it with the given mode and,
// where this process may, owner.
void makeMissingFolders(const std::string& folder, mode_t mode, uid_t uid, gid_t gid);

// 32 random hex digits: a store entry name that tells nothing about the item.
std::string opaqueName();

}  // namespace km::engine
