#pragma once

namespace km::engine {

// Tests that prove crash safety stop the process at named points of an
// operation ("hide:intent-recorded", "unlock:renamed", ...). The program
// never installs a hook; without one each step costs a pointer test.
using StepHook = void (*)(const char* step);

void setStepHookForTesting(StepHook hook);
void reachedStep(const char* step);

}  // namespace km::engine
