// Starts Keepmere exactly as the program does, with every folder inside the
// folder given as the first argument and no update server, and writes one
// line to stdout once the main window has finished its first paint; then ends.
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/Application.h"
#include "forms/KeepmereWindows.h"
#include "forms/Update.h"
#include "platform/Folders.h"

namespace {

class FirstPaint : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // After the paint pass that this event opens has been flushed.
            QTimer::singleShot(0, [] {
                std::fputs("painted\n", stdout);
                std::fflush(stdout);
                km::Application::Terminate();
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string root = argv[1];
    using km::Folders;
    Folders::setForTesting(Folders::Folder::Data, root + "/data");
    Folders::setForTesting(Folders::Folder::Runtime, root);
    Folders::setForTesting(Folders::Folder::Home, root);
    Folders::setForTesting(Folders::Folder::Temp, root);
    FirstPaint firstPaint;
    km::StartupSteps steps = km::keepmereWindows();
    const auto createMain = steps.createMainForm;
    steps.createMainForm = [&]() -> QWidget* {
        QWidget* main = createMain();
        main->installEventFilter(&firstPaint);
        return main;
    };
    steps.createUpdateForm = [] { frmUpdate = new TfrmUpdate(km::UpdateSettings{"", "", ""}); };
    int one = 1;
    return km::runKeepmere(one, argv, steps);
}
