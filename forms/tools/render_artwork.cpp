// Build step: draws each SVG picture of the windows into pixel files at 1x and
// 2x, so that at those common scales the program shows ready pixels instead of
// drawing the vector artwork at every start. Other scales draw the SVG.
//
//   render_artwork <output folder> <svg>...   writes <name>@1x.pixels, <name>@2x.pixels
// (see RasterArt.h).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

#include "forms/RasterArt.h"

namespace {

bool isOpaque(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_artwork <output folder> <svg>...\n");
        return 2;
    }
    // The same font the program registers for its windows (see
    // BorderlessChrome.cpp), so both ways of drawing look alike.
    const QString tahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    if (QFile::exists(tahoma)) QFontDatabase::addApplicationFont(tahoma);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    for (int i = 2; i < argc; ++i) {
        const QString svg = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer renderer(svg);
        if (!renderer.isValid()) {
            std::fprintf(stderr, "render_artwork: cannot read %s\n", argv[i]);
            return 1;
        }
        const QSize size = renderer.defaultSize();
        for (int ratio : {1, 2}) {
            QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size * ratio)));
            }
            // Opaque pictures (doors) go without an alpha channel: they are shown
            // without blending.
            if (isOpaque(image)) image = image.convertToFormat(QImage::Format_RGB32);
            const QString name = out.filePath(QFileInfo(svg).completeBaseName() +
                                              QStringLiteral("@%1x.pixels").arg(ratio));
            if (!km::rasterart::write(image, name)) {
                std::fprintf(stderr, "render_artwork: cannot write %s\n", qPrintable(name));
                return 1;
            }
        }
    }
    return 0;
}
