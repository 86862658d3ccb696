#pragma once

#include "app/Startup.h"

namespace km {

// Keepmere's three long-lived windows for runKeepmere: fMain, fSettings,
// frmUpdate, created in this order and destroyed after the event loop.
StartupSteps keepmereWindows();

}  // namespace km
