// band_split.cpp - the band split shared by both interfaces.
#include "band_split.h"

#include <cstdint>

namespace nlmeans {

void bandRows(int count, int totalThreadCount, int heightSrc, int* first, int* end) {
    *first = static_cast<int>(std::int64_t{count} * heightSrc / totalThreadCount);
    *end = static_cast<int>((std::int64_t{count} + 1) * heightSrc / totalThreadCount);
}

} // namespace nlmeans
