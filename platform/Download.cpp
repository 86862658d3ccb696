/*
 * Downloads a URL either into an open file descriptor or into a size-capped string. Both kinds go
 * through one CurlTransfer that prepareDownload gives the shared connection, stall and redirect
 * rules.
 */
#include "platform/Download.h"

#include <unistd.h>

#include <cerrno>

#include "core/Error.h"
#include "platform/CurlTransfer.h"

namespace km {

namespace {

void writeAll(int fd, const char* data, std::size_t size) {
    // ::write may write fewer bytes than asked, so the loop advances by what was written until all
    // is out, and it retries a call that a signal interrupted.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw SystemError("Cannot write the downloaded file", errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void prepareDownload(CurlTransfer& transfer, const DownloadProgressHandler& onProgress) {
    transfer.setConnectLimitSeconds(10);
    // Fewer than 1 byte a second for 60 seconds on end counts as a stall.
    transfer.setStallLimit(1, 60);
    transfer.setFollowRedirects(true);
    transfer.setUseProxyFromEnvironment(true);
    transfer.setProgress(onProgress);
}

}  // namespace

void downloadToDescriptor(const std::string& url, int fd,
                          const DownloadProgressHandler& onProgress) {
    CurlTransfer transfer(url);
    prepareDownload(transfer, onProgress);
    transfer.setSink([fd](const char* data, std::size_t size) { writeAll(fd, data, size); });
    transfer.perform();
}

std::string downloadSmall(const std::string& url, std::size_t maxBytes,
                          const DownloadProgressHandler& onProgress) {
    std::string body;
    CurlTransfer transfer(url);
    prepareDownload(transfer, onProgress);
    transfer.setWholeTransferLimitSeconds(30);
    transfer.setSink([&](const char* data, std::size_t size) {
        // Written as a subtraction so no sum can overflow; body never grows past maxBytes, so the
        // difference is never negative. With maxBytes 100 and 90 held, a chunk of 11 throws and a
        // chunk of 10 is kept.
        if (size > maxBytes - body.size())
            throw Error("Cannot download " + url + ": it is larger than " +
                        std::to_string(maxBytes) + " bytes");
        body.append(data, size);
    });
    transfer.perform();
    return body;
}

}  // namespace km
