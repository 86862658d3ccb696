#include "KeepmereWindows.h"

#include <QGuiApplication>
#include <QIcon>

#include "forms/MainForm.h"
#include "forms/SettingsForm.h"
#include "forms/Update.h"

namespace km {

StartupSteps keepmereWindows() {
    StartupSteps steps;
    steps.createMainForm = []() -> QWidget* {
        fMain = new TfMain();
        QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/keepmere.svg")));
        return fMain;
    };
    steps.createSettingsForm = [] { fSettings = new TfSettings(); };
    steps.createUpdateForm = [] { frmUpdate = new TfrmUpdate(); };
    steps.destroyForms = [] {
        delete frmUpdate;
        frmUpdate = nullptr;
        delete fSettings;
        fSettings = nullptr;
        delete fMain;
        fMain = nullptr;
    };
    return steps;
}

}  // namespace km
