#pragma once

#include <QImage>
#include <QString>

namespace km::rasterart {

// Window artwork drawn ahead at build time is kept as plain pixel rows, the
// very layout QImage uses in memory, so that showing it costs no decoding:
// the resource system hands the rows over (unpacking them if it packed them)
// and the picture points at them.
//
// Layout: a 16-byte header of four 32-bit words in the byte order of the
// machine that drew the art (the magic word, width, height, QImage format),
// then height rows of width 32-bit pixels. A file of another byte order fails
// the magic word check and reads as missing, so the SVG is drawn instead.

// Writes `image` (Format_RGB32 or Format_ARGB32_Premultiplied); false when
// the file cannot be written or the format is another.
bool write(const QImage& image, const QString& path);

// The picture kept at `path` (usually a resource), or a null image when it
// is missing or not in the layout above.
QImage read(const QString& path);

}  // namespace km::rasterart
