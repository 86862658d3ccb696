/*
 * Keeps one running instance per executable. The constructor derives a lock file and a socket path
 * from a hash of the identity, and tryAcquire takes a non-blocking exclusive flock on that file.
 * The instance holding the lock then calls listen to serve the socket. A later start that cannot
 * get the lock calls askRunningInstanceToRaise, which connects and writes one request line; the
 * listener calls raise when it reads it. The destructor closes the server and then the lock
 * descriptor, which releases the flock.
 */
#include "InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/Error.h"

namespace km {

namespace {

// The listener matches this exact byte sequence, newline included, anywhere in the data of one
// read.
const QByteArray kRaiseRequest = "raise\n";

// /tmp is shared by every user: our folder there must be ours alone.
void ensurePrivateFolder(const std::string& path) {
    // EEXIST is accepted so that a folder already there is checked below instead of rejected.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw SystemError("Cannot create folder \"" + path + "\"", errno);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link placed at this path fails the S_ISDIR test
    // and is refused.
    if (lstat(path.c_str(), &st) != 0) throw SystemError("Cannot open \"" + path + "\"", errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw Error("The folder \"" + path + "\" does not belong to this user");
}

}  // namespace

InstanceGuard::InstanceGuard(const QString& identity, const std::string& folder) {
    const std::string dir = lockFolder(folder);
    // Case folding gives paths that differ only in letter case the same key; the SHA-1 digest is
    // 20 bytes, so the key is "keepmere-" followed by 40 hex digits.
    const std::string key = keyFor(identity).toStdString();
    lockPath_ = dir + "/" + key + ".lock";
    socketPath_ = QString::fromStdString(dir + "/" + key + ".sock");
}

InstanceGuard::~InstanceGuard() {
    // The server is closed before the lock descriptor, so the socket stops answering before
    // another start can take the lock.
    if (server_) server_->close();
    if (fd_ >= 0) close(fd_);
}

std::string InstanceGuard::lockFolder(const std::string& runtimeFolder) {
    // Only /tmp itself, with or without its trailing slash, gets the per-user sub-folder such as
    // /tmp/keepmere-1000; any other runtime folder is used as given.
    if (runtimeFolder == "/tmp" || runtimeFolder == "/tmp/") {
        const std::string dir = "/tmp/keepmere-" + std::to_string(getuid());
        ensurePrivateFolder(dir);
        return dir;
    }
    return runtimeFolder;
}

QString InstanceGuard::keyFor(const QString& identity) {
    const QByteArray digest =
        QCryptographicHash::hash(identity.toCaseFolded().toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("keepmere-") + QString::fromLatin1(digest.toHex());
}

QString InstanceGuard::executablePath() {
    char buffer[PATH_MAX];
    // The -1 keeps one byte free for the terminator written below.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) throw SystemError("Cannot find the program file", errno);
    buffer[length] = '\0';
    char* canonical = realpath(buffer, nullptr);
    // When realpath fails, the unresolved link target is used instead.
    const QString path = QString::fromLocal8Bit(canonical ? canonical : buffer);
    std::free(canonical);
    return path;
}

bool InstanceGuard::tryAcquire() {
    // Calling it again once the lock is held returns true without opening a second descriptor.
    if (fd_ >= 0) return true;
    // O_CLOEXEC: a program we start (the installer) must not inherit the lock.
    const int fd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw SystemError("Cannot open the lock file \"" + lockPath_ + "\"", errno);
    // LOCK_NB makes the call fail at once with EWOULDBLOCK while another process holds the lock;
    // that case returns false, and any other failure throws. The descriptor is closed on both
    // paths.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return false;
        throw SystemError("Cannot lock \"" + lockPath_ + "\"", error);
    }
    // The descriptor stays open for the guard's lifetime, because the flock lasts only while it is
    // open.
    fd_ = fd;
    return true;
}

void InstanceGuard::listen(std::function<void()> raise) {
    server_ = std::make_unique<QLocalServer>();
    // UserAccessOption limits who may connect to the socket to the current user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left over belongs to a dead instance.
    QLocalServer::removeServer(socketPath_);
    // If listening fails, later starts cannot connect and give up once their deadline passes.
    if (!server_->listen(socketPath_)) return;  // later starts then just end quietly
    QLocalServer* server = server_.get();
    // Using the server as the context object disconnects this handler when the server is
    // destroyed; raise is copied into each lambda.
    QObject::connect(server, &QLocalServer::newConnection, server, [server, raise] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, raise] {
                // raise runs once for every read whose data contains the request line.
                if (socket->readAll().contains(kRaiseRequest)) raise();
            });
        }
    });
}

void InstanceGuard::askRunningInstanceToRaise() const {
    // The first instance may still be on its way to listening.
    QDeadlineTimer deadline(2000);
    // Each failed try waits up to 200 ms and then sleeps 50 ms, so about eight tries fit in the 2
    // s when every connect waits its full time; a connect that fails at once allows more.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(200)) {
            socket.write(kRaiseRequest);
            socket.waitForBytesWritten(500);
            socket.disconnectFromServer();
            return;
        }
        usleep(50 * 1000);
    }
}

}  // namespace km
