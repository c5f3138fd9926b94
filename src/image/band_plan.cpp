// band_plan.cpp - band heights from balance, start-up cost and the time one band takes.
#include "band_plan.h"

#include <algorithm>

namespace nlmeans {

int bandCountFor(int width, int height, int templateSize, int searchSize, int threads) {
    // Four bands per thread balance the threads where rows allow.
    const long long balanced = height / (4LL * std::max(threads, 1));
    // At most about 2e8 pixel-positions per band: a fraction of a second on one core.
    const long long work = static_cast<long long>(std::max(width, 1)) * searchSize * searchSize;
    const long long bounded = std::max(16LL, 200000000LL / work);
    const long long shortest = std::max(8LL, 2LL * templateSize);
    const long long rows = std::max(shortest, std::min(balanced, bounded));
    return static_cast<int>(std::max(1LL, (height + rows - 1) / rows));
}

} // namespace nlmeans
