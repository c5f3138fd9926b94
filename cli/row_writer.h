// row_writer.h - image files written row by row, so that rows can go out while later rows are
// still being filtered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace nlm {

// What a file needs before its first row.
struct ImageHeader {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> icc;
};

inline ImageHeader headerOf(const Image& image) {
    return {image.width, image.height, image.channels, image.exif, image.icc};
}

// Rows go in top to bottom, `height` of them in all, then finish(). Every failure throws a
// FileError naming the file: "cannot write: REASON" when the FILE refuses bytes, the codec's
// message otherwise. After a throw the writer is only fit to be destroyed.
class RowWriter {
  public:
    virtual ~RowWriter() = default;
    // `count` rows of width x channels bytes each, `stride` bytes apart.
    virtual void writeRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) = 0;
    // Writes whatever the format keeps until the end; the FILE is neither flushed nor closed.
    virtual void finish() = 0;
};

// The PNG row filters this writer can use; minimumSum tries all five per row and keeps the one
// with the smallest sum of absolute values, the heuristic libpng uses by default.
enum class PngRowFilter { sub, up, paeth, minimumSum };

// Level 1, zlib's run-length matching, with libpng's filter choice: on denoised photographs its
// files were smaller than libpng's at level 4 and within about 1% of zlib's level 9, for a
// third of level 4's work (docs/io-performance.md). Levels 2 ... 9 are zlib's LZ77 levels.
constexpr int kDefaultPngLevel = 1;

// Rows are compressed in groups of the fewest rows that exceed this many bytes. It depends on
// the row length only, so a file's bytes are the same for every thread count; smaller groups
// leave sooner while the filter runs, larger ones lose less to each group's flush.
constexpr std::size_t kPngGroupBytes = 256 * 1024;

struct PngSettings {
    int level = kDefaultPngLevel; // 0 stored, 1 run-length, 2 ... 9 zlib's LZ77 levels
    int threads = 1;              // compression threads; the file's bytes do not depend on them
    PngRowFilter filter = PngRowFilter::minimumSum;
    std::size_t groupBytes = kPngGroupBytes;
};

std::unique_ptr<RowWriter> openPngWriter(std::FILE* file, const ImageHeader& header,
                                         const PngSettings& settings, const std::string& name);

// JPEG keeps no alpha: a header with 2 or 4 channels takes rows with alpha and drops it.
std::unique_ptr<RowWriter> openJpegWriter(std::FILE* file, const ImageHeader& header, int quality,
                                          const std::string& name);

} // namespace nlm
