#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace km {

// Called at every progress report of a download with the bytes received so far
// and the expected total (0 while the size is not known).
using DownloadProgressHandler =
    std::function<void(std::uint64_t progress, std::uint64_t progressMax)>;

// Downloads `url` (http or https; redirects between the two are followed) and
// writes its bytes to the open file `fd`. The connection must stand within 10
// seconds; a transfer that stalls for a minute is given up. Throws km::Error on
// any failure, an error reply included, and on an error of `onProgress`.
void downloadToDescriptor(const std::string& url, int fd,
                          const DownloadProgressHandler& onProgress);

// Downloads a small document of at most `maxBytes` into memory, with the same
// rules and a whole-transfer limit of 30 seconds.
std::string downloadSmall(const std::string& url, std::size_t maxBytes,
                          const DownloadProgressHandler& onProgress);

}  // namespace km
