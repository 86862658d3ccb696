// A stand-in for the program that goes through the very same start-up
// (single-instance guard, application object, windows, event loop) with one
// plain window, and tells its test on stdout what happens to that window.
//
//   instance_probe            run; print "started", minimise the window and
//                             print "minimized", then "restored" whenever a
//                             later start brings it back
//   instance_probe fail       let the second window's creation fail; print
//                             the start-up error box's title and text
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "app/Startup.h"
#include "core/Error.h"
#include "platform/Prompts.h"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class ProbeWindow : public QWidget {
  protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            say(isMinimized() ? "minimized" : "restored");
        }
        QWidget::changeEvent(event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool fail = argc > 1 && std::strcmp(argv[1], "fail") == 0;
    ProbeWindow* window = nullptr;
    km::StartupSteps steps;
    steps.createMainForm = [&window]() -> QWidget* {
        window = new ProbeWindow;
        window->resize(200, 100);
        say("started");
        QTimer::singleShot(0, window, [&window] { window->showMinimized(); });
        return window;
    };
    steps.createSettingsForm = [fail] {
        if (fail) throw km::SystemError("Cannot open \"/nowhere/settings\"", ENOENT);
    };
    steps.destroyForms = [&window] { delete window; };
    if (fail) km::Prompts::setNextAnswer(km::Prompts::Answer::Ok);
    const int code = km::runKeepmere(argc, argv, steps);
    for (const auto& record : km::Prompts::history()) {
        if (record.kind == km::Prompts::Kind::ApplicationError)
            std::printf("APPLICATION ERROR:%s", record.text.toStdString().c_str());
    }
    std::fflush(stdout);
    return code;
}
