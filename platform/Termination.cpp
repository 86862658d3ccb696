/*
 * A single process-wide flag: mark sets it, reset clears it, terminationRequested reads it.
 */
#include "Termination.h"

namespace km {

namespace {
bool g_terminated = false;
}

bool terminationRequested() { return g_terminated; }
void markTerminationRequested() { g_terminated = true; }
void resetTerminationRequest() { g_terminated = false; }

}  // namespace km
