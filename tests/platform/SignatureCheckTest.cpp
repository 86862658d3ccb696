/*
 * Checks km::verifyDetachedSignature, which takes a file descriptor, the signature bytes, a
 * keyring folder and the expected publisher. Three keys are made once for the whole suite.
 * publisher and impostor share a name but differ in address, and only publisher and trustedOther
 * are imported into the shared keyring. The verify helper opens the file, moves its read position
 * away from the start and runs the check. The tests show the publisher must match exactly, case
 * included, either as the name alone or as the whole user id. They also show that unknown keys,
 * foreign signers, extra signatures, changed bytes and empty keyrings are refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/Error.h"
#include "platform/SignatureCheck.h"
#include "support/GpgTestKey.h"
#include "tests/support/Files.h"

namespace {

using km::test::readFile;
using km::test::writeFile;

using km::test::GpgHome;
using km::test::GpgTestKey;
using km::test::TempDir;

constexpr char kPublisher[] = "Keepmere Releases";

class SignatureCheckTest : public ::testing::Test {
  protected:
    // Static members are built once per suite and shared by every test. TearDownTestSuite frees
    // them in reverse order of creation.
    static void SetUpTestSuite() {
        publisher = std::make_unique<GpgTestKey>("Keepmere Releases <releases@example.org>");
        impostor = std::make_unique<GpgTestKey>("Keepmere Releases <releases@example.net>");
        trustedOther = std::make_unique<GpgTestKey>("Someone Else <someone@example.org>");
        keyring = std::make_unique<GpgHome>();
        // impostor is never imported, so its signatures come from an unknown key even though its
        // name matches.
        keyring->import(publisher->publicKeyFile());
        keyring->import(trustedOther->publicKeyFile());
    }
    static void TearDownTestSuite() {
        keyring.reset();
        trustedOther.reset();
        impostor.reset();
        publisher.reset();
    }

    // Checks `file` against `signatureFile` as the program does.
    void verify(const std::string& file, const std::string& signatureFile,
                const std::string& expectedPublisher = kPublisher) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Read position is left anywhere on purpose: the check reads from the start.
        lseek(fd, 3, SEEK_SET);
        // On an error the descriptor is closed and the error rethrown, so callers still see
        // km::Error.
        try {
            km::verifyDetachedSignature(fd, readFile(signatureFile), keyring->path(),
                                        expectedPublisher);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
    }

    static std::unique_ptr<GpgTestKey> publisher;
    static std::unique_ptr<GpgTestKey> impostor;
    static std::unique_ptr<GpgTestKey> trustedOther;
    static std::unique_ptr<GpgHome> keyring;

    TempDir dir;
    std::string file = dir.path() + "/setup.exe";
    std::string signature = dir.path() + "/setup.exe.sig";
};

// Static data members need these out-of-class definitions.
std::unique_ptr<GpgTestKey> SignatureCheckTest::publisher;
std::unique_ptr<GpgTestKey> SignatureCheckTest::impostor;
std::unique_ptr<GpgTestKey> SignatureCheckTest::trustedOther;
std::unique_ptr<GpgHome> SignatureCheckTest::keyring;

TEST_F(SignatureCheckTest, AcceptsFileSignedByThePublishersKey) {
    writeFile(file, "#!/bin/sh\necho installer\n");
    publisher->sign(file, signature);
    EXPECT_NO_THROW(verify(file, signature));
    // The whole user id names the publisher as well.
    EXPECT_NO_THROW(verify(file, signature, "Keepmere Releases <releases@example.org>"));
}

TEST_F(SignatureCheckTest, RefusesEveryOtherFile) {
    writeFile(file, "#!/bin/sh\necho installer\n");
    // Each case prepares the signature, picks the expected publisher and names a piece of text the
    // error message must contain.
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::string expectedPublisher;
        const char* reason;
    } cases[] = {
        {"no signature", [&] { writeFile(signature, ""); }, kPublisher, "cannot be checked"},
        {"garbage signature", [&] { writeFile(signature, "not a signature"); }, kPublisher,
         "cannot be checked"},
        {"same name, key not in keyring", [&] { impostor->sign(file, signature); }, kPublisher,
         "unknown key"},
        {"key in keyring, other publisher", [&] { trustedOther->sign(file, signature); },
         kPublisher, "not signed by Keepmere Releases"},
        {"part of the publisher's name", [&] { publisher->sign(file, signature); }, "Keepmere",
         "not signed by Keepmere"},
        {"publisher in other letter case", [&] { publisher->sign(file, signature); },
         "keepmere releases", "not signed by keepmere releases"},
        {"no publisher set", [&] { publisher->sign(file, signature); }, "", "no publisher"},
        {"bytes changed after signing",
         [&] {
             // Signing first and then rewriting leaves a valid signature over bytes that are no
             // longer there.
             publisher->sign(file, signature);
             writeFile(file, "#!/bin/sh\necho something else\n");
         },
         kPublisher, "does not match"},
    };
    for (const auto& c : cases) {
        // The file is restored before each case, so a rewrite from an earlier case cannot leak
        // into the next.
        writeFile(file, "#!/bin/sh\necho installer\n");
        c.prepare();
        try {
            verify(file, signature, c.expectedPublisher);
            // This is reached only if verify returned without throwing.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const km::Error& error) {
            // Any exception other than km::Error is not caught here and fails the test.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST_F(SignatureCheckTest, SignatureByPublisherAndStrangerIsRefused) {
    writeFile(file, "installer bytes");
    const std::string first = dir.path() + "/a.sig";
    const std::string second = dir.path() + "/b.sig";
    publisher->sign(file, first);
    impostor->sign(file, second);
    // Two detached signatures joined into one input must be refused as a whole, even though one of
    // them is valid.
    writeFile(signature, readFile(first) + readFile(second));
    EXPECT_THROW(verify(file, signature), km::Error);
}

TEST_F(SignatureCheckTest, EmptyKeyringTrustsNobody) {
    // A fresh home with nothing imported. The check is called directly because the verify helper
    // always uses the shared keyring.
    GpgHome empty;
    writeFile(file, "installer bytes");
    publisher->sign(file, signature);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_THROW(km::verifyDetachedSignature(fd, readFile(signature), empty.path(), kPublisher),
                 km::Error);
    close(fd);
}

}  // namespace
