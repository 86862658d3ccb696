#pragma once

#include <functional>

class QWidget;

namespace km {

// The program's long-lived windows, created in this order at start-up.
struct StartupSteps {
    std::function<QWidget*()> createMainForm;  // fMain: closing it ends the program
    std::function<void()> createSettingsForm;  // fSettings: reads its options from fMain
    std::function<void()> createUpdateForm;    // frmUpdate: runs the update check
    std::function<void()> destroyForms;        // after the event loop
};

// The whole life of the program: the single-instance check (a second start of
// the same file brings the first forward and returns 0 at once), the
// application object titled "Keepmere", the windows in order, then the event
// loop, which shows the main window. An error escaping before the loop shows
// the "Application Error" box and gives 1; a normal end gives 0.
int runKeepmere(int& argc, char** argv, const StartupSteps& steps);

// Brings a window to the front, restoring it first when it is minimised.
void bringToFront(QWidget* window);

}  // namespace km
