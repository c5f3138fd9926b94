// read_limits.cpp - the one wording of the pixel limit's refusal.
#include "read_limits.h"

namespace nlm {

std::string pixelLimitReason(std::uint64_t width, std::uint64_t height, const ReadLimits& limits) {
    return "image of " + std::to_string(width) + "x" + std::to_string(height) + " = " +
           std::to_string(width * height) + " pixels is larger than the limit of " +
           std::to_string(limits.maxPixels) + " pixels (raise it with --max-pixels)";
}

} // namespace nlm
