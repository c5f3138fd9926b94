// command_pipeline.h - what the command does to a decoded image, in one place, so that the
// fuzzers follow the command when its filtering or writing steps change.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

namespace nlm_fuzz {

// Estimates the noise and filters `image` as the command does (small windows, one thread).
nlm::io::Image estimateAndDenoise(const nlm::io::Image& image);

// The bytes the command's JPEG writer makes of `image` (alpha dropped). Throws FileError.
std::vector<std::uint8_t> jpegBytes(const nlm::io::Image& image, int quality);

} // namespace nlm_fuzz
