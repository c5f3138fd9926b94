// write_error.h - the one message for a file that refuses bytes.
#pragma once

#include <cstring>
#include <string>

#include "file_error.h"

namespace nlm {

[[noreturn]] inline void throwWriteError(const std::string& name, int err) {
    throw FileError(name,
                    std::string("cannot write: ") + (err ? std::strerror(err) : "unknown error"));
}

} // namespace nlm
