// y4m_writer.cpp - the header and FRAME lines as read, the planes after them.
#include "y4m_writer.h"

#include <cerrno>

#include "error.h"

namespace nlm::io {

// Emits a YUV4MPEG2 stream in order: construction writes the signature line, then each writeFrame
// call appends a FRAME line and its samples, all through put, which throws on a short write.
Y4mWriter::Y4mWriter(std::FILE* file, const Y4mHeader& header, const std::string& name)
    : file_(file), frameBytes_(header.frameBytes()), name_(name) {
    const std::string line = kY4mSignature + header.parameters + "\n";
    put(line.data(), line.size());
}

void Y4mWriter::writeFrame(const std::string& parameters, const std::uint8_t* samples) {
    const std::string line = "FRAME" + parameters + "\n";
    put(line.data(), line.size());
    put(samples, frameBytes_);
}

void Y4mWriter::put(const void* bytes, std::size_t count) {
    // Cleared first so that a stale errno from an earlier call is not reported.
    errno = 0;
    if (std::fwrite(bytes, 1, count, file_) != count)
        throwWriteError(name_, errno);
}

} // namespace nlm::io
