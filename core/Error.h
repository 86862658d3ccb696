#pragma once

#include <stdexcept>
#include <string>

namespace km {

// Base of every error the program raises. Its message is written for the
// person at the desk: it says what failed and, where known, why.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// An error caused by a failed call into the operating system; it keeps the
// system's error number beside the message.
class ErrorWithCode : public Error {
  public:
    ErrorWithCode(const std::string& message, int errorNumber)
        : Error(message), code_(errorNumber) {}
    int code() const { return code_; }

  private:
    int code_;
};

// A call into the operating system failed; the message names what was being
// done (usually a path) followed by the system's own reason.
class SystemError : public ErrorWithCode {
  public:
    SystemError(const std::string& what, int errorNumber);
};

}  // namespace km
