// band_worker.h - splits a job into bands and runs the path for the channel count.
#ifndef NLMEANS_KERNELS_BAND_WORKER_H
#define NLMEANS_KERNELS_BAND_WORKER_H

#include <cstdint>

#include "weight_table.h"

namespace nlmeans {

// The band worker's arguments, in the order the exported worker takes them.
struct WorkerArgs {
    int count, totalThreadCount;
    int tws, sws, D, sr;
    double tdiv;
    int tr, H;
    int widthDest, heightDest, channelsDest;
    int widthIm, heightIm, channelsIm;
    int widthSrc, heightSrc, channelsSrc;
};

// Rows [first, end) of band `count`; 64-bit products so that no image height overflows.
void bandRows(int count, int totalThreadCount, int heightSrc, int* first, int* end);

// Filters one band of an already checked job. Channel counts other than 3 and 1 filter
// nothing. Throws std::bad_alloc before writing any row if scratch is unavailable.
void runBandWorker(const WorkerArgs& args, std::uint8_t* dest, const std::uint8_t* bordered,
                   const WeightTable& table);

} // namespace nlmeans

#endif
