#pragma once

#include <QApplication>
#include <functional>
#include <string>

namespace km {

// The application object: the one place that catches an error leaving an
// event handler and reports it, and the owner of the termination request.
class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);

    // Asks the program to end. The handler that calls it runs to its end; the
    // request is taken by the event loop, and any modal dialog that is
    // running, or opened later, ends at once as cancelled.
    static void Terminate();
    static bool Terminated();

    // Runs the event loop; a request made before the loop started ends it as
    // soon as the loop takes its first events.
    int run();

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the error report for `message` ("Keepmere", the text, OK).
    static void reportError(const std::string& message);

    // Runs a window's creation handler: an error leaving it is reported like
    // one leaving any other handler, and the window is still created.
    static void runCreationHandler(const std::function<void()>& handler);

  private:
    static void reportCurrentError();
};

}  // namespace km
