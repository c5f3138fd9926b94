// band_split.h - which rows each band of a job filters.
#ifndef NLMEANS_KERNELS_BAND_SPLIT_H
#define NLMEANS_KERNELS_BAND_SPLIT_H

namespace nlmeans {

// Rows [first, end) of band `count` of totalThreadCount over heightSrc rows; 64-bit products
// so that no image height overflows.
void bandRows(int count, int totalThreadCount, int heightSrc, int* first, int* end);

} // namespace nlmeans

#endif
