#pragma once

#include <string>

namespace km {

// A downloaded installer on its way from the server to its start, in the
// current folder. Its bytes go into a new private file (mode 0600, created
// exclusively under a temporary name) and are read back, checked and started
// through descriptors of that very file, never by reopening a name: nobody who
// can change the folder can slip other bytes in between the check and the
// start. The file is given its final name only once it has been accepted.
class InstallerFile {
  public:
    // A new, empty private file in the current folder, to become `finalName`.
    explicit InstallerFile(std::string finalName);
    // Removes the temporary file unless it was published.
    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    // Where the download writes.
    int writeDescriptor() const { return writeFd_; }
    // Ends writing; from now on the bytes can only be read.
    void finishWriting();
    // What the check reads: the same file, opened for reading only.
    int readDescriptor() const { return readFd_; }

    // Makes the accepted file executable by its owner and gives it its final
    // name in the current folder, replacing a file left there earlier.
    void publish();
    // Starts the published file detached, in the current folder, from the
    // very file that was checked. False when it cannot be started.
    bool startDetached();

    const std::string& folder() const { return folder_; }

  private:
    void createPrivateFile();
    void openForReading();
    void release();

    std::string finalName_;
    std::string folder_;
    std::string temporaryName_;
    int folderFd_ = -1;
    int writeFd_ = -1;
    int readFd_ = -1;
    bool published_ = false;
};

}  // namespace km
