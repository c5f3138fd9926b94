// band_plan.cpp - band heights from start-up cost, balance and the time one band takes.
#include "band_plan.h"

#include <algorithm>

namespace nlmeans {

int bandCountFor(int width, int height, int templateSize, int searchSize, int threads) {
    const long long t = std::max(threads, 1);
    // Start-up cost: each band first sums the template's rows above its own, which short
    // bands repeat often (bench/time_band_height shows it); larger templates need taller
    // bands.
    const long long efficient = std::max(64LL, 16LL * templateSize);
    // Four bands per thread balance the threads, where the image is tall enough.
    const long long balanced = (height + 4 * t - 1) / (4 * t);
    // At most about 2e8 pixel-positions per band, a fraction of a second on one core, so
    // that a cancelled job stops soon.
    const long long work = static_cast<long long>(std::max(width, 1)) * searchSize * searchSize;
    const long long bounded = std::max(16LL, 200000000LL / work);
    long long rows = std::min(std::max(balanced, efficient), bounded);
    // Every thread gets a band where the rows allow.
    rows = std::max(8LL, std::min(rows, (height + t - 1) / t));
    return static_cast<int>(std::max(1LL, (height + rows - 1) / rows));
}

} // namespace nlmeans
