// video.h - a y4m video stream through the filter: each plane of each frame a grey image, the
// frames read ahead and written behind on threads of their own.
#pragma once

#include <string>

#include "options.h"

namespace nlm {

// Whether INPUT is a y4m stream: named *.y4m, or starting with the YUV4MPEG2 signature
// (standard input is looked at, and the bytes kept for whichever reader comes next).
bool isY4mInput(const std::string& input);

// Denoises the y4m stream `input` into the y4m stream `output` ("-": standard output). Throws
// io::Error or FileError. When the input breaks off (cut inside a frame, a malformed FRAME
// line, a read error), the frames before it are written and OUTPUT is put in place, then the
// input's error is thrown.
void processY4m(const Options& options, const std::string& input, const std::string& output);

} // namespace nlm
