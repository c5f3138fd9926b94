// bordered_rows.cpp - reflect-101 padding, a band's rows at a time.
#include "bordered_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "kernels/geometry.h"

namespace nlmeans {
namespace {

// Buffer index of whole-image position i (any integer) along a side of n pixels whose buffer
// starts at `origin` and holds `held` of them. A halo too small for the mirror is a fault
// of the caller's checks, never a read outside the buffer.
int bufferIndex(long long i, int n, int origin, int held) {
    const int at = reflectIndex(i, n) - origin;
    if (at < 0 || at >= held)
        throw std::logic_error("bordered rows: the source does not hold the pixels read");
    return at;
}

} // namespace

int reflectIndex(long long i, int n) {
    if (n <= 1)
        return 0;
    const long long period = 2LL * (n - 1);
    long long m = i % period;
    if (m < 0)
        m += period;
    return static_cast<int>(m < n ? m : period - m);
}

// A region at x, w wide, reads positions x - before ... x + w - 1 + after, and before =
// after + 2. With a halo of `before` the mirrored ones are held: at the first edge they are
// 1 ... before - x < x + w + before; at the last, of side n, at least n - 1 - after > x - before;
// a side of at most before + 1 pixels is held whole.
int tileHalo(int templateSize, int searchSize) {
    return std::max(borderBefore(templateSize, searchSize), borderAfter(templateSize, searchSize));
}

BorderedSource::BorderedSource(const ImageView& source, const ImageRegion& region, int channels,
                               int templateSize, int searchSize)
    : source_(source), region_(region), channels_(channels),
      top_(borderBefore(templateSize, searchSize)),
      reach_(static_cast<int>(borderedReach(templateSize, searchSize))),
      width_(region.width + reach_), column_(static_cast<std::size_t>(width_)) {
    const int left = top_;
    for (int x = 0; x < width_; ++x)
        column_[static_cast<std::size_t>(x)] =
            bufferIndex(static_cast<long long>(region.x) + x - left, region.imageWidth,
                        region.sourceX, source.width);
}

void BorderedSource::copyRows(int first, int rows, std::uint8_t* out) const {
    const std::ptrdiff_t step = source_.pixelBytes();
    const std::size_t pixel = static_cast<std::size_t>(channels_) * source_.sampleBytes;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* s =
            source_.row(bufferIndex(static_cast<long long>(region_.y) + first + y - top_,
                                    region_.imageHeight, region_.sourceY, source_.height));
        std::uint8_t* d = out + static_cast<std::ptrdiff_t>(y) * rowBytes();
        if (pixel == 3) {
            for (int x = 0; x < width_; ++x, d += 3) {
                const std::uint8_t* p =
                    s + static_cast<std::ptrdiff_t>(column_[static_cast<std::size_t>(x)]) * step;
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
            }
        } else if (pixel == 1) {
            for (int x = 0; x < width_; ++x)
                d[x] = s[static_cast<std::ptrdiff_t>(column_[static_cast<std::size_t>(x)]) * step];
        } else {
            for (int x = 0; x < width_; ++x, d += pixel)
                std::memcpy(
                    d, s + static_cast<std::ptrdiff_t>(column_[static_cast<std::size_t>(x)]) * step,
                    pixel);
        }
    }
}

} // namespace nlmeans
