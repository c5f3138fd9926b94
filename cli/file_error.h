// file_error.h - the one error type for anything a user's file can do wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace nlm {

// what() is the complete one-line message: "FILE: reason".
class FileError : public std::runtime_error {
  public:
    FileError(const std::string& file, const std::string& reason)
        : std::runtime_error(file + ": " + reason) {}
};

} // namespace nlm
