/*
 * Fetches a whole reply body into memory with one CurlTransfer that follows no redirects and
 * ignores the proxy settings of the environment.
 */
#include "platform/Http.h"

#include "platform/CurlTransfer.h"

namespace km {

std::string httpGetBody(const std::string& url) {
    std::string body;
    CurlTransfer transfer(url);
    transfer.setConnectLimitSeconds(10);
    transfer.setWholeTransferLimitSeconds(30);
    transfer.setFollowRedirects(false);
    transfer.setUseProxyFromEnvironment(false);
    transfer.setSink([&body](const char* data, std::size_t size) { body.append(data, size); });
    transfer.perform();
    return body;
}

}  // namespace km
