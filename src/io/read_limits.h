// read_limits.h - how large an input a reader agrees to read and decode. A damaged or hostile
// file must not make the reader allocate more than the limit allows.
#pragma once

#include <cstdint>
#include <string>

namespace nlm::io {

// The largest camera images are about 150-200 megapixels.
constexpr std::uint64_t kDefaultMaxPixels = 200000000;

// Passed with each read.
struct ReadLimits {
    std::uint64_t maxPixels = kDefaultMaxPixels;

    // No PNG or JPEG of at most maxPixels pixels is larger than this: 8 bytes a pixel is a
    // stored 16-bit RGBA PNG and more than a quality-100 JPEG of noise; a TIFF may take 16, an
    // uncompressed float RGBA one. 64 MiB leaves room for Exif, ICC profiles, text chunks and
    // a tiled TIFF's padding.
    std::uint64_t maxFileBytes(bool tiff = false) const {
        return maxPixels * (tiff ? 16 : 8) + (std::uint64_t{64} << 20);
    }

    // An arithmetic-coded JPEG can code a flat image of any size in a few hundred bytes, so
    // such a file may claim only as many pixels as its size makes plausible (jpeg_codec.cpp
    // says how many). A host clears this when its user has chosen maxPixels: that choice
    // accepts any image within it.
    bool boundArithmeticJpegBySize = true;
};

// The refusals of the limits, as errors of the file `name`: overPixelLimit, overFileSizeLimit
// and overSizeBudget.
[[noreturn]] void refusePixels(const std::string& name, std::uint64_t width, std::uint64_t height,
                               const ReadLimits& limits);
[[noreturn]] void refuseFileSize(const std::string& name, const ReadLimits& limits,
                                 bool tiff = false);
[[noreturn]] void refuseSizeBudget(const std::string& name, std::uint64_t fileBytes,
                                   std::uint64_t width, std::uint64_t height);

} // namespace nlm::io
