/*
 * Builds a SystemError message by appending the system's strerror text.
 */
#include "Error.h"

#include <cstring>

namespace km {

SystemError::SystemError(const std::string& what, int errorNumber)
    : ErrorWithCode(what + ": " + std::strerror(errorNumber), errorNumber) {}

}  // namespace km
