#include "Application.h"

#include <QDialog>
#include <QMetaObject>
#include <QStyleFactory>
#include <exception>

#include "core/ErrorReport.h"
#include "platform/Prompts.h"
#include "platform/Termination.h"

namespace km {

namespace {

void rejectRunningModalDialogs() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
    }
}

void postQuit() {
    if (QCoreApplication::instance() == nullptr) return;
    // Queued, so the handler that asked runs to its end first. exit() ends
    // every event loop running when the request is taken, modal dialogs'
    // loops included; the dialogs themselves end as cancelled.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            rejectRunningModalDialogs();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

bool isModalDialogShowing(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::Show) return false;
    auto* dialog = qobject_cast<QDialog*>(receiver);
    return dialog && dialog->isWindow() && dialog->isModal();
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // No display name: the window system would append it to every window
    // caption, and the main window's caption must read exactly as set.
    setApplicationName(QStringLiteral("Keepmere"));
    setQuitOnLastWindowClosed(false);
    // One look on every desktop, the one the artwork was drawn against.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) setStyle(fusion);
}

void Application::Terminate() {
    markTerminationRequested();
    postQuit();
}

bool Application::Terminated() { return terminationRequested(); }

int Application::run() {
    if (Terminated()) postQuit();
    return exec();
}

void Application::reportError(const std::string& message) {
    Prompts::showError(QString::fromStdString(errorReportText(message)));
}

void Application::reportCurrentError() {
    try {
        throw;
    } catch (const std::exception& error) {
        reportError(error.what());
    } catch (...) {
        reportError("An unknown error occurred");
    }
}

void Application::runCreationHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        reportCurrentError();
    }
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        const bool handled = QApplication::notify(receiver, event);
        // A dialog opened after the termination request ends at once.
        if (Terminated() && isModalDialogShowing(receiver, event))
            static_cast<QDialog*>(receiver)->reject();
        return handled;
    } catch (...) {
        reportCurrentError();
    }
    return false;
}

}  // namespace km
