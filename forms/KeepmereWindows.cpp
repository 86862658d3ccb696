#include "KeepmereWindows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

#include "forms/MainForm.h"
#include "forms/SettingsForm.h"
#include "forms/Update.h"

namespace km {

namespace {

// Runs `work` once, right after `window` has been painted for the first
// time: what the first sight of the window does not need waits for it.
class AfterFirstPaint : public QObject {
  public:
    AfterFirstPaint(QWidget* window, std::function<void()> work)
        : QObject(window), work_(std::move(work)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued, so the paint pass that this event opens ends first.
            QTimer::singleShot(0, this, [this] {
                const std::function<void()> work = std::move(work_);
                deleteLater();
                work();
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> work_;
};

}  // namespace

StartupSteps keepmereWindows() {
    StartupSteps steps;
    steps.createMainForm = []() -> QWidget* {
        fMain = new TfMain();
        // Reading the SVG icon takes its plugin and a full parse; the window
        // system can have the icon a moment after the window is seen.
        new AfterFirstPaint(fMain, [] {
            QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/keepmere.svg")));
        });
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
