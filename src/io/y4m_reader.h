// y4m_reader.h - a YUV4MPEG2 stream read frame by frame, from a file or standard input, with
// the memory a frame takes bounded by the read limits and by the bytes actually there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "error.h"
#include "read_limits.h"
#include "y4m_stream.h"

namespace nlm::io {

class Y4mReader {
  public:
    // Opens `path` ("-": standard input, after the bytes input_peek.h kept) and reads the
    // stream header. Throws an Error naming the input: cannotOpen, notAnImage (no signature),
    // corrupt (a malformed header), unsupported (an unknown colour space), overPixelLimit.
    Y4mReader(const std::string& path, const ReadLimits& limits);
    // The same on a file the caller keeps open (and closes); `name` labels the errors.
    Y4mReader(std::FILE* file, const std::string& name, const ReadLimits& limits);
    ~Y4mReader();
    Y4mReader(const Y4mReader&) = delete;
    Y4mReader& operator=(const Y4mReader&) = delete;

    const Y4mHeader& header() const { return header_; }
    const std::string& name() const { return name_; }

    // The next frame into `frame` (its buffer reused). False at the stream's end, which comes
    // only right after a whole frame. Throws an Error (corrupt) for a malformed FRAME line or a
    // frame cut short, and cannotRead when the system refuses bytes; the frames before it
    // were whole.
    bool readFrame(Y4mFrame& frame);
    // Whole frames read so far.
    long framesRead() const { return frames_; }

  private:
    void readHeader(const ReadLimits& limits);
    int nextByte(); // EOF at the end
    std::size_t readBytes(std::uint8_t* to, std::size_t count);
    // A line up to its newline (not kept); false if the stream ends first. Throws if longer
    // than kY4mMaxLineBytes.
    bool readLine(std::string& line, const char* what);
    [[noreturn]] void fail(ErrorCode code, const std::string& reason) const;

    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    std::string name_;
    std::vector<std::uint8_t> pending_; // bytes read before this reader, served first
    std::size_t pendingAt_ = 0;
    Y4mHeader header_;
    long frames_ = 0;
};

// Whether `bytes` (the start of an input) is a y4m stream.
bool looksLikeY4m(const std::vector<std::uint8_t>& bytes);

} // namespace nlm::io
