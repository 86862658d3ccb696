#pragma once

#include <string>

namespace km {

// The text of the error report shown when an error leaves an event handler:
// the message, with "." appended when its last character sorts after ".".
std::string errorReportText(const std::string& message);

}  // namespace km
