#include "Error.h"

#include <cstring>

namespace km {

SystemError::SystemError(const std::string& what, int errorNumber)
    : Error(what + ": " + std::strerror(errorNumber)), code_(errorNumber) {}

}  // namespace km
