#pragma once

namespace km {

// Whether a termination request has been made. Once it has, every modal
// dialog that is running ends as cancelled and no new one is shown.
bool terminationRequested();
void markTerminationRequested();
// For tests that run several start-ups in one process.
void resetTerminationRequest();

}  // namespace km
