#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace km {

// One running instance per program file and user session. The first start
// holds an flock on a lock file named after the executable's path; the lock
// dies with its process, so a crash never leaves a stale lock behind. A later
// start of the same file finds the lock taken, asks the running instance over
// a local socket to bring its main window forward, and ends.
class InstanceGuard {
  public:
    // `identity` is the executable's canonical path; `folder` the session's
    // runtime folder where the lock and the socket live.
    InstanceGuard(const QString& identity, const std::string& folder);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // True when this process is the first instance and now holds the lock.
    bool tryAcquire();

    // First instance: listens for later starts and calls `raise` for each
    // (needs a QCoreApplication).
    void listen(std::function<void()> raise);

    // Later start: asks the running instance to come forward. Gives up
    // quietly when it does not answer within a moment (it may still be
    // starting, or be ending).
    void askRunningInstanceToRaise() const;

    const std::string& lockPath() const { return lockPath_; }
    const QString& socketPath() const { return socketPath_; }

    // The canonical path of the running executable.
    static QString executablePath();
    // The file-name stem shared by the lock file and the socket.
    static QString keyFor(const QString& identity);
    // The folder holding locks and sockets under `runtimeFolder`: a private
    // sub-folder when the runtime folder is shared (/tmp).
    static std::string lockFolder(const std::string& runtimeFolder);

  private:
    std::string lockPath_;
    QString socketPath_;
    int fd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace km
