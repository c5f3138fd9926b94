// bordered_rows.cpp - reflect-101 padding, a band's rows at a time.
#include "bordered_rows.h"

#include <algorithm>
#include <cstddef>

#include "kernels/geometry.h"

namespace nlmeans {

int reflectIndex(long long i, int n) {
    if (n <= 1)
        return 0;
    const long long period = 2LL * (n - 1);
    long long m = i % period;
    if (m < 0)
        m += period;
    return static_cast<int>(m < n ? m : period - m);
}

BorderedSource::BorderedSource(const ImageView& source, int channels, int templateSize,
                               int searchSize)
    : source_(source), channels_(channels), top_(borderBefore(templateSize, searchSize)),
      reach_(static_cast<int>(borderedReach(templateSize, searchSize))),
      width_(source.width + reach_), column_(static_cast<std::size_t>(width_)) {
    const int left = top_;
    for (int x = 0; x < width_; ++x)
        column_[static_cast<std::size_t>(x)] =
            reflectIndex(static_cast<long long>(x) - left, source.width);
}

void BorderedSource::copyRows(int first, int rows, std::uint8_t* out) const {
    const int step = source_.channels;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* s =
            source_.row(reflectIndex(static_cast<long long>(first) + y - top_, source_.height));
        std::uint8_t* d = out + static_cast<std::ptrdiff_t>(y) * rowBytes();
        if (channels_ == 3) {
            for (int x = 0; x < width_; ++x, d += 3) {
                const std::uint8_t* p =
                    s + static_cast<std::ptrdiff_t>(column_[static_cast<std::size_t>(x)]) * step;
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
            }
        } else {
            for (int x = 0; x < width_; ++x)
                d[x] = s[static_cast<std::ptrdiff_t>(column_[static_cast<std::size_t>(x)]) * step];
        }
    }
}

} // namespace nlmeans
