// png_codec.h - PNG to and from memory with libpng; every failure becomes an Error (error.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "read_limits.h"

namespace nlm::io {

bool looksLikePng(const std::vector<std::uint8_t>& bytes);

// Palette, low bit depths and tRNS are expanded: the result has 1 to 4 channels of 8 bits.
// 16-bit files are refused. `name` only labels the error messages.
// Images of more than limits.maxPixels pixels are refused before any pixel is allocated.
Image decodePng(const std::vector<std::uint8_t>& bytes, const std::string& name,
                const ReadLimits& limits = {});

// The same into `image`, telling `observer` as rows come: a file that is not interlaced
// gives its rows one by one, an interlaced one all at once at the end.
void decodePngInto(const std::vector<std::uint8_t>& bytes, const std::string& name,
                   const ReadLimits& limits, Image& image, const DecodeObserver& observer);

std::vector<std::uint8_t> encodePng(const Image& image, const std::string& name);

} // namespace nlm::io
