#pragma once

#include <string>

#include "Error.h"

namespace km {

// The configuration file exists but could not be read.
class FileOpenError : public Error {
public:
    FileOpenError(const std::string& path, int errorNumber);
    int code() const { return code_; }

private:
    int code_;
};

// The configuration file could not be created or replaced.
class FileCreateError : public Error {
public:
    FileCreateError(const std::string& path, int errorNumber);
    int code() const { return code_; }

private:
    int code_;
};

// Writing the bytes of the configuration file failed part-way. The reason is
// kept for diagnosis; the message stays the plain text the user knows.
class StreamWriteError : public Error {
public:
    explicit StreamWriteError(int errorNumber);
    int code() const { return code_; }

private:
    int code_;
};

// A call into the system failed while the password was being encrypted or
// decrypted (character conversion set-up).
class OsCallError : public Error {
public:
    explicit OsCallError(int errorNumber);
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace km
