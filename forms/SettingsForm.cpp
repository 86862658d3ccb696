#include "SettingsForm.h"

#include "app/Application.h"
#include "forms/BorderlessChrome.h"
#include "forms/MainForm.h"
#include "ui_SettingsForm.h"

TfSettings* fSettings = nullptr;

TfSettings::TfSettings(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TfSettings>()) {
    // Before the controls are made, so they start out in the window's font.
    km::chrome::applyBorderlessStyle(this, 255);
    ui->setupUi(this);
    setFixedSize(496, 336);
    setAutoFillBackground(true);
    QPalette face = palette();
    face.setColor(QPalette::Window, QColor(240, 240, 240));  // button face
    setPalette(face);
    connect(ui->imgCloseButton, &km::HotSpot::clicked, this, &TfSettings::imgCloseButtonClick);
    km::Application::runCreationHandler([this] { FormCreate(); });
}

TfSettings::~TfSettings() {
    if (fSettings == this) fSettings = nullptr;
}

void TfSettings::FormCreate() { ApplyRoundRegion(QRect(0, 0, width(), height())); }

void TfSettings::ApplyRoundRegion(const QRect& rect) {
    rgn = km::chrome::ApplyRoundRegion(this, rect);
}

void TfSettings::imgCloseButtonClick() { close(); }

void TfSettings::showEvent(QShowEvent* event) {
    // Centred on the main window each time it appears.
    if (fMain) move(fMain->geometry().center() - rect().center());
    QWidget::showEvent(event);
}
