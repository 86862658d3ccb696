/*
 * Checks km::downloadToDescriptor and km::downloadSmall against a test HTTP server. Each test gets
 * a fresh server, a temporary folder and a target path inside it. The download helper opens that
 * target, streams one URL into its descriptor and records every (now, max) progress pair for the
 * test to inspect. The tests cover exact bytes, known and unknown sizes, redirects, error
 * statuses, non-web schemes, handler exceptions, write failures and the size limit of small
 * downloads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "platform/Download.h"
#include "support/HttpTestServer.h"
#include "tests/support/Files.h"

namespace {

using km::test::readFile;
using km::test::writeFile;

using km::test::HttpTestServer;
using km::test::TempDir;

// The fixed seed makes every run produce the same bytes. The cast keeps only the low 8 bits of
// each 32-bit draw.
std::string randomBytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

class DownloadTest : public ::testing::Test {
  protected:
    // Downloads `path` into a new file and returns the progress reports.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> download(const std::string& path) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
        // O_TRUNC empties the target, so readFile later sees only this transfer's bytes.
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // On any exception the descriptor is closed and the same exception is rethrown, so callers
        // such as EXPECT_THROW see the original type and no descriptor leaks.
        try {
            km::downloadToDescriptor(
                server.url(path), fd,
                [&](std::uint64_t now, std::uint64_t max) { reports.emplace_back(now, max); });
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
        return reports;
    }

    HttpTestServer server;
    TempDir dir;
    // This uses dir.path(), which is valid because dir is declared, and so built, before target.
    std::string target = dir.path() + "/download.bin";
};

TEST_F(DownloadTest, WritesExactBytesAndReportsProgressUpToTheKnownSize) {
    // 3 * 1024 * 1024 + 17 = 3145745 bytes. The odd tail means the size is no multiple of any
    // power-of-two block size, so the last block of the transfer is partial.
    const std::string bytes = randomBytes(3 * 1024 * 1024 + 17);
    server.put("setup.exe", bytes);
    const auto reports = download("/setup.exe");
    EXPECT_EQ(readFile(target), bytes);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, bytes.size());
    EXPECT_EQ(reports.back().second, bytes.size());
    // Progress counts must never go down from one report to the next.
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1].first, reports[i].first);
}

TEST_F(DownloadTest, UnknownSizeIsReportedAsZeroMaximum) {
    const std::string bytes = randomBytes(512 * 1024);
    server.put("setup.exe", bytes);
    // The /nolength/ prefix serves the same bytes. Here the test expects the maximum to stay 0 in
    // every report while the count still reaches the full size.
    const auto reports = download("/nolength/setup.exe");
    EXPECT_EQ(readFile(target), bytes);
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports) EXPECT_EQ(report.second, 0u);
    EXPECT_EQ(reports.back().first, bytes.size());
}

TEST_F(DownloadTest, FollowsRedirects) {
    server.put("setup.exe", "installer");
    download("/redirect/setup.exe");
    EXPECT_EQ(readFile(target), "installer");
}

TEST_F(DownloadTest, FailuresRaiseErrors) {
    const char* paths[] = {"/missing.exe", "/status/500/x", "/status/403/x"};
    // The path is streamed into the failure message, so a failing case names its URL.
    for (const char* path : paths) EXPECT_THROW(download(path), km::Error) << path;
}

TEST_F(DownloadTest, OnlyWebAddressesAreDownloaded) {
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"})
        EXPECT_THROW(km::downloadToDescriptor(url, fd, {}), km::Error) << url;
    close(fd);
    // The target stays empty, so nothing was written before a scheme was refused.
    EXPECT_EQ(readFile(target), "");
}

TEST_F(DownloadTest, ErrorOfTheProgressHandlerEndsTheTransferAndComesOut) {
    server.put("setup.exe", randomBytes(2 * 1024 * 1024));
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Stop is a local type that nothing else can throw. Catching it proves the handler's own
    // exception comes out unchanged rather than as km::Error.
    struct Stop {};
    EXPECT_THROW(km::downloadToDescriptor(server.url("/setup.exe"), fd,
                                          [](std::uint64_t, std::uint64_t) { throw Stop{}; }),
                 Stop);
    close(fd);
}

TEST_F(DownloadTest, WriteFailureRaisesAnError) {
    server.put("setup.exe", "installer");
    // /dev/null opened read-only makes every write to this descriptor fail.
    const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_THROW(km::downloadToDescriptor(server.url("/setup.exe"), readOnly, {}), km::Error);
    close(readOnly);
}

TEST_F(DownloadTest, SmallDownloadKeepsItsLimit) {
    server.put("setup.exe.sig", std::string(100, 's'));
    // A body of exactly 100 bytes passes a limit of 100. Lowering the limit to 99 is refused
    // whether or not the size is known in advance.
    EXPECT_EQ(km::downloadSmall(server.url("/setup.exe.sig"), 100, {}), std::string(100, 's'));
    EXPECT_THROW(km::downloadSmall(server.url("/setup.exe.sig"), 99, {}), km::Error);
    EXPECT_THROW(km::downloadSmall(server.url("/nolength/setup.exe.sig"), 99, {}), km::Error);
    EXPECT_THROW(km::downloadSmall(server.url("/none.sig"), 100, {}), km::Error);
}

}  // namespace
