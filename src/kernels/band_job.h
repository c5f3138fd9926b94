// band_job.h - what a band kernel needs to filter the rows of one band.
#ifndef NLMEANS_KERNELS_BAND_JOB_H
#define NLMEANS_KERNELS_BAND_JOB_H

#include <cstddef>
#include <cstdint>

#include "geometry.h"

namespace nlmeans {

// All quantities are already checked: every read lies inside the bordered source, every
// write inside the destination rows [firstRow, endRow), index = (int)(Q * tdiv) stays
// inside the table, D == sws * sws and 0 <= H < D.
struct BandJob {
    const std::uint8_t* bordered; // bordered pixel (0, 0)
    std::ptrdiff_t srcStride;     // bytes per bordered row
    std::uint8_t* dst;            // destination pixel (0, 0)
    std::ptrdiff_t dstStride;     // bytes per destination row
    int firstRow;                 // band rows are firstRow <= y < endRow
    int endRow;
    int width;                 // pixels filtered per row
    int tws, sws;              // template and search window sides
    int sr, tr;                // reference patch offset, averaged pixel offset in a patch
    int D, H;                  // search positions, fallback position
    double tdiv;               // patch sum -> table index factor
    const double* table;       // distance-to-weight table
    int zeroFrom = 2147483647; // table entries from here on are all 0.0 (its cut-off), if known
};

// A job for windows tws x sws with the fields derived from them (sr, tr, D, H, tdiv) as
// geometry.h defines them, reading `table` whose entries from `zeroFrom` on are 0.0; the
// caller sets the rows, pointers and strides.
inline BandJob makeBandJob(int tws, int sws, const double* table, int zeroFrom) {
    BandJob job{};
    job.tws = tws;
    job.sws = sws;
    job.sr = referenceOffset(sws);
    job.tr = templateRadius(tws);
    job.D = searchPositions(sws);
    job.H = fallbackPosition(job.D);
    job.tdiv = indexFactor(tws);
    job.table = table;
    job.zeroFrom = zeroFrom;
    return job;
}

// A kernel filters one band. It obtains all its scratch through allocateArray before it
// writes the first row, so an allocation failure (std::bad_alloc) leaves the band untouched.
using BandKernel = void (*)(const BandJob& job);

// The straightforward paths: each pixel's patch distances computed from scratch.
void processBandColor(const BandJob& job);
void processBandGray(const BandJob& job);

} // namespace nlmeans

#endif
