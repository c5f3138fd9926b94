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
    bool nearest = false;      // the mean rounded to nearest (see outputSample), else truncated
};

// The windows and the fields derived from them, from one job to another of any sample type
// (BandJob, Band16Job, TemporalJob): geometry.h derives them once.
template <class To, class From> void copyWindows(To& to, const From& from) {
    to.tws = from.tws;
    to.sws = from.sws;
    to.sr = from.sr;
    to.tr = from.tr;
    to.D = from.D;
    to.H = from.H;
}

// The output sample of a weighted mean m (0 <= m, at most a few ulps above 255): truncated,
// or rounded to nearest as the truncation of the double m + 0.5 (halves go up); then the low
// 8 bits. Every path forms its bytes here, so they share one rounding.
inline std::uint8_t outputSample(double m, bool nearest) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(nearest ? m + 0.5 : m));
}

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
