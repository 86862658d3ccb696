#include "BorderlessChrome.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>
#include <QWindow>

namespace km::chrome {

namespace {

constexpr int kCornerEllipse = 15;

// Debian's fonts-wine ships the metric twin of Tahoma outside the font path
// that fontconfig searches, so it is registered with the application here.
void registerTahoma() {
    static const bool done = [] {
        for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf",
                                 "/usr/share/wine/fonts/tahomabd.ttf"}) {
            if (QFile::exists(QString::fromLatin1(file)))
                QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        }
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
    const int d = kCornerEllipse;
    const int r = d / 2;
    QRegion region(rect.adjusted(r, 0, -r, 0));
    region += rect.adjusted(0, r, 0, -r);
    const QRect corner(0, 0, d, d);
    region += QRegion(corner.translated(rect.left(), rect.top()), QRegion::Ellipse);
    region += QRegion(corner.translated(rect.right() + 1 - d, rect.top()), QRegion::Ellipse);
    region += QRegion(corner.translated(rect.left(), rect.bottom() + 1 - d), QRegion::Ellipse);
    region += QRegion(corner.translated(rect.right() + 1 - d, rect.bottom() + 1 - d),
                      QRegion::Ellipse);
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
