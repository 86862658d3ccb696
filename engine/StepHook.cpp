/*
 * Keeps one optional process-wide test hook and calls it at each named step.
 */
#include "engine/StepHook.h"

namespace km::engine {

namespace {
StepHook installedHook = nullptr;
}

void setStepHookForTesting(StepHook hook) { installedHook = hook; }

void reachedStep(const char* step) {
    if (installedHook) installedHook(step);
}

}  // namespace km::engine
