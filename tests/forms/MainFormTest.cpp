/*
 * Tests the main window TfMain: where each control sits and how the controls stack, its fonts,
 * colours and list set-up, and what building the window does. Building it binds the hiding engine
 * with only this process exempt, loads or writes the configuration in the data folder and shapes
 * the window, reporting failures through Prompts. Further tests click the settings, minimise,
 * website and close hot spots. Clicks go through the window handle, so shut doors take the clicks
 * until openDoors sets their widths to zero. Each test's FormsTestEnvironment puts the data folder
 * in a temporary folder and clears prompts and termination.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "FormsTestSupport.h"
#include "forms/MainForm.h"
#include "forms/SettingsForm.h"
#include "forms/SvgImage.h"
#include "km_build_config.h"
#include "ui_MainForm.h"

namespace {

class MainFormTest : public ::testing::Test {
  protected:
    km::test::FormsTestEnvironment env_;
};

// A left click at `point` of the window, delivered as the window system
// would: to whatever control lies on top there.
void clickAt(QWidget& window, QPoint point) {
    // A press and release sent to the QWindow, so Qt gives the click to whichever child lies on
    // top at that point.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, point);
}

QPoint centreOf(QWidget* control, QWidget& window) {
    return control->mapTo(&window, control->rect().center());
}

void openDoors(TfMain& form) {
    form.controls()->pnlLeftDoor->resize(0, 498);
    // The right door is moved to x 824, its right edge when shut, so it vanishes towards its outer
    // side.
    form.controls()->pnlRightDoor->setGeometry(824, 68, 0, 498);
}

std::string thisProgram() {
    char buffer[4096];
    // readlink does not add a terminating null and returns -1 on failure; the length it returns is
    // used, and a failure gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Each geometry is relative to the control's parent; Image2 and Image1 lie inside the doors, so
// theirs start at 0, 0.
TEST_F(MainFormTest, ControlsLieAtTheirPlacesAndSizes) {
    TfMain form;
    const struct {
        const char* name;
        QRect geometry;
    } table[] = {
        {"pnlForm", {0, 0, 847, 606}},
        {"imgFormSkin", {0, 0, 847, 605}},
        {"lblNumItems", {32, 77, 118, 16}},
        {"imgCloseButton", {813, 8, 25, 25}},
        {"imgMinimizeButton", {776, 8, 25, 25}},
        {"imgWebsite", {608, 576, 225, 17}},
        {"Image3", {728, 77, 93, 17}},
        {"imgAddItems", {33, 520, 123, 42}},
        {"imgLockSelected", {232, 520, 123, 42}},
        {"imgUnlockSelected", {360, 520, 123, 42}},
        {"imgRemoveSelected", {489, 520, 123, 42}},
        {"imgRemovalAllItems", {693, 520, 123, 42}},
        {"BitBtn1", {232, 72, 75, 25}},
        {"BitBtn2", {313, 72, 75, 25}},
        {"lvLockedItems", {27, 103, 794, 409}},
        {"pnlLeftDoor", {25, 68, 400, 498}},
        {"pnlRightDoor", {424, 68, 400, 498}},
        {"Image2", {0, 0, 400, 498}},
        {"Image1", {0, 0, 400, 498}},
    };
    for (const auto& row : table) {
        auto* control = form.findChild<QWidget*>(row.name);
        ASSERT_NE(control, nullptr) << row.name;
        EXPECT_EQ(control->geometry(), row.geometry) << row.name;
    }
    EXPECT_EQ(form.size(), QSize(847, 606));
    EXPECT_EQ(form.windowTitle(), "Latchwell Free");
}

TEST_F(MainFormTest, DirectChildrenStackFromSkinPanelToRightDoor) {
    TfMain form;
    QStringList order;
    for (QObject* child : form.children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) order << widget->objectName();
    }
    // For widgets, children() lists siblings in stacking order, so the right door is on top of
    // everything else.
    EXPECT_EQ(order, (QStringList{"pnlForm", "lvLockedItems", "pnlLeftDoor", "pnlRightDoor"}));
}

TEST_F(MainFormTest, FontsColoursAndListSettings) {
    TfMain form;
    Ui::TfMain* ui = form.controls();
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(ui->lblNumItems->font().pixelSize(), 13);
    EXPECT_TRUE(ui->lblNumItems->font().bold());
    EXPECT_EQ(ui->lblNumItems->palette().color(QPalette::WindowText), QColor(57, 57, 57));
    EXPECT_EQ(ui->lblNumItems->text(), "(25) Locked Items");
    // Tahoma is expected only where its font file is installed; elsewhere a fallback family is
    // used.
    if (QFileInfo::exists("/usr/share/wine/fonts/tahoma.ttf")) {
        EXPECT_EQ(QFontInfo(ui->lvLockedItems->font()).family(), "Tahoma");
    }

    QTreeWidget* list = ui->lvLockedItems;
    EXPECT_EQ(list->font().pixelSize(), 11);
    // The other controls take the window's font.
    EXPECT_EQ(ui->BitBtn1->font(), form.font());
    EXPECT_EQ(list->header()->font(), list->font());
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(57, 57, 57));
    EXPECT_EQ(list->palette().color(QPalette::Text), QColor(Qt::white));
    // An inactive highlight equal to the active one keeps selected rows coloured the same when the
    // window loses focus.
    EXPECT_EQ(list->palette().color(QPalette::Inactive, QPalette::Highlight),
              list->palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(list->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    ASSERT_EQ(list->columnCount(), 3);
    const struct {
        const char* caption;
        int width;
    } columns[] = {{"Locked", 125}, {"Name", 225}, {"Path", 428}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->headerItem()->text(i), columns[i].caption);
        EXPECT_EQ(list->columnWidth(i), columns[i].width);
    }
    EXPECT_EQ(ui->BitBtn1->text(), "Select All");
    EXPECT_EQ(ui->BitBtn2->text(), "Unselect All");
    for (QWidget* hand :
         {static_cast<QWidget*>(ui->imgCloseButton), static_cast<QWidget*>(ui->imgAddItems),
          static_cast<QWidget*>(ui->Image3)}) {
        EXPECT_EQ(hand->cursor().shape(), Qt::PointingHandCursor)
            << hand->objectName().toStdString();
    }
}

TEST_F(MainFormTest, FormCreateBindsTheEngineAndExemptsOnlyThisProcess) {
    TfMain form;
    // Building the window shows no prompt and requests no termination when the engine can be
    // bound.
    EXPECT_TRUE(km::Prompts::history().empty());
    EXPECT_FALSE(km::Application::Terminated());
    km::IShroudwareAx& engine = form.engine();
    // Exactly one entry is on the engine's allowed list, and it is this test program's own
    // executable.
    ASSERT_EQ(engine.GetWhiteAppListCount(), 1);
    std::string allowed;
    ASSERT_TRUE(engine.GetWhiteAppListItem(0, allowed));
    EXPECT_EQ(allowed, thisProgram());
    EXPECT_TRUE(engine.IsHidingEnabled());
    EXPECT_FALSE(form.isVaultOpen());

    const std::string config = env_.path("data") + "/kmconfig.ini";
    EXPECT_EQ(form.configFilePath(), config);
    // Loading wrote the two options it did not find.
    std::ifstream file(config);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // Finding UnlockAllOnLogin=0 shows that a default was written into a configuration that did
    // not exist before.
    EXPECT_NE(text.find("UnlockAllOnLogin=0"), std::string::npos) << text;
    EXPECT_FALSE(form.windowRegion().isEmpty());
}

TEST_F(MainFormTest, LoadsTheOptionsOfAnExistingConfiguration) {
    // A value of -1 is read as true; the file uses CRLF line ends and the UserSettings section.
    std::ofstream(env_.path("data") + "/kmconfig.ini")
        << "[UserSettings]\r\nUnlockAllOnLogin=-1\r\nLockAllOnLogoff=-1\r\n\r\n";
    TfMain form;
    EXPECT_TRUE(form.UnlockAllOnLogin);
    EXPECT_TRUE(form.LockAllOnLogoff);
    // No password entry in the file leaves Pswd empty.
    EXPECT_TRUE(form.Pswd.empty());
}

TEST_F(MainFormTest, FailedBindingWarnsRequestsTerminationAndStillRunsTheLaterSteps) {
    // The engine cannot make its folder inside the data folder.
    std::ofstream(env_.path("data") + "/engine") << "not a folder";
    // Ok is queued for the warning the failed binding shows.
    km::Prompts::setNextAnswer(km::Prompts::Answer::Ok);

    TfMain form;
    const auto& shown = km::Prompts::history();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, km::Prompts::Kind::Message);
    EXPECT_EQ(shown[0].text, "You must install hiding engine before using it");
    EXPECT_TRUE(km::Application::Terminated());
    EXPECT_EQ(form.engine().GetWhiteAppListCount(), 0);
    // The steps after the binding ran: configuration loaded, window shaped.
    EXPECT_EQ(form.configFilePath(), env_.path("data") + "/kmconfig.ini");
    EXPECT_TRUE(std::filesystem::exists(form.configFilePath()));
    EXPECT_FALSE(form.windowRegion().isEmpty());
}

TEST_F(MainFormTest, ErrorInALaterStepIsReportedAndEndsFormCreateThere) {
    // A data folder that is a regular file: no engine, and no configuration.
    const std::string notAFolder = env_.path("data-file");
    std::ofstream(notAFolder) << "x";
    // Set after the environment's own setup, so the data folder itself is a regular file.
    km::Folders::setForTesting(km::Folders::Folder::Data, notAFolder);
    km::Prompts::setNextAnswer(km::Prompts::Answer::Ok);

    TfMain form;  // still created
    const auto& shown = km::Prompts::history();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "You must install hiding engine before using it");
    EXPECT_EQ(shown[1].kind, km::Prompts::Kind::Error);
    EXPECT_TRUE(shown[1].text.contains(QString::fromStdString(notAFolder)))
        << shown[1].text.toStdString();
    // The configuration path is still derived from the data folder, although nothing can be
    // written there.
    EXPECT_EQ(form.configFilePath(), notAFolder + "/kmconfig.ini");
    // No window region means building stopped at the failed loading, before the shaping step.
    EXPECT_TRUE(form.windowRegion().isEmpty()) << "shaping comes after the failed loading";
}

TEST_F(MainFormTest, SettingsHotSpotShowsTheSettingsWindowBesideTheMainWindow) {
    TfMain form;
    // The hot spot reaches the windows through fMain and fSettings; both are reset at the end, so
    // no later test sees pointers to these stack objects.
    fMain = &form;
    TfSettings settings;
    fSettings = &settings;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QPoint link = centreOf(form.controls()->Image3, form);
    clickAt(form, link);
    EXPECT_FALSE(settings.isVisible()) << "the shut doors cover the settings link";

    openDoors(form);
    clickAt(form, link);
    EXPECT_TRUE(settings.isVisible());
    EXPECT_FALSE(settings.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // A further click leaves the same single settings window showing.
    clickAt(form, link);  // again: still the one window
    EXPECT_TRUE(settings.isVisible());
    // The settings window is centred on the main window.
    EXPECT_EQ(settings.geometry().center(), form.geometry().center());
    fSettings = nullptr;
    fMain = nullptr;
}

TEST_F(MainFormTest, MinimiseHotSpotMinimisesTheWindow) {
    TfMain form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    clickAt(form, centreOf(form.controls()->imgMinimizeButton, form));
    EXPECT_TRUE(form.windowState() & Qt::WindowMinimized);
}

// QDesktopServices calls the slot named open with the URL; Q_OBJECT is needed for that, hence the
// moc include at the end of the file.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST_F(MainFormTest, WebsiteHotSpotOpensTheWebsite) {
    TfMain form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    UrlCatcher catcher;
    const QString scheme = QUrl(KM_WEBSITE_ADDRESS).scheme();
    // The handler for the website's scheme takes the URL in place of a browser.
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    clickAt(form, centreOf(form.controls()->imgWebsite, form));
    // The handler is removed before the assertions, so an early return cannot leave it pointing at
    // a destroyed catcher.
    QDesktopServices::unsetUrlHandler(scheme);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl(KM_WEBSITE_ADDRESS));
}

TEST_F(MainFormTest, ClosingTheMainWindowRequestsTermination) {
    TfMain form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    clickAt(form, centreOf(form.controls()->imgCloseButton, form));
    // The close hot spot hides the window and requests termination.
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(km::Application::Terminated());
}

}  // namespace

#include "MainFormTest.moc"
