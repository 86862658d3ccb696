#pragma once

namespace km {

// The code address that threw the most recent C++ exception on this thread,
// or null when none was seen. Lets the start-up error box say where an error
// came from, as an offset in the program file.
const void* lastThrowSite();

}  // namespace km
