// error.h - what can go wrong with an image file: a code, the file's name and a reason. The
// messages name no option of any host; a host that has options adds its own hint by code.
#pragma once

#include <stdexcept>
#include <string>

namespace nlm::io {

enum class ErrorCode {
    cannotOpen,        // missing, unreadable, a directory or a terminal
    cannotRead,        // the system refused bytes while reading
    cannotWrite,       // the system refused bytes while writing
    notAnImage,        // empty, or neither PNG nor JPEG; or a name without a known extension
    unsupported,       // a kind of image the filter does not take (16-bit, CMYK)
    corrupt,           // damaged or truncated
    overPixelLimit,    // more pixels than ReadLimits::maxPixels
    overFileSizeLimit, // more bytes than any image within the pixel limit needs
    overSizeBudget,    // more pixels than an arithmetic-coded JPEG of its size is taken to hold
    outOfMemory,       // too large to hold in memory
    cannotEncode,      // the encoder refused (no pixels, too many or too few rows)
    dataAfterImage,    // another image follows the image in its file or stream
};

// what() is the complete one-line message: "FILE: reason".
class Error : public std::runtime_error {
  public:
    Error(ErrorCode code, const std::string& file, const std::string& reason)
        : std::runtime_error(file + ": " + reason), code_(code), file_(file) {}
    ErrorCode code() const { return code_; }
    const std::string& file() const { return file_; }

  private:
    ErrorCode code_;
    std::string file_;
};

// The one message for a file that refuses bytes: "cannot write: REASON" from errno `err`.
[[noreturn]] void throwWriteError(const std::string& name, int err);

} // namespace nlm::io
