#include "forms/Update.h"

#include <QEvent>

#include "ui_Update.h"

TfrmUpdate* frmUpdate = nullptr;

TfrmUpdate::TfrmUpdate(QWidget* parent) : TfrmUpdate(km::UpdateSettings{}, parent) {}

TfrmUpdate::TfrmUpdate(km::UpdateSettings settings, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmUpdate>()), settings_(std::move(settings)) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    FormCreate();
}

TfrmUpdate::~TfrmUpdate() = default;

bool TfrmUpdate::event(QEvent* event) { return QWidget::event(event); }

void TfrmUpdate::FormCreate() {
    if (settings_.serverAddress.empty()) return;
}

void TfrmUpdate::FormActivate() {}

std::string TfrmUpdate::FetchUrlText(const std::string&) { return {}; }

bool TfrmUpdate::DownloadToFile(const std::string&, const std::string&) { return false; }

void TfrmUpdate::DownloadProgress(std::uint64_t, std::uint64_t) {}

void TfrmUpdate::showDownloadWindow() {}

void TfrmUpdate::watchActivationSources() {}

void TfrmUpdate::processPendingMessages() {}
