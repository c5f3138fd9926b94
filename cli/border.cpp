// border.cpp - the aligning border and reflect-101 padding.
#include "border.h"

#include <algorithm>
#include <cstddef>

namespace nlm {

Border aligningBorder(int templateSize, int searchSize) {
    const int sr = searchSize / 2 + 1;
    const int tr = templateSize / 2;
    // Rows (and columns) the filter reads beyond the source: max(search - 1, sr) + template - 1.
    const int total = std::max(searchSize - 1, sr) + templateSize - 1;
    // The two sides differ: template 7 and search 21 give sr = 11, tr = 3 and total = 26, so 14
    // rows go on top and 12 below.
    Border b;
    b.top = b.left = sr + tr;
    b.bottom = b.right = total - (sr + tr);
    return b;
}

int reflectIndex(long long i, int n) {
    // One pixel would make the period 0, and the remainder below would divide by it.
    if (n <= 1)
        return 0;
    // One period runs to the far edge and back without repeating either edge pixel. For n = 4 it
    // is 6: position 4 gives 6 - 4 = 2, and position -1 has remainder -1, becomes 5 and gives 1.
    const long long period = 2LL * (n - 1);
    long long m = i % period;
    if (m < 0)
        m += period;
    return static_cast<int>(m < n ? m : period - m);
}

std::vector<std::uint8_t> addReflectedBorder(const std::uint8_t* src, int w, int h, int c,
                                             const Border& b) {
    const int bw = w + b.left + b.right;
    const int bh = h + b.top + b.bottom;
    const std::size_t pixelBytes = static_cast<std::size_t>(c);
    const std::size_t srcRow = static_cast<std::size_t>(w) * pixelBytes;
    const std::size_t dstRow = static_cast<std::size_t>(bw) * pixelBytes;
    std::vector<std::uint8_t> out(dstRow * static_cast<std::size_t>(bh));

    // The source column of each output column is the same for every row, so it is worked out once
    // here instead of once per pixel.
    std::vector<int> column(static_cast<std::size_t>(bw));
    for (int x = 0; x < bw; ++x)
        column[static_cast<std::size_t>(x)] = reflectIndex(static_cast<long long>(x) - b.left, w);

    for (int y = 0; y < bh; ++y) {
        const std::uint8_t* s = src + static_cast<std::size_t>(reflectIndex(y - b.top, h)) * srcRow;
        std::uint8_t* d = out.data() + static_cast<std::size_t>(y) * dstRow;
        for (int x = 0; x < bw; ++x)
            std::copy_n(s + static_cast<std::size_t>(column[static_cast<std::size_t>(x)]) * pixelBytes,
                        c, d + static_cast<std::size_t>(x) * pixelBytes);
    }
    return out;
}

} // namespace nlm
