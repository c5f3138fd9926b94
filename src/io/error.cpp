// error.cpp - the one message for a file that refuses bytes.
#include "error.h"

#include <cstring>

namespace nlm::io {

void throwWriteError(const std::string& name, int err) {
    throw Error(ErrorCode::cannotWrite, name,
                std::string("cannot write: ") + (err ? std::strerror(err) : "unknown error"));
}

} // namespace nlm::io
