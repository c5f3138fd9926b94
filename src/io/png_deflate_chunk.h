// png_deflate_chunk.h - one group of PNG rows filtered and deflated on its own, so that groups
// can be compressed on different threads and joined into one zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png_row_writer.h"

namespace nlm::io {

struct ChunkFormat {
    std::size_t rowBytes = 0; // samples per row, without the filter type byte
    int bytesPerPixel = 1;
    int level = kDefaultPngLevel;
    PngRowFilter filter = PngRowFilter::up;
};

// Image rows [firstRow, endRow) in `raw`, of which [chunkRow, endRow) are the group's own. The
// rows before chunkRow give the row above the group and the deflate dictionary: the last 32 KB
// of the filtered stream before the group, the window an inflater holds at that point. With
// firstRow > 0 the first row in `raw` only serves as the row above the second.
struct ChunkRows {
    std::vector<std::uint8_t> raw;
    int firstRow = 0;
    int chunkRow = 0;
    int endRow = 0;
    bool last = false;
};

struct DeflatedChunk {
    std::vector<std::uint8_t> deflate; // raw deflate, ending on a byte boundary (or final)
    unsigned long adler = 1;           // Adler-32 of the group's filtered bytes
    std::size_t length = 0;            // the group's filtered bytes
};

// Ends with Z_SYNC_FLUSH, or Z_FINISH for the last group. Throws std::bad_alloc when zlib
// cannot get memory.
DeflatedChunk deflateChunk(const ChunkRows& rows, const ChunkFormat& format);

// Rows of filtered stream before a group that the dictionary can reach.
int dictionaryRows(std::size_t rowBytes);

} // namespace nlm::io
