// read_limits.h - how large an input the command agrees to read and decode. A damaged or
// hostile file must not make the command allocate more than the limit allows.
#pragma once

#include <cstdint>
#include <string>

namespace nlm {

// The largest camera images are about 150-200 megapixels.
constexpr std::uint64_t kDefaultMaxPixels = 200000000;

struct ReadLimits {
    std::uint64_t maxPixels = kDefaultMaxPixels;

    // No PNG or JPEG of at most maxPixels pixels is larger than this: 8 bytes a pixel is
    // twice a stored RGBA PNG and more than a quality-100 JPEG of noise, and 64 MiB leaves
    // room for Exif, ICC profiles and text chunks.
    std::uint64_t maxFileBytes() const { return maxPixels * 8 + (std::uint64_t{64} << 20); }
};

// "image of WxH pixels is larger than the limit of N pixels (raise it with --max-pixels)"
std::string pixelLimitReason(std::uint64_t width, std::uint64_t height, const ReadLimits& limits);

} // namespace nlm
