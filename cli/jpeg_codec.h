// jpeg_codec.h - JPEG from memory with libjpeg(-turbo); failures become FileErrors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace nlm {

bool looksLikeJpeg(const std::vector<std::uint8_t>& bytes);

// Grey files give 1 channel, colour files 3. Any libjpeg warning (a truncated file, corrupt
// entropy data) is an error: a silently grey-filled half image is not worth denoising.
Image decodeJpeg(const std::vector<std::uint8_t>& bytes, const std::string& name);

} // namespace nlm
