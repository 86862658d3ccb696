/*
 * Path and filesystem helpers built on POSIX and Linux calls: lookups that report a missing path
 * as an empty result and raise SystemError for other failures, pure string handling of paths,
 * mount identification through statx, a rename that never overwrites, checks on private folders,
 * recursive folder creation and random names. The string helpers feed the lookups: canonicalPath
 * resolves only parentOf(path), and mountRootOf climbs with parentOf, asking mountPlaceOf at each
 * folder. Small owning wrappers close descriptors and free realpath results.
 */
#include "engine/FileSystem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/Error.h"

namespace km::engine {

namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// ENOTDIR counts too, because a file standing where a folder on the way should be means the path
// cannot exist.
bool meansNotThere(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

std::optional<struct stat> statNoFollow(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return st;
    if (meansNotThere(errno)) return std::nullopt;
    throw SystemError("Cannot look at " + quoted(path), errno);
}

bool existsNoFollow(const std::string& path) { return statNoFollow(path).has_value(); }

std::string withoutTrailingSlashes(const std::string& path) {
    std::string result = path;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// Example: "/a/b/" trims to "/a/b", whose last slash is at 2, giving "/a". "/a" gives "/", and "a"
// gives ".".
std::string parentOf(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    if (trimmed == "/") return "";
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool isSameOrInside(const std::string& path, const std::string& folder) {
    // The root holds every full path. Otherwise the prefix must end at a name boundary, so "/ab"
    // is not inside "/a" but "/a/b" is.
    if (folder == "/") return !path.empty() && path[0] == '/';
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string canonicalPath(const std::string& path) {
    const std::string name = nameOf(path);
    std::unique_ptr<char, FreeDeleter> folder(realpath(parentOf(path).c_str(), nullptr));
    if (!folder) {
        // A folder that cannot be searched (EACCES) also gives an empty result rather than an
        // error.
        if (meansNotThere(errno) || errno == EACCES) return "";
        throw SystemError("Cannot resolve the folder of " + quoted(path), errno);
    }
    const std::string resolved = folder.get();
    // An empty name comes from "/" or an empty path; the latter resolves ".", the current folder.
    if (name.empty()) return resolved;
    // This avoids a double slash when the folder is the root.
    return resolved == "/" ? "/" + name : resolved + "/" + name;
}

std::string resolvedFolder(const std::string& folder) {
    std::unique_ptr<char, FreeDeleter> resolved(realpath(folder.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

MountPlace mountPlaceOf(const std::string& path) {
    if (auto place = findMountPlace(path)) return *place;
    throw SystemError("Cannot look at " + quoted(path), ENOENT);
}

std::optional<MountPlace> findMountPlace(const std::string& path) {
    struct statx sx {};
    // AT_SYMLINK_NOFOLLOW makes a link be looked at itself.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID | STATX_INO, &sx) != 0) {
        if (meansNotThere(errno)) return std::nullopt;
        throw SystemError("Cannot look at " + quoted(path), errno);
    }
    MountPlace place;
    // The fallback packs the device: major 8 and minor 1 give 0x0000000800000001. Two mounts of
    // one device then share an id.
    place.mountId = (sx.stx_mask & STATX_MNT_ID)
                        ? sx.stx_mnt_id
                        : (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
        place.isMountRoot = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else {
        // Kernels without the attribute: a root has another device than its parent.
        struct stat self {
        }, parent{};
        // "/" is always a root. Otherwise the path is a root when its device differs from its
        // parent's, or when the parent is the same inode. A failed lstat or stat answers false.
        place.isMountRoot =
            path == "/" ||
            (lstat(path.c_str(), &self) == 0 && stat(parentOf(path).c_str(), &parent) == 0 &&
             (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino));
    }
    return place;
}

std::string mountRootOf(const std::string& canonical) {
    std::string folder = canonical;
    while (folder != "/" && !mountPlaceOf(folder).isMountRoot) folder = parentOf(folder);
    return folder;
}

bool isOnReadOnlyFilesystem(const std::string& path) {
    struct statvfs vfs {};
    if (statvfs(path.c_str(), &vfs) != 0)
        throw SystemError("Cannot look at " + quoted(path), errno);
    return (vfs.f_flag & ST_RDONLY) != 0;
}

int renameNoReplace(const std::string& from, const std::string& to) {
    // The errno is returned instead of thrown, so callers decide which failures are ordinary.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

std::string preparePrivateFolder(const std::string& path) {
    // An existing entry is not refused here; the open and checks below judge it.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        // Failures of the place itself come back as a reason; any other failure raises.
        if (error == EACCES || error == EPERM || error == EROFS || error == ENOSPC ||
            error == EDQUOT || error == EMLINK)
            return "no store can be made at " + quoted(path) + ": " + std::strerror(error);
        throw SystemError("Cannot make the store " + quoted(path), error);
    }
    // O_NOFOLLOW turns a link into ELOOP and O_DIRECTORY turns a non-folder into ENOTDIR. fstat
    // then checks the very folder opened.
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR || error == EACCES)
            return "the store " + quoted(path) + " is not a folder of this user";
        throw SystemError("Cannot open the store " + quoted(path), error);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) throw SystemError("Cannot look at " + quoted(path), errno);
    // Any group or other bit refuses it: mode 0750 leaves 050.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return "the store " + quoted(path) + " belongs to another user or is open to others";
    return "";
}

void makeMissingFolders(const std::string& folder, mode_t mode, uid_t uid, gid_t gid) {
    // The recursion makes the topmost missing folder first; "." ends the climb for relative paths.
    if (folder == "/" || folder == "." || existsNoFollow(folder)) return;
    makeMissingFolders(parentOf(folder), mode, uid, gid);
    // EEXIST is tolerated for a folder made between the check and mkdir.
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        throw SystemError("Cannot make the folder " + quoted(folder), errno);
    // mkdir honours the umask; the folder is to look as it did.
    if (chmod(folder.c_str(), mode) != 0)
        throw SystemError("Cannot set the mode of " + quoted(folder), errno);
    // Only root may give a folder away; otherwise it stays with this user,
    // which is as much of the former owner as can be restored.
    if (chown(folder.c_str(), uid, gid) != 0 && errno != EPERM)
        throw SystemError("Cannot set the owner of " + quoted(folder), errno);
}

std::string opaqueName() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, so it is called until all 16 are filled,
    // retrying after EINTR.
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SystemError("Cannot draw a random store name", errno);
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string name;
    char hex[3];
    for (unsigned char b : bytes) {
        // Each byte gives two lowercase hex digits, so 16 bytes make 32; hex has room for two
        // digits and the terminator.
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return name;
}

}  // namespace km::engine
