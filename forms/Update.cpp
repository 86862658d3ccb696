#include "forms/Update.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <climits>

#include "app/Application.h"
#include "core/TextEncoding.h"
#include "core/UpdateCheck.h"
#include "platform/Download.h"
#include "platform/Http.h"
#include "platform/InstallerFile.h"
#include "platform/Prompts.h"
#include "platform/SignatureCheck.h"
#include "ui_Update.h"

TfrmUpdate* frmUpdate = nullptr;

namespace {

// A signature file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxSignatureBytes = 1024 * 1024;

QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Whether `window` is one of the program's message boxes. Focus coming back
// from one of them is no new activation of the update window.
bool isMessageBox(QWindow* window) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window) return qobject_cast<QMessageBox*>(widget) != nullptr;
    return false;
}

class FlagWhileAlive {
  public:
    explicit FlagWhileAlive(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagWhileAlive() { flag_ = false; }
    FlagWhileAlive(const FlagWhileAlive&) = delete;
    FlagWhileAlive& operator=(const FlagWhileAlive&) = delete;

  private:
    bool& flag_;
};

}  // namespace

TfrmUpdate::TfrmUpdate(QWidget* parent) : TfrmUpdate(km::UpdateSettings{}, parent) {}

TfrmUpdate::TfrmUpdate(km::UpdateSettings settings, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmUpdate>()), settings_(std::move(settings)) {
    ui->setupUi(this);
    // A tool window with a small caption and no system buttons: it cannot be
    // closed, and it stays above the program's other windows.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(212, 103);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    // The label sizes itself to its text, so that a substitute font that runs
    // wider than Tahoma does not cut the text off.
    ui->lblDownloading->adjustSize();
    watchActivationSources();
    // Like any event handler, a failing creation handler is reported and the
    // window is still created.
    try {
        FormCreate();
    } catch (const std::exception& error) {
        km::Application::reportError(error.what());
    }
}

TfrmUpdate::~TfrmUpdate() = default;

void TfrmUpdate::watchActivationSources() {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window != nullptr && window != windowHandle() && !isMessageBox(window))
            blnActivationStartsDownload_ = true;
    });
}

bool TfrmUpdate::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && blnActivationStartsDownload_) {
        blnActivationStartsDownload_ = false;
        FormActivate();
    }
    return handled;
}

void TfrmUpdate::closeEvent(QCloseEvent* event) {
    // Without a close button nothing from outside closes the window.
    if (event->spontaneous()) event->ignore();
}

void TfrmUpdate::FormCreate() {
    if (settings_.serverAddress.empty()) return;
    const std::string text = FetchUrlText(km::updateDescriptionUrl(settings_.serverAddress));
    const auto url = km::decideUpdate(text, [](const std::string& question) {
        return km::Prompts::confirm(toQString(question));
    });
    if (!url) return;
    downloadUrl_ = *url;
    showDownloadWindow();
}

void TfrmUpdate::showDownloadWindow() {
    if (QScreen* where = screen()) move(where->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    // Showing makes the window active, which starts the download at once; the
    // platform's own activation notice, arriving later, starts no second one.
    blnActivationStartsDownload_ = false;
    FormActivate();
}

void TfrmUpdate::FormActivate() {
    // One download at a time, and none once the program has been asked to
    // end (an installer has been started by then).
    if (blnDownloading_ || downloadUrl_.empty() || km::Application::Terminated()) return;
    std::unique_ptr<km::InstallerFile> installer;
    bool ok = false;
    {
        FlagWhileAlive downloading(blnDownloading_);
        installer = DownloadToFile(downloadUrl_, km::kInstallerFileName);
        ok = installer != nullptr && VerifyInstaller(*installer, downloadUrl_);
    }
    if (ok) {
        // Whether the installer could be started is not examined: the program
        // makes way for it either way.
        installer->startDetached();
        km::Application::Terminate();
        return;
    }
    installer.reset();
    km::Prompts::showMessage(toQString(km::kDownloadFailedMessage), this);
}

std::string TfrmUpdate::FetchUrlText(const std::string& url) {
    try {
        return km::windows1252ToUtf8(km::httpGetBody(url));
    } catch (const std::exception&) {
        // Nothing before the question is reported: no text means no update.
        return {};
    }
}

std::unique_ptr<km::InstallerFile> TfrmUpdate::DownloadToFile(const std::string& url,
                                                              const std::string& file) {
    try {
        if (!km::isWebUrl(url)) return nullptr;
        processPendingMessages();
        auto installer = std::make_unique<km::InstallerFile>(file);
        processPendingMessages();
        km::downloadToDescriptor(url, installer->writeDescriptor(),
                                 [this](std::uint64_t progress, std::uint64_t progressMax) {
                                     DownloadProgress(progress, progressMax);
                                 });
        installer->finishWriting();
        return installer;
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool TfrmUpdate::VerifyInstaller(km::InstallerFile& installer, const std::string& url) {
    try {
        const std::string signature =
            km::downloadSmall(url + ".sig", kMaxSignatureBytes,
                              [this](std::uint64_t, std::uint64_t) { processPendingMessages(); });
        km::verifyDetachedSignature(installer.readDescriptor(), signature,
                                    settings_.installerKeyring, settings_.installerPublisher);
        installer.publish();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TfrmUpdate::DownloadProgress(std::uint64_t Progress, std::uint64_t ProgressMax) {
    // The bar counts in int; very large files are shown at a coarser scale.
    while (ProgressMax > static_cast<std::uint64_t>(INT_MAX) ||
           Progress > static_cast<std::uint64_t>(INT_MAX)) {
        ProgressMax >>= 1;
        Progress >>= 1;
    }
    ui->ProgressBar1->setMaximum(static_cast<int>(ProgressMax));
    ui->ProgressBar1->setValue(static_cast<int>(Progress));
    processPendingMessages();
}

void TfrmUpdate::processPendingMessages() { QCoreApplication::processEvents(); }
