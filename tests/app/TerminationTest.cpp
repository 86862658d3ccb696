/*
 * Checks what a termination request does to the event loop and to modal dialogs, and that an error
 * escaping a handler is reported through Prompts while the program keeps running. One Application
 * serves the whole suite: it is made in SetUpTestSuite and deleted in TearDownTestSuite. SetUp
 * therefore clears the termination flag, the queued Prompts answers and the prompt history before
 * each test, because a request left over from one test would otherwise end the next loop at once.
 * Loop work runs through runLoopWith, and each loop test expects exit code 0.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <vector>

#include "app/Application.h"
#include "core/Error.h"
#include "platform/Prompts.h"
#include "platform/Termination.h"

namespace {

class TerminationTest : public ::testing::Test {
  protected:
    // argc and argv are static so they stay valid for as long as the application made from them,
    // which here is the whole suite.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "TerminationTest";
        static char* argv[] = {name, nullptr};
        app_ = new km::Application(argc, argv);
    }
    static void TearDownTestSuite() { delete app_; }
    void SetUp() override {
        km::resetTerminationRequest();
        km::Prompts::clearAnswers();
        km::Prompts::clearHistory();
    }
    // Runs `handler` as an event handler inside the event loop and returns
    // the loop's exit code; a guard timer ends a loop that would never end.
    static int runLoopWith(std::function<void()> handler) {
        // A zero delay only queues the handler, so it runs once run() has started the loop and
        // executes as a real event handler.
        QTimer::singleShot(0, app_, handler);
        QTimer guard;
        guard.setSingleShot(true);
        // If nothing else ends the loop within 10 seconds, exit code 99 ends it, so a check for 0
        // fails instead of hanging.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        return app_->run();
    }
    static km::Application* app_;
};

km::Application* TerminationTest::app_ = nullptr;

// Terminate is called 50 ms in, from inside the dialog's own loop. exec must return Rejected with
// the dialog hidden. The recorded steps show that Terminate returns to its caller and the handler
// resumes after exec before the main loop ends.
TEST_F(TerminationTest, RunningModalDialogEndsAsCancelledAndHandlerRunsToItsEnd) {
    std::vector<std::string> steps;
    int result = -1;
    bool visibleAfter = true;
    const int code = runLoopWith([&] {
        QDialog dialog;
        QTimer::singleShot(50, [&] {
            steps.push_back("request");
            km::Application::Terminate();
            steps.push_back("after request");
        });
        result = dialog.exec();
        visibleAfter = dialog.isVisible();
        steps.push_back("handler end");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(visibleAfter);
    EXPECT_EQ(steps, (std::vector<std::string>{"request", "after request", "handler end"}));
    EXPECT_TRUE(km::Application::Terminated());
}

// Here the request comes first, so exec returns at once. confirm answers false, and the history
// logs that answer as Cancelled.
TEST_F(TerminationTest, DialogOpenedAfterTheRequestEndsAtOnce) {
    int result = -1;
    bool visibleAfter = true;
    bool answer = true;
    const int code = runLoopWith([&] {
        km::Application::Terminate();
        QDialog dialog;
        result = dialog.exec();
        visibleAfter = dialog.isVisible();
        answer = km::Prompts::confirm("Download the new version?");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(visibleAfter);
    EXPECT_FALSE(answer);
    ASSERT_EQ(km::Prompts::history().size(), 1u);
    EXPECT_EQ(km::Prompts::history()[0].answer, km::Prompts::Answer::Cancelled);
}

// The first dialog's loop consumes the request, yet a dialog opened afterwards must still be
// rejected at once.
TEST_F(TerminationTest, DialogOpenedAfterTheLoopTookTheRequestEndsAtOnce) {
    int result = -1;
    runLoopWith([&] {
        QDialog first;
        QTimer::singleShot(20, [] { km::Application::Terminate(); });
        first.exec();  // its loop takes the request
        QDialog second;
        result = second.exec();
    });
    EXPECT_EQ(result, QDialog::Rejected);
}

// A request made before run() must be kept until the loop starts; the loop then exits with 0
// rather than the guard's 99.
TEST_F(TerminationTest, RequestBeforeTheLoopEndsItOnceItRuns) {
    km::Application::Terminate();
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    EXPECT_EQ(app_->run(), 0) << "the loop did not take the earlier request";
}

TEST_F(TerminationTest, ErrorLeavingAHandlerIsReportedAndTheProgramGoesOn) {
    km::Prompts::setNextAnswer(km::Prompts::Answer::Ok);
    bool laterHandlerRan = false;
    const int code = runLoopWith([&] {
        QTimer::singleShot(0, [] { throw km::Error("Cannot open \"/x\": Permission denied"); });
        QTimer::singleShot(10, [&] {
            laterHandlerRan = true;
            km::Application::Terminate();
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(laterHandlerRan);
    ASSERT_EQ(km::Prompts::history().size(), 1u);
    EXPECT_EQ(km::Prompts::history()[0].kind, km::Prompts::Kind::Error);
    // The full stop is added because the message ends in 'd', which sorts after '.'.
    EXPECT_EQ(km::Prompts::history()[0].text, "Cannot open \"/x\": Permission denied.");
}

// This runs outside any loop: the handler's error is reported, then runCreationHandler returns and
// the next line runs.
TEST_F(TerminationTest, ErrorInACreationHandlerIsReportedAndCreationGoesOn) {
    km::Prompts::setNextAnswer(km::Prompts::Answer::Ok);
    bool after = false;
    km::Application::runCreationHandler([] { throw km::Error("Engine failed!"); });
    after = true;
    EXPECT_TRUE(after);
    ASSERT_EQ(km::Prompts::history().size(), 1u);
    EXPECT_EQ(km::Prompts::history()[0].text, "Engine failed!");  // '!' sorts before '.'
}

}  // namespace
