// side_by_side.cpp - left | gap | right.
#include "side_by_side.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace nlm {

// Sizes, channels and bit depth all come from `left`, and `right` is read with the same row
// length, so it must match in depth too.
io::Image sideBySide(const io::Image& left, const io::Image& right) {
    // A 640-pixel image gets a gap of 10 and an output 1290 wide; below 192 pixels the minimum of
    // 2 applies.
    const int gap = std::max(2, left.width / 64);
    const int c = left.channels;
    io::Image out(left.width * 2 + gap, left.height, c, left.bitDepth);
    std::fill(out.pixels.begin(), out.pixels.end(), 255); // white at 8 and 16 bits
    // Four bytes of 255 read as a float are NaN, so float images are filled again with 1.0.
    if (out.bitDepth == 32) {
        const float white = 1.0f;
        for (std::size_t i = 0; i < out.pixels.size(); i += 4)
            std::memcpy(out.pixels.data() + i, &white, 4);
    }
    const std::size_t rowIn = left.rowBytes();
    const std::size_t rowOut = out.rowBytes();
    for (int y = 0; y < left.height; ++y) {
        const std::size_t in = static_cast<std::size_t>(y) * rowIn;
        std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * rowOut;
        std::copy_n(left.pixels.data() + in, rowIn, dst);
        std::copy_n(right.pixels.data() + in, rowIn,
                    dst + rowIn + static_cast<std::size_t>(gap) * c * left.sampleBytes());
    }
    return out;
}

} // namespace nlm
