/*
 * Runs the program's real start-up through runKeepmere, with the steps that make the settings and
 * update windows swapped for wrappers. Each wrapper first calls the step it replaced, so the real
 * windows are still made, and records what existed at that moment through the window pointers
 * fMain, fSettings and frmUpdate. Timers queued from the last step run once the event loop has
 * started; they note the windows' state and then close the main window, which ends the loop so
 * runKeepmere returns. The second pair of tests polls for the program icon on the main window,
 * once with its paint events dropped.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QTimer>

#include "FormsTestSupport.h"
#include "forms/KeepmereWindows.h"
#include "forms/MainForm.h"
#include "forms/SettingsForm.h"
#include "forms/Update.h"

namespace {

// The program's real windows through the real start-up, in temporary folders.
class KeepmereStartupTest : public ::testing::Test {
  public:
    // The argv strings are static; argc need only last as long as this call, which spans the whole
    // run of the program.
    int runWith(const km::StartupSteps& steps) {
        static char name[] = "KeepmereStartupTest";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        return km::runKeepmere(argc, argv, steps);
    }

  protected:
    // False, because runKeepmere makes its own application object.
    km::test::FormsTestEnvironment env_{false};
};

TEST_F(KeepmereStartupTest, LoopShowsTheMainWindowWithItsDoorsShutAndEndsOnRequest) {
    struct Seen {
        bool mainVisible = false, settingsHidden = false, updateHidden = false;
        bool settingsAfterMain = false, updateAfterSettings = false;
        int leftDoor = 0, rightDoor = 0;
        QString caption;
    } seen;
    km::StartupSteps steps = km::keepmereWindows();
    // The original steps are copied before being replaced; if they were not, the wrappers could no
    // longer reach the real creation code.
    const auto createSettings = steps.createSettingsForm;
    const auto createUpdate = steps.createUpdateForm;
    steps.createSettingsForm = [&] {
        // True only when the main window already exists and the update window does not yet exist.
        seen.settingsAfterMain = fMain != nullptr && frmUpdate == nullptr;
        createSettings();
    };
    steps.createUpdateForm = [&] {
        seen.updateAfterSettings = fSettings != nullptr;
        createUpdate();
        // A zero timer fires only once the event loop runs, that is after start-up has finished
        // showing and hiding the windows.
        QTimer::singleShot(0, [&] {
            seen.mainVisible = fMain->isVisible();
            seen.settingsHidden = !fSettings->isVisible();
            seen.updateHidden = !frmUpdate->isVisible();
            seen.leftDoor = fMain->findChild<QWidget*>("pnlLeftDoor")->width();
            seen.rightDoor = fMain->findChild<QWidget*>("pnlRightDoor")->width();
            seen.caption = fMain->windowTitle();
            fMain->close();  // closing the main window ends the program
        });
    };
    EXPECT_EQ(runWith(steps), 0);
    EXPECT_TRUE(seen.settingsAfterMain);
    EXPECT_TRUE(seen.updateAfterSettings);
    EXPECT_TRUE(seen.mainVisible);
    EXPECT_TRUE(seen.settingsHidden);
    EXPECT_TRUE(seen.updateHidden);
    // A width of 400 for each door means both doors are shut over the list.
    EXPECT_EQ(seen.leftDoor, 400);
    EXPECT_EQ(seen.rightDoor, 400);
    EXPECT_EQ(seen.caption, "Latchwell Free");
    // Once runKeepmere has returned, all three window pointers must be null again.
    EXPECT_EQ(fMain, nullptr) << "the windows are destroyed after the loop";
    EXPECT_EQ(fSettings, nullptr);
    EXPECT_EQ(frmUpdate, nullptr);
}

// Whether the main window carries the program icon within five seconds of
// start; `unseen` keeps the window from ever being painted.
bool mainWindowGetsTheIcon(KeepmereStartupTest& test, bool unseen) {
    // Takes every paint event of the main window before anyone else sees it.
    struct PaintSwallower : QObject {
        // Returning true for Paint events drops them, so the window is never painted.
        bool eventFilter(QObject*, QEvent* event) override {
            return event->type() == QEvent::Paint;
        }
    } paintSwallower;
    bool iconOnMain = false;
    km::StartupSteps steps = km::keepmereWindows();
    const auto createUpdate = steps.createUpdateForm;
    steps.createUpdateForm = [&] {
        createUpdate();
        if (unseen) fMain->installEventFilter(&paintSwallower);
        // The timer is a child of the main window, so it is destroyed along with that window.
        auto* poll = new QTimer(fMain);
        poll->setInterval(10);
        // waited counts the ticks; 500 ticks of 10 ms give the five seconds before the loop is
        // stopped without an icon.
        QObject::connect(poll, &QTimer::timeout, [&, poll, waited = 0]() mutable {
            iconOnMain = !fMain->windowIcon().pixmap(32, 32).isNull();
            if (iconOnMain || ++waited > 500) {
                poll->stop();
                // Closing the main window ends the program's loop in both cases, so runWith always
                // returns.
                fMain->close();
            }
        });
        poll->start();
    };
    EXPECT_EQ(test.runWith(steps), 0);
    return iconOnMain;
}

TEST_F(KeepmereStartupTest, WindowsCarryTheProgramIconOnceTheMainWindowIsUp) {
    EXPECT_TRUE(mainWindowGetsTheIcon(*this, false));
}

TEST_F(KeepmereStartupTest, WindowsCarryTheProgramIconEvenWhenTheMainWindowIsNeverPainted) {
    EXPECT_TRUE(mainWindowGetsTheIcon(*this, true));
}

}  // namespace
