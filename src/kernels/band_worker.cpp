// band_worker.cpp - the band split and the choice between the colour and grey paths.
#include "band_worker.h"

#include <cstddef>
#include <cstdint>

#include "band_job.h"
#include "dispatch.h"

namespace nlmeans {

// Turns the worker's arguments into a BandJob and runs it on the selected kernels. A band's end is
// the same expression as the next band's start, so bands 0 to totalThreadCount - 1 cover each row
// once: 10 rows in 4 bands start at 0, 2, 5 and 7.
void bandRows(int count, int totalThreadCount, int heightSrc, int* first, int* end) {
    *first = static_cast<int>(std::int64_t{count} * heightSrc / totalThreadCount);
    *end = static_cast<int>((std::int64_t{count} + 1) * heightSrc / totalThreadCount);
}

void runBandWorker(const WorkerArgs& args, std::uint8_t* dest, const std::uint8_t* bordered,
                   const WeightTable& table) {
    if (args.channelsSrc != 3 && args.channelsSrc != 1)
        return;
    // nearest keeps its default of false, so means are truncated.
    BandJob job;
    job.bordered = bordered;
    job.srcStride = static_cast<std::ptrdiff_t>(args.widthIm) * args.channelsIm;
    job.dst = dest;
    job.dstStride = static_cast<std::ptrdiff_t>(args.widthDest) * args.channelsDest;
    bandRows(args.count, args.totalThreadCount, args.heightSrc, &job.firstRow, &job.endRow);
    // More bands than rows leaves some empty: with 3 rows and 4 bands, band 0 is [0, 0).
    if (job.firstRow >= job.endRow)
        return;
    job.width = args.widthSrc;
    job.tws = args.tws;
    job.sws = args.sws;
    job.sr = args.sr;
    job.tr = args.tr;
    job.D = args.D;
    job.H = args.H;
    job.tdiv = args.tdiv;
    job.table = table.entries.get();
    job.zeroFrom = static_cast<int>(table.cutoff);

    const KernelSet& kernels = selectedKernels();
    (args.channelsSrc == 3 ? kernels.colour : kernels.grey)(job);
}

} // namespace nlmeans
