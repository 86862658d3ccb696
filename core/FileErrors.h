#pragma once

#include <string>

#include "Error.h"

namespace km {

// The configuration file exists but could not be read.
class FileOpenError : public ErrorWithCode {
  public:
    FileOpenError(const std::string& path, int errorNumber);
};

// The configuration file could not be created or replaced.
class FileCreateError : public ErrorWithCode {
  public:
    FileCreateError(const std::string& path, int errorNumber);
};

// Writing the bytes of the configuration file failed part-way. The reason is
// kept for diagnosis; the message stays the plain text the user knows.
class StreamWriteError : public ErrorWithCode {
  public:
    explicit StreamWriteError(int errorNumber);
};

// A call into the system failed while the password was being encrypted or
// decrypted (character conversion set-up).
class OsCallError : public ErrorWithCode {
  public:
    explicit OsCallError(int errorNumber);
};

}  // namespace km
