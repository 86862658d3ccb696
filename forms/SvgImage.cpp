#include "SvgImage.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

#include "RasterArt.h"

// The artwork is compiled into a static library, whose resources register
// only when asked to.
static void registerArtwork() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)registered;
}

namespace km {

SvgImage::SvgImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void SvgImage::setSource(const QString& source) {
    registerArtwork();
    source_ = source;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString ready = rasterPath(source_, ratio);
    cache_ = ready.isEmpty() ? QImage() : rasterart::read(ready);
    if (!cache_.isNull()) {
        cache_.setDevicePixelRatio(ratio);
        natural_ = (QSizeF(cache_.size()) / ratio).toSize();
    } else {
        QSvgRenderer renderer(source_);
        natural_ = renderer.isValid() ? renderer.defaultSize() : QSize();
    }
    if (natural_.isValid()) resize(natural_);
    update();
}

QImage SvgImage::renderImage(const QString& source, QSize size, qreal ratio) {
    QSvgRenderer renderer(source);
    if (!renderer.isValid() || !size.isValid()) return QImage();
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

QSize SvgImage::sizeHint() const { return natural_.isValid() ? natural_ : QWidget::sizeHint(); }

QString SvgImage::rasterPath(const QString& source, qreal ratio) {
    if (!source.startsWith(QLatin1String(":/")) || !source.endsWith(QLatin1String(".svg")) ||
        !(qFuzzyCompare(ratio, 1.0) || qFuzzyCompare(ratio, 2.0)))
        return QString();
    return QStringLiteral(":/raster/") + source.mid(2, source.size() - 6) +
           QStringLiteral("@%1x.pixels").arg(qRound(ratio));
}

QImage SvgImage::picture(const QString& source, QSize size, qreal ratio) {
    const QString ready = rasterPath(source, ratio);
    if (!ready.isEmpty()) {
        QImage image = rasterart::read(ready);
        if (!image.isNull() && image.size() == size * ratio) {
            image.setDevicePixelRatio(ratio);
            return image;
        }
    }
    return renderImage(source, size, ratio);
}

QPixmap SvgImage::renderedAt(qreal ratio) const {
    return QPixmap::fromImage(picture(source_, natural_, ratio));
}

void SvgImage::setHoverSource(const QString& source) {
    hoverSource_ = source;
    hoverCache_ = QImage();
    update();
}

void SvgImage::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (hoverSource_.isEmpty()) return;
    hovered_ = true;
    update();
}

void SvgImage::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!hovered_) return;
    hovered_ = false;
    update();
}

void SvgImage::paintEvent(QPaintEvent*) {
    if (!natural_.isValid()) return;
    const qreal ratio = devicePixelRatioF();
    if (cache_.isNull() || !qFuzzyCompare(cache_.devicePixelRatio(), ratio))
        cache_ = picture(source_, natural_, ratio);
    const QImage* shown = &cache_;
    if (hovered_) {
        if (hoverCache_.isNull() || !qFuzzyCompare(hoverCache_.devicePixelRatio(), ratio))
            hoverCache_ = picture(hoverSource_, natural_, ratio);
        if (!hoverCache_.isNull()) shown = &hoverCache_;
    }
    if (shown->isNull()) return;
    QPainter painter(this);
    // Drawn straight from the image: the pixels drawn ahead stay where the
    // resource keeps them instead of being copied into a pixmap first.
    painter.drawImage(0, 0, *shown);
}

void SvgImage::mousePressEvent(QMouseEvent* event) {
    event->accept();
    emit mousePressed(event->button());
}

void SvgImage::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

HotSpot::HotSpot(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void HotSpot::mousePressEvent(QMouseEvent* event) { event->accept(); }

void HotSpot::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

DoorPanel::DoorPanel(QWidget* parent) : QWidget(parent) {}

void DoorPanel::setAlignPictureRight(bool right) {
    alignRight_ = right;
    placePictures();
}

void DoorPanel::resizeEvent(QResizeEvent*) { placePictures(); }

void DoorPanel::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->type() == QEvent::ChildPolished) placePictures();
}

// A press on a door does nothing, and in particular does not reach the window.
void DoorPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

void DoorPanel::placePictures() {
    for (QObject* child : children()) {
        auto* picture = qobject_cast<QWidget*>(child);
        if (!picture) continue;
        const int x = alignRight_ ? width() - picture->width() : 0;
        picture->move(x, 0);
    }
}

}  // namespace km
