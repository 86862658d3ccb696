/*
 * Keeps a downloaded installer as a private file in the current folder until it is checked, then
 * names it and starts it. The constructor opens the folder by descriptor, creates a hidden file
 * with a random name and opens it a second time for reading. The write descriptor takes the
 * download, finishWriting closes it, publish makes the file executable and renames it, and
 * startDetached runs it through the read descriptor. Device and inode checks catch a name that was
 * swapped in between.
 */
#include "platform/InstallerFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "core/Error.h"

namespace km {

namespace {

std::string currentFolder() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        throw SystemError("Cannot find the current folder", errno);
    return buffer;
}

std::string randomSuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[10];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw SystemError("Cannot name the download file", errno);
    std::string suffix;
    // Each of the 10 random bytes picks one of the 36 letters and digits by its remainder.
    for (unsigned char byte : bytes) suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct stat statOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw SystemError("Cannot examine the downloaded file", errno);
    return st;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

InstallerFile::InstallerFile(std::string finalName)
    : finalName_(std::move(finalName)), folder_(currentFolder()) {
    // O_PATH opens the folder only as an anchor for the *at calls, so every name resolves in this
    // folder even if the process later changes its current folder.
    folderFd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) throw SystemError("Cannot open the current folder " + folder_, errno);
    try {
        createPrivateFile();
        openForReading();
    } catch (...) {
        // release also removes the temporary file if it was already created.
        release();
        throw;
    }
}

InstallerFile::~InstallerFile() { release(); }

void InstallerFile::release() {
    // The write descriptor is used while it is open; after finishWriting only the read descriptor
    // is left to compare against.
    const int ownFd = writeFd_ >= 0 ? writeFd_ : readFd_;
    if (!published_ && ownFd >= 0 && !temporaryName_.empty()) {
        // Remove the temporary name only while it still is our file.
        struct stat named {};
        struct stat ours {};
        if (::fstatat(folderFd_, temporaryName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstat(ownFd, &ours) == 0 && sameFile(named, ours))
            ::unlinkat(folderFd_, temporaryName_.c_str(), 0);
    }
    closeIfOpen(readFd_);
    closeIfOpen(writeFd_);
    closeIfOpen(folderFd_);
}

void InstallerFile::createPrivateFile() {
    // O_EXCL with O_NOFOLLOW refuses a name that already exists, links included, so a clash is
    // retried with a new suffix up to 100 times; any other error stops at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + finalName_ + "." + randomSuffix();
        const int fd = ::openat(folderFd_, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeFd_ = fd;
            temporaryName_ = name;
            return;
        }
        if (errno != EEXIST)
            throw SystemError("Cannot create the download file in " + folder_, errno);
    }
    throw Error("Cannot create the download file in " + folder_ + ": every name was taken");
}

void InstallerFile::openForReading() {
    // Through the descriptor's own link, so the same file is opened again
    // whatever has happened to its name meanwhile.
    const std::string ownLink = "/proc/self/fd/" + std::to_string(writeFd_);
    readFd_ = ::open(ownLink.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd_ < 0) throw SystemError("Cannot read back the download file", errno);
    if (!sameFile(statOf(readFd_), statOf(writeFd_)))
        throw Error("Cannot read back the download file: it was replaced");
}

void InstallerFile::finishWriting() {
    if (writeFd_ < 0) return;
    const int fd = writeFd_;
    writeFd_ = -1;
    // A program cannot be started while anyone holds it open for writing.
    if (::close(fd) != 0) throw SystemError("Cannot finish the downloaded file", errno);
}

void InstallerFile::publish() {
    if (writeFd_ >= 0) finishWriting();
    // The mode is set through the read descriptor, so it applies to the file itself rather than to
    // whatever the name points at.
    if (::fchmod(readFd_, 0700) != 0)
        throw SystemError("Cannot make the downloaded installer executable", errno);
    if (::renameat(folderFd_, temporaryName_.c_str(), folderFd_, finalName_.c_str()) != 0)
        throw SystemError("Cannot name the downloaded installer " + finalName_, errno);
    // Set as soon as the rename succeeds, so release no longer looks for the temporary name, which
    // is gone.
    published_ = true;
    struct stat named {};
    if (::fstatat(folderFd_, finalName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(named, statOf(readFd_)))
        throw Error("The downloaded installer " + finalName_ + " was replaced in " + folder_);
}

bool InstallerFile::startDetached() {
    // The program is the checked file itself, reached through the descriptor
    // that the started process inherits; a name could point elsewhere by now.
    const int flags = ::fcntl(readFd_, F_GETFD);
    // If either call fails, nothing has changed and false is returned; otherwise the old flags are
    // restored after the start, so the descriptor is closed again on any later exec.
    if (flags < 0 || ::fcntl(readFd_, F_SETFD, flags & ~FD_CLOEXEC) != 0) return false;
    const QString program = QStringLiteral("/proc/self/fd/%1").arg(readFd_);
    // The installer runs in the folder its file was written to.
    const bool started = QProcess::startDetached(program, {}, QFile::decodeName(folder_.c_str()));
    ::fcntl(readFd_, F_SETFD, flags);
    return started;
}

}  // namespace km
