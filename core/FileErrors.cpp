/*
 * Builds the messages of the file and system error types. Where a message names a cause, strerror
 * supplies the wording for the errno value. Each constructor hands its message and the number to
 * ErrorWithCode.
 */
#include "FileErrors.h"

#include <cstring>

namespace km {

namespace {

std::string systemText(int errorNumber) { return std::strerror(errorNumber); }

std::string osCallMessage(int errorNumber) {
    // Zero has no system text to show; otherwise, for example, 2 gives "System Error.  Code: 2."
    // followed by CR LF and strerror's text.
    if (errorNumber == 0) return "A call to an OS function failed";
    return "System Error.  Code: " + std::to_string(errorNumber) + ".\r\n" +
           systemText(errorNumber);
}

}  // namespace

FileOpenError::FileOpenError(const std::string& path, int errorNumber)
    : ErrorWithCode("Cannot open file \"" + path + "\". " + systemText(errorNumber), errorNumber) {}

FileCreateError::FileCreateError(const std::string& path, int errorNumber)
    : ErrorWithCode("Cannot create file \"" + path + "\". " + systemText(errorNumber),
                    errorNumber) {}

StreamWriteError::StreamWriteError(int errorNumber)
    : ErrorWithCode("Stream write error", errorNumber) {}

OsCallError::OsCallError(int errorNumber)
    : ErrorWithCode(osCallMessage(errorNumber), errorNumber) {}

}  // namespace km
