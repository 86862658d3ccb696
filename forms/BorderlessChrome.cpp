#include "BorderlessChrome.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace km::chrome {

namespace {

constexpr int kCornerEllipse = 15;

// Debian's fonts-wine ships the metric twin of Tahoma outside the font path
// that fontconfig searches, so it is registered with the application here.
// Only the regular face: its bold companion draws thinner than the regular
// one at small sizes, so bold text is emboldened from the regular face.
void registerTahoma() {
    static const bool done = [] {
        const QString file = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
        if (QFile::exists(file)) QFontDatabase::addApplicationFont(file);
        return true;
    }();
    (void)done;
}

}  // namespace

void applyBorderlessStyle(QWidget* window, int alpha) {
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    window->setWindowOpacity(alpha / 255.0);
    window->setFont(windowFont(11));
}

QRegion roundRegion(const QRect& rect) {
    // Row by row: a pixel belongs to the shape when its centre lies inside the
    // corner ellipse, the same on all four corners.
    const double radius = kCornerEllipse / 2.0;
    const int cornerRows = std::min({kCornerEllipse / 2, rect.height() / 2, rect.width() / 2});
    QRegion region(rect.adjusted(0, cornerRows, 0, -cornerRows));
    for (int row = 0; row < cornerRows; ++row) {
        const double fromCentre = (radius - (row + 0.5)) / radius;
        const double halfWidth = radius * std::sqrt(std::max(0.0, 1.0 - fromCentre * fromCentre));
        const int inset = std::max(0, static_cast<int>(std::ceil(radius - halfWidth - 0.5)));
        const int left = rect.left() + inset;
        const int width = rect.width() - 2 * inset;
        if (width <= 0) continue;
        region += QRect(left, rect.top() + row, width, 1);
        region += QRect(left, rect.bottom() - row, width, 1);
    }
    return region;
}

QRegion ApplyRoundRegion(QWidget* window, const QRect& rect) {
    const QRegion region = roundRegion(rect);
    window->setMask(region);
    return region;
}

bool isMoveButton(Qt::MouseButton button) { return button == Qt::LeftButton; }

bool startUserMove(QWidget* window) {
    QWindow* handle = window->window()->windowHandle();
    return handle != nullptr && handle->startSystemMove();
}

QFont windowFont(int pixelSize, bool bold) {
    registerTahoma();
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace km::chrome
