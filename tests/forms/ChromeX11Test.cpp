// The chrome under a real X server (the Xvfb of the test run): what the
// offscreen platform cannot show. The rounded corners are neither drawn nor
// clickable, and a real left press on the skin, and only that, asks the
// window system to move the window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>

#include "FormsTestSupport.h"
#include "forms/MainForm.h"

namespace {

const QColor kBackdrop(255, 0, 255);

// A plain magenta window behind the main window that counts presses on it.
class Backdrop : public QWidget {
  public:
    int presses = 0;

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackdrop); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

bool haveDisplayAndXdotool() {
    return std::getenv("DISPLAY") && *std::getenv("DISPLAY") &&
           !QStandardPaths::findExecutable("xdotool").isEmpty();
}

class ChromeX11Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (haveDisplayAndXdotool()) qputenv("QT_QPA_PLATFORM", "xcb");
    }
    void SetUp() override {
        if (!haveDisplayAndXdotool()) GTEST_SKIP() << "needs an X display and xdotool";
        env_ = std::make_unique<km::test::FormsTestEnvironment>();
        backdrop_ = std::make_unique<Backdrop>();
        backdrop_->setWindowFlag(Qt::FramelessWindowHint);
        backdrop_->setGeometry(0, 0, 1000, 720);
        backdrop_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop_.get()));
        form_ = std::make_unique<TfMain>();
        form_->move(origin_);
        form_->show();
        form_->raise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        QTest::qWait(300);
    }

    QColor screenPixel(QPoint windowPoint) {
        const QPoint at = origin_ + windowPoint;
        return form_->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    }

    void click(QPoint windowPoint, int button) {
        const QPoint at = origin_ + windowPoint;
        QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                      "click", QString::number(button)});
        QTest::qWait(300);
    }

    void TearDown() override {
        form_.reset();
        backdrop_.reset();
    }

    const QPoint origin_{60, 50};
    std::unique_ptr<km::test::FormsTestEnvironment> env_;
    std::unique_ptr<Backdrop> backdrop_;
    std::unique_ptr<TfMain> form_;
};

TEST_F(ChromeX11Test, CornersAreNeitherDrawnNorClickable) {
    const int r = form_->width() - 1, b = form_->height() - 1;
    for (QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)}) {
        EXPECT_EQ(screenPixel(corner), kBackdrop) << corner.x() << "," << corner.y();
    }
    EXPECT_NE(screenPixel({8, 8}), kBackdrop);
    EXPECT_NE(screenPixel({r - 8, b - 8}), kBackdrop);

    click({0, 0}, 1);
    EXPECT_EQ(backdrop_->presses, 1) << "a click on the cut corner reaches what lies behind";
    EXPECT_EQ(form_->userMoveRequests(), 0);
}

TEST_F(ChromeX11Test, OnlyALeftPressOnTheSkinAsksForAMove) {
    click({400, 30}, 3);  // right button
    click({400, 30}, 2);  // middle button
    EXPECT_EQ(form_->userMoveRequests(), 0);
    click({200, 300}, 1);  // on a door
    EXPECT_EQ(form_->userMoveRequests(), 0);
    click({400, 30}, 1);
    EXPECT_EQ(form_->userMoveRequests(), 1);
    EXPECT_EQ(backdrop_->presses, 0);
}

}  // namespace
