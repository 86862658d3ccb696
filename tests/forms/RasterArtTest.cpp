// The pixel files of the artwork drawn ahead: what is written reads back the
// same, every picture kept in the program reads, and anything not in the
// layout reads as missing so that the SVG is drawn instead.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>

#include "FormsTestSupport.h"
#include "TempDir.h"
#include "forms/RasterArt.h"
#include "forms/SvgImage.h"

namespace {

// Builds the full path of a file name inside the temporary folder.
QString pathIn(const km::test::TempDir& dir, const char* name) {
    return QString::fromStdString(dir.path() + "/" + name);
}

// A 7 x 3 picture in which each pixel differs: red is x * 30, green is y * 80 and blue is 200,
// opaque for RGB32 and at alpha 128 otherwise, so a read-back that loses pixels or alpha fails.
QImage gradient(QImage::Format format) {
    QImage image(7, 3, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(
                x, y, QColor(x * 30, y * 80, 200, format == QImage::Format_RGB32 ? 255 : 128));
    return image;
}

TEST(RasterArtTest, WrittenPicturesReadBackPixelForPixel) {
    km::test::TempDir dir;
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        const QImage image = gradient(format);
        const QString path = pathIn(dir, "picture.pixels");
        // Streaming format prints the enum's number, which tells the two cases apart.
        ASSERT_TRUE(km::rasterart::write(image, path)) << format;
        const QImage read = km::rasterart::read(path);
        // The image read back keeps the pixel format it was written in, as well as every pixel.
        EXPECT_EQ(read.format(), format);
        EXPECT_EQ(read, image) << format;
    }
}

TEST(RasterArtTest, OtherFormatsAreNotWritten) {
    km::test::TempDir dir;
    // Only RGB32 and premultiplied ARGB32 are written; plain ARGB32 and a null image are refused.
    EXPECT_FALSE(km::rasterart::write(gradient(QImage::Format_ARGB32), pathIn(dir, "a.pixels")));
    EXPECT_FALSE(km::rasterart::write(QImage(), pathIn(dir, "b.pixels")));
}

TEST(RasterArtTest, FilesNotInTheLayoutReadAsMissing) {
    km::test::TempDir dir;
    const QString good = pathIn(dir, "good.pixels");
    ASSERT_TRUE(km::rasterart::write(gradient(QImage::Format_RGB32), good));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes of a valid file are the starting point for each broken variant below.
    const QByteArray bytes = file.readAll();

    QByteArray otherByteOrder = bytes;
    // Reversing the first four bytes changes the byte order of the file's leading field.
    std::reverse(otherByteOrder.begin(), otherByteOrder.begin() + 4);
    QByteArray otherFormat = bytes;
    // In this layout byte 12 holds the pixel format; Indexed8 is not one of the formats the file
    // may hold.
    otherFormat[12] = char(QImage::Format_Indexed8);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"header only", bytes.left(16)},
        {"a row short", bytes.left(bytes.size() - 7 * 4)},
        {"a byte too many", bytes + QByteArray(1, '\0')},
        {"another byte order", otherByteOrder},
        {"another pixel format", otherFormat},
        {"a PNG file", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, '\0')},
    };
    for (const auto& c : cases) {
        const QString path = pathIn(dir, "bad.pixels");
        QFile bad(path);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write(c.bytes);
        bad.close();
        EXPECT_TRUE(km::rasterart::read(path).isNull()) << c.what;
    }
    // A file that does not exist reads as a null image too.
    EXPECT_TRUE(km::rasterart::read(pathIn(dir, "none.pixels")).isNull());
}

TEST(RasterArtTest, EveryWindowPictureIsKeptAtBothRatios) {
    // The application object must exist before SvgImage is used.
    km::test::formsApplication();
    for (const char* source : {":/main/skin.svg", ":/main/door_left.svg", ":/main/door_right.svg",
                               ":/main/btn_add_items.svg", ":/main/btn_remove_all_hover.svg"}) {
        km::SvgImage image;
        image.setSource(QString::fromLatin1(source));
        for (qreal ratio : {1.0, 2.0}) {
            const QImage kept =
                km::rasterart::read(km::SvgImage::rasterPath(QString::fromLatin1(source), ratio));
            ASSERT_FALSE(kept.isNull()) << source << " at " << ratio;
            // Each kept picture is the picture's own size times the ratio, for example 123 x 42
            // becoming 246 x 84 at ratio 2.
            EXPECT_EQ(kept.size(), image.size() * ratio) << source;
        }
    }
}

}  // namespace
