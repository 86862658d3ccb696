/*
 * Checks the borderless look and handling of the main and settings windows: rounded-corner masks,
 * frameless flags and opacity, which presses ask for a window move, hover artwork, SVG rendering
 * at several device pixel ratios, and door pictures that keep to their outer edges. Each fixture
 * holds a FormsTestEnvironment, so the application object exists and the program's folders lie in
 * a temporary folder. DragTest adds a shown main window and counts the move requests that one
 * press and release cause. Presses go through the window handle, so Qt's own hit testing picks the
 * control on top at that point.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include "FormsTestSupport.h"
#include "forms/BorderlessChrome.h"
#include "forms/MainForm.h"
#include "forms/SettingsForm.h"
#include "forms/SvgImage.h"
#include "ui_MainForm.h"

namespace {

class ChromeTest : public ::testing::Test {
  protected:
    // Built before each test body and destroyed after it, so prompt answers, the termination
    // request and folder overrides never carry over to the next test.
    km::test::FormsTestEnvironment env_;
};

// Pixels of each corner whose centres lie outside the 15 x 15 corner ellipse
// are cut away, alike on all four corners; the rest of the window stays.
void expectRoundedCorners(const QRegion& region, QSize size) {
    // Index of the last column and the last row; for an 847 x 606 window, r is 846 and b is 605.
    const int r = size.width() - 1, b = size.height() - 1;
    // Offsets from a corner, going inwards.
    const QPoint cut[] = {{0, 0}, {1, 1}, {4, 0}, {0, 4}, {2, 1}, {1, 2}};
    // (4,0) is cut but (5,0) is kept, so on each edge the curve ends between offsets 4 and 5;
    // (7,7) lies well inside the window.
    const QPoint kept[] = {{5, 0}, {0, 5}, {7, 0}, {2, 2}, {3, 1}, {1, 3}, {7, 7}};
    // Bit 0 of the corner number flips x to the right edge and bit 1 flips y to the bottom edge;
    // corner 3 maps (1,2) to (r-1, b-2).
    auto mirrored = [&](QPoint p, int corner) {
        return QPoint(corner & 1 ? r - p.x() : p.x(), corner & 2 ? b - p.y() : p.y());
    };
    for (int corner = 0; corner < 4; ++corner) {
        for (QPoint p : cut) {
            const QPoint at = mirrored(p, corner);
            EXPECT_FALSE(region.contains(at)) << at.x() << "," << at.y();
        }
        for (QPoint p : kept) {
            const QPoint at = mirrored(p, corner);
            EXPECT_TRUE(region.contains(at)) << at.x() << "," << at.y();
        }
    }
    // The centre and the middles of the bottom and right edges stay inside, so only the corners
    // are cut.
    EXPECT_TRUE(region.contains(QPoint(size.width() / 2, size.height() / 2)));
    EXPECT_TRUE(region.contains(QPoint(size.width() / 2, b)));
    EXPECT_TRUE(region.contains(QPoint(r, size.height() / 2)));
    // A bounding rectangle of exactly the window size shows that the mask reaches every edge and
    // adds nothing outside the window.
    EXPECT_EQ(region.boundingRect(), QRect(QPoint(0, 0), size));
}

TEST_F(ChromeTest, MainAndSettingsWindowsAreRoundedFramelessAndOpaque) {
    TfMain main;
    TfSettings settings;
    // The explicit casts give the braced list one element type, so both window classes can be
    // walked in one loop.
    for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&settings)}) {
        SCOPED_TRACE(window->objectName().toStdString());
        expectRoundedCorners(window->mask(), window->size());
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(window->windowOpacity(), 1.0);
    }
    // The region each window keeps for its own shape must be the same one set as its mask.
    EXPECT_EQ(main.windowRegion(), main.mask());
    EXPECT_EQ(settings.windowRegion(), settings.mask());
    EXPECT_EQ(settings.size(), QSize(496, 336));
}

TEST_F(ChromeTest, TranslucencyFollowsTheGivenAlpha) {
    QWidget window;
    km::chrome::applyBorderlessStyle(&window, 200);
    // 200 / 255 is about 0.784; the 0.01 tolerance allows for rounding in the stored opacity.
    EXPECT_NEAR(window.windowOpacity(), 200 / 255.0, 0.01);
}

// Presses delivered to the window as the window system would deliver them, so
// whichever control lies on top at the point gets to decide.
class DragTest : public ChromeTest {
  protected:
    // The form is shown and exposed before any press, because presses are sent through its window
    // handle.
    void SetUp() override {
        form_ = std::make_unique<TfMain>();
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }
    // Counts the move requests caused by one press and release at a window point, as the change in
    // the form's counter.
    int movesAfterPress(QPoint point, Qt::MouseButton button) {
        const int before = form_->userMoveRequests();
        QTest::mousePress(form_->windowHandle(), button, {}, point);
        QTest::mouseRelease(form_->windowHandle(), button, {}, point);
        return form_->userMoveRequests() - before;
    }
    // Zero-width doors no longer cover the list or the buttons; the right door sits at x 824,
    // which is where its right edge lies when it is shut (424 + 400).
    void openDoors() {
        form_->controls()->pnlLeftDoor->resize(0, 498);
        form_->controls()->pnlRightDoor->setGeometry(824, 68, 0, 498);
    }
    std::unique_ptr<TfMain> form_;
};

TEST_F(DragTest, OnlyTheLeftButtonOnTheFreeSkinMovesTheWindow) {
    // (400,30) lies above the doors, which start at y 68, and (300,590) lies below them, as they
    // end at y 566 (68 + 498).
    const QPoint titleArea(400, 30), bottomFrame(300, 590);
    for (QPoint skin : {titleArea, bottomFrame}) {
        EXPECT_EQ(movesAfterPress(skin, Qt::LeftButton), 1);
        EXPECT_EQ(movesAfterPress(skin, Qt::RightButton), 0);
        EXPECT_EQ(movesAfterPress(skin, Qt::MiddleButton), 0);
    }
}

TEST_F(DragTest, PressesOnDoorsListLabelsAndButtonsDoNotMoveTheWindow) {
    Ui::TfMain* ui = form_->controls();
    // With the doors still shut, these two points fall on the left and right doors.
    EXPECT_EQ(movesAfterPress({200, 300}, Qt::LeftButton), 0) << "left door";
    EXPECT_EQ(movesAfterPress({600, 300}, Qt::LeftButton), 0) << "right door";
    openDoors();
    QWidget* controls[] = {ui->lvLockedItems->viewport(),
                           ui->lblNumItems,
                           ui->BitBtn1,
                           ui->BitBtn2,
                           ui->imgAddItems,
                           ui->imgRemovalAllItems,
                           ui->imgMinimizeButton,
                           ui->imgWebsite,
                           ui->Image3};
    for (QWidget* control : controls) {
        // The centre of each control, in the form's coordinates, is where the window system would
        // deliver the press.
        const QPoint point = control->mapTo(form_.get(), control->rect().center());
        EXPECT_EQ(movesAfterPress(point, Qt::LeftButton), 0) << control->objectName().toStdString();
    }
    // A press on the skin still counts after the presses on the controls, so the zeros above
    // really were refused moves.
    EXPECT_EQ(movesAfterPress({400, 30}, Qt::LeftButton), 1) << "the skin still moves it";
}

TEST_F(DragTest, ActionButtonsLightUpUnderTheMouse) {
    openDoors();
    QWidget* button = form_->controls()->imgAddItems;
    const QImage normal = button->grab().toImage();
    const QPointF centre = QRectF(button->rect()).center();
    // Local, scene and global positions all describe the centre of the button, as a real enter
    // event would.
    QEnterEvent enter(centre, centre, button->mapToGlobal(centre));
    QApplication::sendEvent(button, &enter);
    EXPECT_NE(button->grab().toImage(), normal);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    // After the leave event the button must draw exactly as it did before the enter.
    EXPECT_EQ(button->grab().toImage(), normal);
}

TEST_F(ChromeTest, OnlyTheLeftButtonStartsAMove) {
    EXPECT_TRUE(km::chrome::isMoveButton(Qt::LeftButton));
    // NoButton is among the refused values, so a press with no button never starts a move.
    for (auto button : {Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::NoButton})
        EXPECT_FALSE(km::chrome::isMoveButton(button));
}

TEST_F(ChromeTest, ArtworkRendersAtTheDevicePixelRatio) {
    km::SvgImage image;
    image.setSource(":/main/btn_add_items.svg");
    // 123 x 42 is the picture's own size, and the sizes at other ratios are computed from it.
    EXPECT_EQ(image.size(), QSize(123, 42));
    for (qreal ratio : {1.0, 1.5, 2.0}) {
        const QPixmap pixmap = image.renderedAt(ratio);
        // QSizeF::toSize rounds each side; at ratio 1.5 this gives 185 x 63 from 184.5 x 63.
        EXPECT_EQ(pixmap.size(), (QSizeF(123, 42) * ratio).toSize()) << ratio;
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
    }
    // The picture is drawn, not left empty.
    const QImage drawn = image.renderedAt(1.0).toImage();
    // (61,21) is close to the centre of the 123 x 42 picture, where it must not be transparent.
    EXPECT_NE(drawn.pixelColor(61, 21).alpha(), 0);
}

TEST_F(ChromeTest, DoorPicturesStayAlignedToTheirOuterEdgesWhileTheDoorsNarrow) {
    TfMain form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Ui::TfMain* ui = form.controls();
    ui->pnlLeftDoor->resize(150, 498);
    // The right door keeps its right edge at 824 (674 + 150) while it narrows to 150.
    ui->pnlRightDoor->setGeometry(674, 68, 150, 498);
    // -250 is 150 - 400, so this picture's right edge meets the right edge of the narrowed door;
    // the other picture stays at x 0, on its door's left edge.
    EXPECT_EQ(ui->Image2->geometry(), QRect(-250, 0, 400, 498));
    EXPECT_EQ(ui->Image1->geometry(), QRect(0, 0, 400, 498));
}

}  // namespace
