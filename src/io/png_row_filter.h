// png_row_filter.h - PNG's per-row prediction filters (None, Sub, Up, Average, Paeth).
#pragma once

#include <cstddef>
#include <cstdint>

#include "png_row_writer.h"

namespace nlm::io {

// Writes the filter type byte and the `bytes` filtered bytes of `row` to out[0 .. bytes].
// `previous` is the row above (all zeros above the first row); `bpp` bytes per pixel.
void filterPngRow(PngRowFilter filter, const std::uint8_t* row, const std::uint8_t* previous,
                  std::size_t bytes, int bpp, std::uint8_t* out);

} // namespace nlm::io
