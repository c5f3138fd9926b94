// y4m_writer.h - a YUV4MPEG2 stream written frame by frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "y4m_stream.h"

namespace nlm::io {

class Y4mWriter {
  public:
    // Writes the stream header (the signature and header.parameters) to `file`, which the
    // caller keeps open; `name` labels the errors.
    Y4mWriter(std::FILE* file, const Y4mHeader& header, const std::string& name);
    // A FRAME line with `parameters` and the frame's header.frameBytes() bytes of samples.
    // Throws an Error (cannotWrite) when the file refuses bytes.
    void writeFrame(const std::string& parameters, const std::uint8_t* samples);

  private:
    void put(const void* bytes, std::size_t count);
    std::FILE* file_;
    std::size_t frameBytes_;
    std::string name_;
};

} // namespace nlm::io
