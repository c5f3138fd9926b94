// geometry.h - the quantities every band derives from its window sizes, in one place.
//
// The reference patch sits at sr = sws/2 + 1 while the averaged pixels are centred on sws/2;
// a band therefore reads max(sws - 1, sr) + tws - 1 rows and columns past its own, and the
// border that keeps the output in place puts sr + tr of them before the image.
#ifndef NLMEANS_KERNELS_GEOMETRY_H
#define NLMEANS_KERNELS_GEOMETRY_H

namespace nlmeans {

constexpr int referenceOffset(int sws) {
    return (sws >> 1) + 1;
} // sr
constexpr int templateRadius(int tws) {
    return tws >> 1;
} // tr
constexpr int searchPositions(int sws) {
    return sws * sws;
} // D
constexpr int fallbackPosition(int D) {
    return D / 2 + 1;
} // H
inline double indexFactor(int tws) {
    return 1.0 / static_cast<double>(tws * tws);
} // tdiv

// The largest patch sum a job can produce, every sample of every patch pixel 255 apart, as a
// double: exact while it fits the kernels' 32-bit sums, and free of overflow for any window
// the six-function entry may be given.
constexpr double largestPatchSum(int channels, int tws) {
    return static_cast<double>(channels) * 255.0 * 255.0 * tws * tws;
}

// Rows (and pixels per row) a band reads beyond the rows (pixels) it filters.
constexpr long long borderedReach(int tws, int sws) {
    return (sws - 1 > referenceOffset(sws) ? sws - 1 : referenceOffset(sws)) + tws - 1LL;
}

// The aligning border: before the image (top and left) and after it (bottom and right).
constexpr int borderBefore(int tws, int sws) {
    return referenceOffset(sws) + templateRadius(tws);
}
constexpr int borderAfter(int tws, int sws) {
    return static_cast<int>(borderedReach(tws, sws)) - borderBefore(tws, sws);
}

} // namespace nlmeans

#endif
