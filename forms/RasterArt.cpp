#include "RasterArt.h"

#include <QByteArray>
#include <QFile>
#include <QResource>
#include <cstring>

namespace km::rasterart {

namespace {

constexpr quint32 kMagic = 0x58504d4b;  // "KMPX" read as a little-endian word
constexpr qsizetype kHeaderBytes = 4 * sizeof(quint32);

bool isKeptFormat(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

QByteArray contents(const QString& path) {
    if (path.startsWith(QLatin1Char(':'))) {
        const QResource resource(path);
        return resource.isValid() ? resource.uncompressedData() : QByteArray();
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void releaseBytes(void* bytes) { delete static_cast<QByteArray*>(bytes); }

}  // namespace

bool write(const QImage& image, const QString& path) {
    if (image.isNull() || !isKeptFormat(image.format())) return false;
    const quint32 header[4] = {kMagic, quint32(image.width()), quint32(image.height()),
                               quint32(image.format())};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    if (file.write(reinterpret_cast<const char*>(header), kHeaderBytes) != kHeaderBytes)
        return false;
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        if (file.write(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes) != rowBytes)
            return false;
    }
    return file.flush();
}

QImage read(const QString& path) {
    const QByteArray bytes = contents(path);
    if (bytes.size() < kHeaderBytes) return QImage();
    quint32 header[4];
    std::memcpy(header, bytes.constData(), kHeaderBytes);
    const auto format = static_cast<QImage::Format>(header[3]);
    const qsizetype width = header[1];
    const qsizetype height = header[2];
    if (header[0] != kMagic || !isKeptFormat(format) || width == 0 || height == 0 ||
        width > 32768 || height > 32768 || bytes.size() != kHeaderBytes + width * height * 4)
        return QImage();
    const uchar* rows = reinterpret_cast<const uchar*>(bytes.constData()) + kHeaderBytes;
    if (reinterpret_cast<quintptr>(rows) % alignof(quint32) != 0) {
        // Pixel words must be aligned; copy the rows into a picture of its own.
        QImage copy(int(width), int(height), format);
        for (int y = 0; y < int(height); ++y)
            std::memcpy(copy.scanLine(y), rows + y * width * 4, size_t(width) * 4);
        return copy;
    }
    // The picture shares the bytes (unpacked once, or the resource's own)
    // instead of copying them.
    return QImage(rows, int(width), int(height), int(width * 4), format, releaseBytes,
                  new QByteArray(bytes));
}

}  // namespace km::rasterart
