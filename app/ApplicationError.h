#pragma once

#include <exception>
#include <string>

namespace km {

// The box shown when an error escapes during start-up, before the event
// loop runs: "Exception <kind> in module <file> at <offset>." followed by the
// error's text, with a full stop added unless it is empty or ends with one.
struct ErrorOrigin {
    std::string module;        // file name of the module holding the address
    unsigned long offset = 0;  // address within that module
};

std::string applicationErrorText(const std::string& kind, const ErrorOrigin& origin,
                                 const std::string& message);

// The error's class name, demangled ("km::SystemError").
std::string errorKindName(const std::exception& error);

// Where the error currently being handled was thrown: the module and the
// offset of the throw site (the program file and an offset in it).
ErrorOrigin currentErrorOrigin();

// Shows the "Application Error" box for the error being handled.
void showApplicationError(const std::exception& error);
void showApplicationError();  // for an error of no known class

}  // namespace km
