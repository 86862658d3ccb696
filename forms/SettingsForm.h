#pragma once

#include <QRegion>
#include <QWidget>
#include <memory>

namespace Ui {
class TfSettings;
}

// The settings window: borderless, opaque, shown beside the main window
// (not modal) and centred on it.
class TfSettings : public QWidget {
    Q_OBJECT
  public:
    explicit TfSettings(QWidget* parent = nullptr);
    ~TfSettings() override;

    const QRegion& windowRegion() const { return rgn; }
    Ui::TfSettings* controls() const { return ui.get(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void ApplyRoundRegion(const QRect& rect);
    void imgCloseButtonClick();

    std::unique_ptr<Ui::TfSettings> ui;
    QRegion rgn;
};

extern TfSettings* fSettings;
