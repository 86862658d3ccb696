#pragma once

#include <string>

namespace km {

// The body of an HTTP GET of `url`, as the server sent its bytes. Only http and
// https are used, redirects are not followed and no proxy is used. The
// connection must stand within 10 seconds and the whole fetch end within 30,
// so that an unreachable server cannot hold the program up for ever. Throws
// km::Error on any failure, an error reply included.
std::string httpGetBody(const std::string& url);

}  // namespace km
