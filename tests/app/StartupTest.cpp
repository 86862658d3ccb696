/*
 * Tests runKeepmere's start-up order through StartupSteps callbacks that log what they do. The
 * main window is created first, then the settings and update windows. The event loop then shows
 * the main window, and the windows are destroyed at the end. Before each test the fixture clears
 * the termination flag and the Prompts queue and history, and points the runtime folder at a fresh
 * temporary folder. After each test it resets that override.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/Startup.h"
#include "core/Error.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/Termination.h"
#include "tests/TempDir.h"

namespace {

// Watches the main window for the moment the event loop shows it.
class ShowRecorder : public QWidget {
  public:
    explicit ShowRecorder(std::vector<std::string>& log) : log_(log) {}

  protected:
    // Logs the show, then requests termination from a zero-delay timer, so the loop ends just
    // after the window appears and run returns.
    void showEvent(QShowEvent*) override {
        // The application name is read here and in createMainForm to show that runKeepmere set it
        // before any step ran.
        log_.push_back(QCoreApplication::instance()->applicationName().toStdString() +
                       " shows main");
        QTimer::singleShot(0, [] { km::Application::Terminate(); });
    }

  private:
    std::vector<std::string>& log_;
};

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        km::resetTerminationRequest();
        km::Prompts::clearHistory();
        km::Prompts::clearAnswers();
        km::Folders::setForTesting(km::Folders::Folder::Runtime, runtime_.path());
    }
    void TearDown() override { km::Folders::resetForTesting(); }

    int run(const km::StartupSteps& steps) {
        // Static so that the argv pointers outlive this call for anything that keeps them.
        static char name[] = "StartupTest";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        return km::runKeepmere(argc, argv, steps);
    }

    km::test::TempDir runtime_;
    std::vector<std::string> log_;
};

TEST_F(StartupTest, CreatesTheWindowsInOrderThenTheLoopShowsTheMainWindow) {
    ShowRecorder* main = nullptr;
    km::StartupSteps steps;
    steps.createMainForm = [&]() -> QWidget* {
        log_.push_back(QCoreApplication::instance()->applicationName().toStdString() +
                       " creates fMain");
        main = new ShowRecorder(log_);
        return main;
    };
    steps.createSettingsForm = [&] { log_.push_back("creates fSettings"); };
    steps.createUpdateForm = [&] { log_.push_back("creates frmUpdate"); };
    steps.destroyForms = [&] {
        log_.push_back("destroys windows");
        delete main;
    };
    EXPECT_EQ(run(steps), 0);
    // The expected order puts the show after all three creation steps, so the main window appears
    // only once the event loop runs.
    EXPECT_EQ(log_, (std::vector<std::string>{"Keepmere creates fMain", "creates fSettings",
                                              "creates frmUpdate", "Keepmere shows main",
                                              "destroys windows"}));
}

TEST_F(StartupTest, RequestDuringStartUpStillRunsTheLaterSteps) {
    QWidget* main = nullptr;
    km::StartupSteps steps;
    steps.createMainForm = [&]() -> QWidget* {
        // Termination is requested before the loop starts, yet the settings and update steps still
        // run and the exit code stays 0.
        km::Application::Terminate();
        main = new QWidget;
        return main;
    };
    steps.createSettingsForm = [&] { log_.push_back("creates fSettings"); };
    steps.createUpdateForm = [&] { log_.push_back("creates frmUpdate"); };
    steps.destroyForms = [&] { delete main; };
    EXPECT_EQ(run(steps), 0);
    EXPECT_EQ(log_, (std::vector<std::string>{"creates fSettings", "creates frmUpdate"}));
}

TEST_F(StartupTest, ErrorBeforeTheLoopShowsApplicationErrorAndGivesOne) {
    // The queued Ok answers the application error box, so no dialog blocks the test.
    km::Prompts::setNextAnswer(km::Prompts::Answer::Ok);
    QWidget* main = nullptr;
    km::StartupSteps steps;
    steps.createMainForm = [&]() -> QWidget* {
        main = new QWidget;
        return main;
    };
    steps.createSettingsForm = [] { throw km::Error("The settings window cannot be made"); };
    steps.createUpdateForm = [&] { log_.push_back("creates frmUpdate"); };
    steps.destroyForms = [&] { delete main; };
    // A throw from a step before the loop gives exit code 1 and skips the update step.
    EXPECT_EQ(run(steps), 1);
    EXPECT_TRUE(log_.empty()) << "no update check after a failed start-up";
    ASSERT_EQ(km::Prompts::history().size(), 1u);
    const auto& box = km::Prompts::history()[0];
    EXPECT_EQ(box.kind, km::Prompts::Kind::ApplicationError);
    EXPECT_TRUE(box.text.startsWith("Exception km::Error in module StartupTest at "))
        << box.text.toStdString();
    // The message gains a full stop, and each line ends in CR LF.
    EXPECT_TRUE(box.text.endsWith(".\r\nThe settings window cannot be made.\r\n"));
}

}  // namespace
