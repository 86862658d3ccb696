#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "core/UpdateSettings.h"

namespace km {
class InstallerFile;
}

namespace Ui {
class TfrmUpdate;
}

// The update window. Its creation runs the start-up update check; it stays
// hidden unless the user accepts a new version, and then shows the download of
// the installer. Once shown it is never hidden again and has no close button.
class TfrmUpdate : public QWidget {
    Q_OBJECT
  public:
    // Uses the update server, publisher and keyring of the build settings.
    explicit TfrmUpdate(QWidget* parent = nullptr);
    explicit TfrmUpdate(km::UpdateSettings settings, QWidget* parent = nullptr);
    ~TfrmUpdate() override;

    // The installer URL found by the check; empty while the window has none.
    const std::string& downloadUrl() const { return downloadUrl_; }
    // Whether a download is running right now.
    bool isDownloading() const { return blnDownloading_; }

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate();
    void FormActivate();
    // The description text at `url`, decoded from Windows-1252; empty text
    // on any failure.
    std::string FetchUrlText(const std::string& url);
    // Downloads `url` into a private file in the current folder that is to
    // become `file`; null on any failure. Shows no message.
    std::unique_ptr<km::InstallerFile> DownloadToFile(const std::string& url,
                                                      const std::string& file);
    // Checks the installer against its detached signature at `url` + ".sig"
    // and, once accepted, gives it its final name; false when refused.
    bool VerifyInstaller(km::InstallerFile& installer, const std::string& url);
    void DownloadProgress(std::uint64_t Progress, std::uint64_t ProgressMax);

    void showDownloadWindow();
    void watchActivationSources();
    void processPendingMessages();

    std::unique_ptr<Ui::TfrmUpdate> ui;
    km::UpdateSettings settings_;
    std::string downloadUrl_;
    bool blnDownloading_ = false;
    // Set when focus moves to another window of the program (message boxes
    // aside): the next activation of this window then starts a download.
    bool blnActivationStartsDownload_ = false;
};

extern TfrmUpdate* frmUpdate;
