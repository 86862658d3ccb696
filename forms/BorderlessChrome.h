#pragma once

#include <QRect>
#include <QRegion>
#include <Qt>

class QWidget;
class QFont;

namespace km::chrome {

// The look shared by the main, settings and password windows: no system
// frame or title bar, a skin picture filling the window, rounded corners, a
// drop shadow where the window system draws one, and a translucency of its
// own per window (255 = opaque).
void applyBorderlessStyle(QWidget* window, int alpha);

// The rounded shape: the rectangle with each corner cut along a 15 x 15
// ellipse. Outside it the window is neither drawn nor clickable.
QRegion roundRegion(const QRect& rect);

// Shapes `window` with roundRegion(rect) and returns the region it was given.
QRegion ApplyRoundRegion(QWidget* window, const QRect& rect);

// Only a left-button press moves a window.
bool isMoveButton(Qt::MouseButton button);

// Hands the window to the window system's own move loop, driven by the mouse
// until the button is released. False when the window system offers none.
bool startUserMove(QWidget* window);

// The windows' text font: Tahoma (or its metric twin) at `pixelSize` pixels.
QFont windowFont(int pixelSize, bool bold = false);

}  // namespace km::chrome
