#include "Application.h"

#include <QMetaObject>
#include <exception>

#include "core/ErrorReport.h"
#include "platform/Prompts.h"
#include "platform/Termination.h"

namespace km {

namespace {

void postQuit() {
    if (QCoreApplication::instance() == nullptr) return;
    // exit() ends every event loop that runs at the moment the request is
    // taken, modal dialogs' loops included.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Keepmere"));
    setApplicationDisplayName(QStringLiteral("Keepmere"));
    setQuitOnLastWindowClosed(false);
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

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        reportError(error.what());
    } catch (...) {
        reportError("An unknown error occurred");
    }
    return false;
}

}  // namespace km
