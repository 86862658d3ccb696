#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace km {

// One HTTP GET with libcurl, limited to http and https. Failures of any kind
// (name, connection, time limit, an error reply, a handler that throws) come
// out of perform() as km::Error naming the URL and the reason.
class CurlTransfer {
  public:
    using Sink = std::function<void(const char* data, std::size_t size)>;
    using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

    explicit CurlTransfer(const std::string& url);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    void setConnectLimitSeconds(long seconds);
    void setWholeTransferLimitSeconds(long seconds);
    // Gives up when fewer than `bytesPerSecond` arrive for `seconds` on end.
    void setStallLimit(long bytesPerSecond, long seconds);
    void setFollowRedirects(bool follow);
    void setUseProxyFromEnvironment(bool use);
    void setSink(Sink sink) { sink_ = std::move(sink); }
    // Called at every progress report of the transfer; `total` is 0 while
    // the size is not known.
    void setProgress(Progress progress) { progress_ = std::move(progress); }

    // Runs the transfer to its end. Only a 2xx reply counts as success.
    void perform();

  private:
    friend struct CurlCallbacks;
    // Both return false after storing the handler's error, to abort the transfer.
    bool deliver(const char* data, std::size_t size);
    bool report(std::uint64_t received, std::uint64_t total);

    void* handle_;
    std::string url_;
    Sink sink_;
    Progress progress_;
    std::exception_ptr handlerError_;
    char errorText_[256] = {};
};

}  // namespace km
