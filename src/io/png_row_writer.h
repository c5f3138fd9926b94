// png_row_writer.h - the PNG row writer and its settings.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "row_writer.h"

namespace nlm::io {

// The PNG row filters this writer can use; minimumSum tries all five per row and keeps the one
// with the smallest sum of absolute values, the heuristic libpng uses by default.
enum class PngRowFilter { sub, up, paeth, minimumSum };

// Level 1, zlib's run-length matching, with libpng's filter choice: on denoised photographs its
// files are smaller than libpng's at level 4 and close to zlib's level 9, for a fraction of
// level 4's work (docs/io-performance.md). Levels 2 ... 9 are zlib's LZ77 levels.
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

// `name` labels the errors.
std::unique_ptr<RowWriter> openPngWriter(std::FILE* file, const ImageHeader& header,
                                         const PngSettings& settings, const std::string& name);

} // namespace nlm::io
