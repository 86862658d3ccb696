#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace km {

// A picture control for SVG artwork: sized to the picture's natural size and
// rendered at the screen's device pixel ratio, so it stays crisp at any scale.
// It takes every mouse press on it (so a press on a picture never falls
// through to the window beneath) and reports presses and left clicks.
class SvgImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource)
    Q_PROPERTY(QString hoverSource READ hoverSource WRITE setHoverSource)
  public:
    explicit SvgImage(QWidget* parent = nullptr);

    QString source() const { return source_; }
    // A resource path such as ":/main/skin.svg"; the control takes the size
    // the picture declares.
    void setSource(const QString& source);

    // A second picture of the same size shown while the mouse is over the
    // control (action buttons light up); empty for none.
    QString hoverSource() const { return hoverSource_; }
    void setHoverSource(const QString& source);

    QSize sizeHint() const override;

    // The picture as drawn at `ratio` device pixels per pixel (empty when
    // the resource is missing).
    QPixmap renderedAt(qreal ratio) const;
    static QImage renderImage(const QString& source, QSize size, qreal ratio);
    // The same picture drawn ahead at build time, for ratios 1 and 2.
    static QString rasterPath(const QString& source, qreal ratio);

  signals:
    void mousePressed(Qt::MouseButton button);
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    static QImage picture(const QString& source, QSize size, qreal ratio);

    QString hoverSource_;
    QImage hoverCache_;
    bool hovered_ = false;
    QString source_;
    QSize natural_;
    // The picture shown; one drawn ahead is taken from the resource when the
    // source is set.
    QImage cache_;
};

// An image control without a picture: a transparent, hand-cursored area
// lying over a button drawn in the window's skin.
class HotSpot : public QWidget {
    Q_OBJECT
  public:
    explicit HotSpot(QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A door panel: a plain panel holding one picture aligned to one of its
// edges; when the panel narrows, the picture slides out beyond that side's
// opposite edge instead of being squeezed.
class DoorPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool alignPictureRight READ alignPictureRight WRITE setAlignPictureRight)
  public:
    explicit DoorPanel(QWidget* parent = nullptr);

    bool alignPictureRight() const { return alignRight_; }
    void setAlignPictureRight(bool right);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void placePictures();
    bool alignRight_ = false;
};

}  // namespace km
