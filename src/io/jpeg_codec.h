// jpeg_codec.h - JPEG from memory with libjpeg(-turbo); failures become Errors (error.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "read_limits.h"

namespace nlm::io {

bool looksLikeJpeg(const std::vector<std::uint8_t>& bytes);

// Grey files give 1 channel, colour files 3. Any libjpeg warning (a truncated file, corrupt
// entropy data) is an error: a silently grey-filled half image is not worth denoising.
// Images of more than limits.maxPixels pixels, headers that claim more blocks than the file's
// bytes can code (or, for arithmetic coding, are taken to code) and arithmetic-coded scans
// without data are refused before libjpeg allocates the image.
Image decodeJpeg(const std::vector<std::uint8_t>& bytes, const std::string& name,
                 const ReadLimits& limits = {});

} // namespace nlm::io
