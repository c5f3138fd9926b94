// temporal_band.h - the band kernel of the temporal filter: the search window spread over
// several frames (docs/temporal.md).
#ifndef NLMEANS_KERNELS_TEMPORAL_BAND_H
#define NLMEANS_KERNELS_TEMPORAL_BAND_H

#include <cstddef>
#include <cstdint>

#include "band_job.h"

namespace nlmeans {

// Every frame is bordered as a band job's source is (band_job.h, geometry.h: the aligning
// border of the windows, mirrored), with C filtered channels interleaved and the same stride.
// The candidates are the D search positions of frame 0, then those of frame 1, and so on; the
// reference patch is in frame `current`, and so is the fallback position H.
//
// Samples of one byte, or of two in the machine's order (sampleBytes 2): those find their
// weights as the 16-bit filter's do (band_job16.h), by shift and tableSize in place of tdiv
// and zeroFrom.
struct TemporalJob {
    const std::uint8_t* const* frames; // `count` bordered frames, pixel (0, 0) each
    int count, current;
    std::ptrdiff_t srcStride; // bytes per bordered row
    int channels;             // C: 1 or 3
    std::uint8_t* dst;        // destination pixel (0, 0): C filtered samples, then the rest
    std::ptrdiff_t dstStride;
    int dstPixelSamples; // samples per destination pixel (C, or C + 1 with alpha)
    int firstRow, endRow, width;
    int tws, sws, sr, tr, D, H;
    double tdiv;
    const double* table;
    int zeroFrom; // table entries from here on are all 0.0 (see BandJob)
    bool nearest;
    int sampleBytes; // 1 or 2
    int shift;       // two-byte samples: table index min(Q >> shift, tableSize - 1)
    int tableSize;
};

// Rows [firstRow, endRow) of the destination. Patch sums are exact integers whichever way
// they are added, so this kernel adds them as running sums over each candidate's whole band,
// one candidate at a time, and keeps each pixel's floating-point work in the definition's
// order: the weight sum from the last candidate down to the first, then the means with the
// candidates ascending. Throws std::bad_alloc before it writes anything.
// The straightforward temporal path: the one every instruction set's kernel
// (fast_band_body.h) is held equal to, and takes the jobs those cannot.
void processTemporalBand(const TemporalJob& job);

// The band job (BandJob or Band16Job) of the current frame's rows of temporal job t: the fields
// every kind of job shares; the table's own fields are the caller's.
template <class Job, class Sample> Job currentFrameJob(const TemporalJob& t) {
    Job job{};
    job.bordered = reinterpret_cast<const Sample*>(t.frames[t.current]);
    job.srcStride = t.srcStride;
    job.dst = reinterpret_cast<Sample*>(t.dst);
    job.dstStride = t.dstStride;
    job.firstRow = t.firstRow;
    job.endRow = t.endRow;
    job.width = t.width;
    copyWindows(job, t);
    job.table = t.table;
    job.nearest = t.nearest;
    return job;
}

// A kernel filters one band of a temporal job; like a BandKernel it obtains its scratch
// before it writes anything.
using TemporalKernel = void (*)(const TemporalJob& job);

} // namespace nlmeans

#endif
