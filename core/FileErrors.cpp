#include "FileErrors.h"

#include <cstring>

namespace km {

namespace {

std::string systemText(int errorNumber) { return std::strerror(errorNumber); }

std::string osCallMessage(int errorNumber) {
    if (errorNumber == 0) return "A call to an OS function failed";
    return "System Error.  Code: " + std::to_string(errorNumber) + ".\r\n" +
           systemText(errorNumber);
}

}  // namespace

FileOpenError::FileOpenError(const std::string& path, int errorNumber)
    : Error("Cannot open file \"" + path + "\". " + systemText(errorNumber)), code_(errorNumber) {}

FileCreateError::FileCreateError(const std::string& path, int errorNumber)
    : Error("Cannot create file \"" + path + "\". " + systemText(errorNumber)),
      code_(errorNumber) {}

StreamWriteError::StreamWriteError(int errorNumber)
    : Error("Stream write error"), code_(errorNumber) {}

OsCallError::OsCallError(int errorNumber) : Error(osCallMessage(errorNumber)), code_(errorNumber) {}

}  // namespace km
