#include "SvgImage.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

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
    cache_ = QPixmap();
    QSvgRenderer renderer(source_);
    natural_ = renderer.isValid() ? renderer.defaultSize() : QSize();
    if (natural_.isValid()) resize(natural_);
    update();
}

QSize SvgImage::sizeHint() const { return natural_.isValid() ? natural_ : QWidget::sizeHint(); }

QPixmap SvgImage::renderedAt(qreal ratio) const {
    QSvgRenderer renderer(source_);
    if (!renderer.isValid() || !natural_.isValid()) return QPixmap();
    QPixmap pixmap(natural_ * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(natural_)));
    return pixmap;
}

void SvgImage::paintEvent(QPaintEvent*) {
    if (!natural_.isValid()) return;
    const qreal ratio = devicePixelRatioF();
    if (cache_.isNull() || !qFuzzyCompare(cache_.devicePixelRatio(), ratio))
        cache_ = renderedAt(ratio);
    if (cache_.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, cache_);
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
