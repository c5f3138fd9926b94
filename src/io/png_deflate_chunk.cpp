// png_deflate_chunk.cpp - filter and raw-deflate one group of rows, primed with the window of
// the stream before it, as parallel gzip tools do; the groups' outputs concatenate into one
// valid deflate stream.
#include "png_deflate_chunk.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "png_row_filter.h"

namespace nlm::io {
namespace {

constexpr std::size_t kWindow = 32768;

struct Deflater {
    z_stream z{};
    bool open = false;
    ~Deflater() {
        if (open)
            deflateEnd(&z);
    }
};

} // namespace

int dictionaryRows(std::size_t rowBytes) {
    return static_cast<int>((kWindow + rowBytes) / (rowBytes + 1));
}

DeflatedChunk deflateChunk(const ChunkRows& rows, const ChunkFormat& format) {
    const std::size_t stride = format.rowBytes + 1;
    // Rows filtered: all of raw, but for a leading row that is only the row above.
    const int filterFrom = rows.firstRow == 0 ? 0 : rows.firstRow + 1;
    std::vector<std::uint8_t> filtered(static_cast<std::size_t>(rows.endRow - filterFrom) * stride);
    const std::vector<std::uint8_t> zeros(rows.firstRow == 0 ? format.rowBytes : 0);
    for (int y = filterFrom; y < rows.endRow; ++y) {
        const std::uint8_t* row =
            rows.raw.data() + static_cast<std::size_t>(y - rows.firstRow) * format.rowBytes;
        const std::uint8_t* above = y == 0 ? zeros.data() : row - format.rowBytes;
        filterPngRow(format.filter, row, above, format.rowBytes, format.bytesPerPixel,
                     filtered.data() + static_cast<std::size_t>(y - filterFrom) * stride);
    }
    const std::size_t own = static_cast<std::size_t>(rows.chunkRow - filterFrom) * stride;
    std::uint8_t* data = filtered.data() + own;
    const std::size_t length = filtered.size() - own;

    Deflater d;
    // Level 1 keeps only matches one pixel back and leaves the rest to the Huffman codes
    // (Z_RLE). The residuals of a filtered photograph rarely repeat farther back, so this beat
    // every LZ77 level up to 9 on the size of denoised photographs, in a third of level 4's
    // time; the LZ77 levels (libpng's Z_FILTERED) remain for images that do repeat, such as
    // graphics. Window 32 KB and memLevel 8 as libpng's.
    const int strategy = format.level == 1 ? Z_RLE : Z_FILTERED;
    if (deflateInit2(&d.z, format.level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        throw std::bad_alloc();
    d.open = true;
    const std::size_t dictionary = std::min(own, kWindow);
    if (dictionary > 0 &&
        deflateSetDictionary(&d.z, data - dictionary, static_cast<uInt>(dictionary)) != Z_OK)
        throw std::runtime_error("zlib refused the dictionary");

    DeflatedChunk out;
    out.length = length;
    out.adler = adler32(1L, data, static_cast<uInt>(length));
    // deflateBound covers Z_FINISH; a sync flush adds at most an empty stored block and
    // a partial block header.
    out.deflate.resize(deflateBound(&d.z, static_cast<uLong>(length)) + 16);
    d.z.next_in = data;
    d.z.avail_in = static_cast<uInt>(length);
    d.z.next_out = out.deflate.data();
    d.z.avail_out = static_cast<uInt>(out.deflate.size());
    const int flush = rows.last ? Z_FINISH : Z_SYNC_FLUSH;
    const int status = deflate(&d.z, flush);
    if (status != (rows.last ? Z_STREAM_END : Z_OK) || d.z.avail_in != 0 || d.z.avail_out == 0)
        throw std::runtime_error("zlib could not compress the image data");
    out.deflate.resize(out.deflate.size() - d.z.avail_out);
    return out;
}

} // namespace nlm::io
