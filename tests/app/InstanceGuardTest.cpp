/*
 * Exercises the single-instance guard in two ways: through real child processes running the probe
 * program, and directly through InstanceGuard objects. Each child gets the fixture's temporary
 * folder as XDG_RUNTIME_DIR and the offscreen Qt platform. The tests learn what happened to the
 * child's window from the lines it prints on stdout. A QCoreApplication is made once for the suite
 * and kept.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <memory>

#include "app/InstanceGuard.h"
#include "tests/TempDir.h"

namespace {

// Each test gets its own session folder, so the real session's lock and
// socket are never touched.
class InstanceGuardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static because QCoreApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "InstanceGuardTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

    std::unique_ptr<QProcess> start(const QString& program, const QStringList& args = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path()));
        // offscreen lets the probe create and minimise windows without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(env);
        process->start(program, args);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // Waits until `process` has printed `line`; false on timeout.
    static bool waitForLine(QProcess& process, const QByteArray& line, int ms = 10000) {
        QByteArray seen;
        QDeadlineTimer deadline(ms);
        // Output is accumulated across reads, since one line may arrive split over several chunks.
        while (!deadline.hasExpired()) {
            seen += process.readAllStandardOutput();
            // Only whole lines match, so the text inside a longer line does not count.
            if (seen.split('\n').contains(line)) return true;
            process.waitForReadyRead(100);
            // After the process has exited, one last read collects whatever came after the
            // previous read, and the answer is then final.
            if (process.state() == QProcess::NotRunning) {
                seen += process.readAllStandardOutput();
                return seen.split('\n').contains(line);
            }
        }
        return false;
    }

    static void stop(QProcess& process) {
        // QProcess::kill sends SIGKILL, so the probe runs no shutdown code of its own.
        process.kill();
        process.waitForFinished(5000);
    }

    const QString probe_ = QStringLiteral(KM_INSTANCE_PROBE);
    km::test::TempDir runtime_;
    static QCoreApplication* app_;
};

QCoreApplication* InstanceGuardTest::app_ = nullptr;

TEST_F(InstanceGuardTest, SecondStartExitsQuietlyAndBringsTheFirstForward) {
    auto first = start(probe_);
    ASSERT_TRUE(waitForLine(*first, "minimized"));

    auto second = start(probe_);
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // Empty output means the second start never made its window, since the probe prints "started"
    // as soon as it creates one.
    EXPECT_EQ(second->readAllStandardOutput(), QByteArray()) << "the second start showed a window";

    // The first probe prints "restored" when the second start brings its minimised window back.
    EXPECT_TRUE(waitForLine(*first, "restored"));
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

TEST_F(InstanceGuardTest, CopyInAnotherFolderRunsBesideTheFirst) {
    km::test::TempDir elsewhere;
    const QString copy = QString::fromStdString(elsewhere.path()) + "/instance_probe";
    // The copy has a different path, so its key differs and it takes a lock of its own.
    ASSERT_TRUE(QFile::copy(probe_, copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto first = start(probe_);
    ASSERT_TRUE(waitForLine(*first, "started"));
    auto other = start(copy);
    EXPECT_TRUE(waitForLine(*other, "started"));
    EXPECT_EQ(other->state(), QProcess::Running);
    stop(*other);
    stop(*first);
}

TEST_F(InstanceGuardTest, LockOfAKilledInstanceDoesNotBlock) {
    auto first = start(probe_);
    ASSERT_TRUE(waitForLine(*first, "started"));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    // The probe was killed with SIGKILL and ran no cleanup, so the next start must succeed over
    // whatever it left behind.
    first->waitForFinished(5000);

    auto next = start(probe_);
    EXPECT_TRUE(waitForLine(*next, "started"));
    EXPECT_EQ(next->state(), QProcess::Running);
    stop(*next);
}

TEST_F(InstanceGuardTest, NextStartRunsAfterTheFirstHasEnded) {
    auto first = start(probe_);
    ASSERT_TRUE(waitForLine(*first, "started"));
    stop(*first);
    auto next = start(probe_);
    EXPECT_TRUE(waitForLine(*next, "started"));
    stop(*next);
}

TEST_F(InstanceGuardTest, IdentityIgnoresLetterCase) {
    EXPECT_EQ(km::InstanceGuard::keyFor("/opt/Keepmere/keepmere"),
              km::InstanceGuard::keyFor("/OPT/keepmere/KEEPMERE"));
    EXPECT_NE(km::InstanceGuard::keyFor("/opt/keepmere/keepmere"),
              km::InstanceGuard::keyFor("/home/a/keepmere"));
}

TEST_F(InstanceGuardTest, GuardsInOneFolderExcludeEachOtherUntilReleased) {
    // first is held by a unique_ptr so that reset can destroy it mid-test; second has the same key
    // up to letter case and may acquire only after that release.
    auto first = std::make_unique<km::InstanceGuard>("/x/keepmere", runtime_.path());
    km::InstanceGuard second("/X/KEEPMERE", runtime_.path());
    km::InstanceGuard other("/y/keepmere", runtime_.path());
    EXPECT_TRUE(first->tryAcquire());
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_TRUE(other.tryAcquire());
    first.reset();
    EXPECT_TRUE(second.tryAcquire());
}

TEST_F(InstanceGuardTest, SharedTmpGetsAPrivateFolderOfThisUser) {
    // The shared /tmp gets a subfolder for this user with owner-only permissions, while a runtime
    // folder is used as it is.
    const std::string folder = km::InstanceGuard::lockFolder("/tmp");
    EXPECT_EQ(folder, "/tmp/keepmere-" + std::to_string(getuid()));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(km::InstanceGuard::lockFolder(runtime_.path()), runtime_.path());
}

TEST_F(InstanceGuardTest, StartUpErrorShowsApplicationErrorBoxAndExitsWithOne) {
    // With "fail" the probe's settings step throws; a queued Ok answers the box, and the probe
    // then prints every recorded ApplicationError text.
    auto failing = start(probe_, {"fail"});
    ASSERT_TRUE(failing->waitForFinished(10000));
    EXPECT_EQ(failing->exitCode(), 1);
    const QString out = QString::fromUtf8(failing->readAllStandardOutput());
    const QRegularExpression box(
        "APPLICATION ERROR:Exception km::SystemError in module instance_probe at [0-9A-F]{8}\\.\r\n"
        "Cannot open \"/nowhere/settings\": No such file or directory\\.\r\n$");
    EXPECT_TRUE(box.match(out).hasMatch()) << out.toStdString();
    // The offset names a place inside the program file.
    const QRegularExpression offset("at ([0-9A-F]{8})");
    const auto where = offset.match(out).captured(1).toULongLong(nullptr, 16);
    EXPECT_GT(where, 0u);
    // An offset below the probe file's size shows it is counted from the file's load base rather
    // than being an absolute address.
    EXPECT_LT(where, static_cast<unsigned long long>(QFile(probe_).size()));
}

}  // namespace
