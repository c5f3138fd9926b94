// read_limits.cpp - the one wording of each limit's refusal.
#include "read_limits.h"

#include "error.h"

namespace nlm::io {

// The comparison is left to the caller; this throws whatever the numbers are.
void refusePixels(const std::string& name, std::uint64_t width, std::uint64_t height,
                  const ReadLimits& limits) {
    // The product is 64-bit and would wrap for huge sides; decodeTiff caps both at 1 << 20 first,
    // so its product is at most 2^40.
    throw Error(ErrorCode::overPixelLimit, name,
                "image of " + std::to_string(width) + "x" + std::to_string(height) + " = " +
                    std::to_string(width * height) + " pixels is larger than the limit of " +
                    std::to_string(limits.maxPixels) + " pixels");
}

void refuseFileSize(const std::string& name, const ReadLimits& limits, bool tiff) {
    // `tiff` must match the flag the caller compared with, or the message states another limit: by
    // default 3267108864 bytes for a TIFF, 1667108864 otherwise.
    throw Error(ErrorCode::overFileSizeLimit, name,
                "file is larger than " + std::to_string(limits.maxFileBytes(tiff)) +
                    " bytes, more than any " + (tiff ? "TIFF" : "PNG or JPEG") +
                    " image of at most " + std::to_string(limits.maxPixels) + " pixels");
}

void refuseSizeBudget(const std::string& name, std::uint64_t fileBytes, std::uint64_t width,
                      std::uint64_t height) {
    // The sides are printed without their product, so no claimed size can overflow here.
    throw Error(ErrorCode::overSizeBudget, name,
                "an arithmetic-coded JPEG of " + std::to_string(fileBytes) + " bytes claims a " +
                    std::to_string(width) + "x" + std::to_string(height) +
                    " image, more than a file of its size is taken to hold");
}

} // namespace nlm::io
