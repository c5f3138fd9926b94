// band_job16.h - what a band kernel needs to filter the rows of one band of 16-bit samples.
//
// The 16-bit filter differs from the 8-bit one only in how a patch distance finds its weight
// (docs/definition.md): the patch sum Q, an exact integer, is shifted right by `shift` and
// clamped to the table's last entry, which is 0.0. The table then spans the weights that
// matter for any sigma with at most channels * 65536 entries (weight_table16.h).
#ifndef NLMEANS_KERNELS_BAND_JOB16_H
#define NLMEANS_KERNELS_BAND_JOB16_H

#include <cstddef>
#include <cstdint>

namespace nlmeans {

// All quantities are already checked: every read lies inside the bordered source, every
// write inside the destination rows [firstRow, endRow), D == sws * sws and 0 <= H < D,
// tableSize >= 1 and table[tableSize - 1] == 0.0 (or tableSize == 1).
struct Band16Job {
    const std::uint16_t* bordered; // bordered pixel (0, 0)
    std::ptrdiff_t srcStride;      // bytes per bordered row (even)
    std::uint16_t* dst;            // destination pixel (0, 0)
    std::ptrdiff_t dstStride;      // bytes per destination row (even)
    int firstRow, endRow;          // band rows are firstRow <= y < endRow
    int width;                     // pixels filtered per row
    int tws, sws;                  // template and search window sides
    int sr, tr;                    // reference patch offset, averaged pixel offset in a patch
    int D, H;                      // search positions, fallback position
    int shift;                     // patch sum -> table index: Q >> shift, 0 <= shift <= 62
    const double* table;           // distance-to-weight table
    int tableSize;                 // entries; indexes are clamped to tableSize - 1
    bool nearest = true;           // the mean rounded to nearest, else truncated
};

// The output sample of a weighted mean m (0 <= m, at most a few ulps above 65535): the
// truncation of m + 0.5 (rounded to nearest, halves up) or of m.
inline std::uint16_t outputSample16(double m, bool nearest) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(nearest ? m + 0.5 : m));
}

// The table index of patch sum q (the rule every path follows).
inline int tableIndex16(std::uint64_t q, int shift, int tableSize) {
    const std::uint64_t i = q >> shift;
    return i < static_cast<std::uint64_t>(tableSize) ? static_cast<int>(i) : tableSize - 1;
}

using Band16Kernel = void (*)(const Band16Job& job);

// The straightforward paths: each pixel's patch distances computed from scratch in 64 bits.
void processBand16Colour(const Band16Job& job);
void processBand16Grey(const Band16Job& job);

} // namespace nlmeans

#endif
