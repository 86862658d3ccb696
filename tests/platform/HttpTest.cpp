/*
 * Checks km::httpGetBody: the body must come back byte for byte, and an empty body is a success.
 * Every failure must raise km::Error: error statuses, redirects, unreachable hosts and addresses
 * that are not web addresses. server.requests() records the paths the server was asked for, which
 * shows how many fetches happened and that redirects were not followed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Error.h"
#include "platform/Http.h"
#include "support/HttpTestServer.h"

namespace {

using km::test::HttpTestServer;

TEST(HttpTest, ReturnsTheBodyBytesUnchanged) {
    HttpTestServer server;
    const std::string body =
        std::string("<Program_Version>2.9\x80\xe9\0</Program_Version>\r\n", 39);
    server.put("pad/pad-file-km.xml", body);
    EXPECT_EQ(km::httpGetBody(server.url("/pad/pad-file-km.xml")), body);
    // Exactly one entry shows that one call made one request.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/pad/pad-file-km.xml"});
}

TEST(HttpTest, EmptyBodyIsNoFailure) {
    HttpTestServer server;
    server.put("empty.xml", "");
    EXPECT_EQ(km::httpGetBody(server.url("/empty.xml")), "");
    // A path under /status/204/ must also give empty text and no error.
    EXPECT_EQ(km::httpGetBody(server.url("/status/204/x")), "");
}

TEST(HttpTest, EveryFailureRaisesAnError) {
    HttpTestServer server;
    server.put("there.xml", "content");
    const std::string cases[] = {
        server.url("/missing.xml"),            // 404
        server.url("/status/500/x"),           // server error
        server.url("/redirect/there.xml"),     // redirects are not followed
        HttpTestServer::deadAddress() + "/x",  // nothing listens
        "file:///etc/hostname",                // not a web address
        "ftp://127.0.0.1/x",
        "not a url",
    };
    // A missing failure is reported with the URL that slipped through.
    for (const auto& url : cases) EXPECT_THROW(km::httpGetBody(url), km::Error) << url;
    // The redirect's target was never asked for.
    for (const auto& path : server.requests()) EXPECT_NE(path, "/there.xml");
}

}  // namespace
