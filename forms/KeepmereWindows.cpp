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

// Runs `work` once, right after `window` has first been painted: what the
// first sight of the window does not need waits for it. A window that is not
// painted soon (shown where nobody sees it) gets the work done all the same.
class AfterFirstPaint : public QObject {
  public:
    AfterFirstPaint(QWidget* window, std::function<void()> work)
        : QObject(window), work_(std::move(work)) {
        window->installEventFilter(this);
        QTimer::singleShot(kLatestMs, this, [this] { run(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued, so the paint pass that this event opens ends first.
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    static constexpr int kLatestMs = 500;

    void run() {
        if (!work_) return;
        const std::function<void()> work = std::move(work_);
        work_ = nullptr;
        parent()->removeEventFilter(this);
        deleteLater();
        work();
    }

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
