#pragma once

#include <QRegion>
#include <QWidget>
#include <memory>
#include <string>

#include "engine/IShroudwareAx.h"

class QTimer;
namespace Ui {
class TfMain;
}

// The main window: the hiding engine, the list of locked items with its
// buttons, and the two vault doors that cover the list until the user has
// logged in. Borderless; moved by dragging its skin with the left button.
class TfMain : public QWidget {
    Q_OBJECT
  public:
    // Creates the controls and the hiding engine for the data folder, then
    // runs FormCreate. An error from FormCreate is reported and the window is
    // still created; an error creating the engine leaves the constructor.
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    // The vault password in clear text, empty until one is created.
    std::string Pswd;
    bool UnlockAllOnLogin = false;
    bool LockAllOnLogoff = false;

    // Writes the password and the two options to the configuration file.
    void SaveConfig();

    km::IShroudwareAx& engine() { return *sdw; }
    const std::string& configFilePath() const { return ConfigFilePath; }
    const QRegion& windowRegion() const { return rgn; }
    bool isVaultOpen() const { return blnIsVaultOpen; }
    // How often a press on the skin has handed the window to the window
    // system's move loop.
    int userMoveRequests() const { return userMoveRequests_; }

    Ui::TfMain* controls() const { return ui.get(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormCreate();
    void LoadConfig();
    void ApplyRoundRegion(const QRect& rect);
    void RegisterFileDrops();
    void ListViewDropEvent(QEvent* event);
    void HandleDroppedFiles(const QStringList& paths);
    void applyLookAndFeel();
    void connectHandlers();

    // Event handlers
    void imgFormSkinMouseDown(Qt::MouseButton button);
    void imgCloseButtonClick();
    void imgMinimizeButtonClick();
    void imgWebsiteClick();
    void Image3Click();

    std::unique_ptr<Ui::TfMain> ui;
    std::unique_ptr<km::IShroudwareAx> sdw;
    QTimer* Timer1 = nullptr;

    bool blnIsVaultOpen = false;
    bool blnClose = false;
    QRegion rgn;
    std::string ConfigFilePath;
    int userMoveRequests_ = 0;
};

extern TfMain* fMain;
