// input_peek.h - the first bytes of an input, looked at before its reader is chosen (an image
// or a video stream). A named file is simply opened again by the reader; standard input cannot
// be read twice, so the bytes looked at are kept here for the reader that comes next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nlm::io {

// Up to `count` first bytes of `path` ("-": standard input; fewer if it is shorter). Throws an
// Error (cannotOpen, cannotRead) naming the input.
std::vector<std::uint8_t> peekInput(const std::string& path, std::size_t count);

// The bytes of standard input that peekInput read and no reader has taken yet, taken now.
std::vector<std::uint8_t> takePeekedStandardInput();

} // namespace nlm::io
