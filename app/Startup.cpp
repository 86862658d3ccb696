#include "Startup.h"

#include <QPointer>
#include <QWidget>
#include <exception>
#include <memory>

#include "Application.h"
#include "ApplicationError.h"
#include "InstanceGuard.h"
#include "platform/Folders.h"

namespace km {

namespace {

// A refused start: nothing is shown and no file but the lock is touched. A
// bare core application is enough to talk to the running instance.
int handOverToRunningInstance(int& argc, char** argv, const InstanceGuard& guard) {
    QCoreApplication core(argc, argv);
    guard.askRunningInstanceToRaise();
    return 0;
}

int createWindowsAndRun(Application& app, InstanceGuard* guard, const StartupSteps& steps) {
    QPointer<QWidget> mainForm;
    if (guard) {
        guard->listen([&mainForm] {
            if (mainForm) bringToFront(mainForm);
        });
    }
    try {
        mainForm = steps.createMainForm();
        if (steps.createSettingsForm) steps.createSettingsForm();
        if (steps.createUpdateForm) steps.createUpdateForm();
    } catch (const std::exception& error) {
        showApplicationError(error);
        return 1;
    } catch (...) {
        showApplicationError();
        return 1;
    }
    if (mainForm) mainForm->show();
    return app.run();
}

}  // namespace

void bringToFront(QWidget* window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

int runKeepmere(int& argc, char** argv, const StartupSteps& steps) {
    std::unique_ptr<InstanceGuard> guard;
    try {
        guard =
            std::make_unique<InstanceGuard>(InstanceGuard::executablePath(), Folders::runtime());
        if (!guard->tryAcquire()) return handOverToRunningInstance(argc, argv, *guard);
    } catch (const std::exception&) {
        // Without a usable lock folder the guard cannot work; run unguarded
        // rather than refuse to start at all.
        guard.reset();
    }

    Application app(argc, argv);
    const int code = createWindowsAndRun(app, guard.get(), steps);
    if (steps.destroyForms) steps.destroyForms();
    return code;
}

}  // namespace km
