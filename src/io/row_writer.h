// row_writer.h - image files written row by row, so that rows can go out while later rows are
// still being filtered. Each format's factory is in its own header (png_row_writer.h,
// jpeg_row_writer.h); image_file.h picks one by format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image.h"

namespace nlm::io {

// What a file needs before its first row.
struct ImageHeader {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    int bitDepth = 8; // 8, or 16 (PNG only): rows of uint16_t in the machine's byte order
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> icc;
    std::vector<std::uint8_t> xmp;
    std::vector<std::uint8_t> iptc;
};

inline ImageHeader headerOf(const Image& image) {
    return {image.width, image.height, image.channels, image.bitDepth,
            image.exif,  image.icc,    image.xmp,      image.iptc};
}

// Rows go in top to bottom, `height` of them in all, then finish(). Every failure throws an
// Error naming the file: cannotWrite ("cannot write: REASON") when the FILE refuses bytes,
// the codec's code and message otherwise. After a throw the writer is only fit to be
// destroyed.
class RowWriter {
  public:
    virtual ~RowWriter() = default;
    // `count` rows of width x channels samples each, `stride` bytes apart.
    virtual void writeRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) = 0;
    // Writes whatever the format keeps until the end; the FILE is neither flushed nor closed.
    virtual void finish() = 0;
};

} // namespace nlm::io
