// worker_call.cpp - from the exports' argument records to a BandJob, and the choice between
// the colour and grey paths.
#include "worker_call.h"

#include <cstddef>
#include <cstdint>

#include "../kernels/band_job.h"
#include "../kernels/band_split.h"
#include "../kernels/dispatch.h"
#include "../kernels/geometry.h"

namespace nlmeans {

WorkerArgs workerArgsFor(const BandEntryArgs& a, int widthDest, int heightDest, int channelsDest) {
    const int tws = a.templeteWindowSize, sws = a.searchWindowSize;
    WorkerArgs w;
    w.count = a.Thcount;
    w.totalThreadCount = a.totalThreadCount;
    w.tws = tws;
    w.sws = sws;
    // D must be set before H, which is derived from it below.
    w.D = searchPositions(sws);
    w.sr = referenceOffset(sws);
    w.tdiv = indexFactor(tws);
    w.tr = templateRadius(tws);
    w.H = fallbackPosition(w.D);
    w.widthDest = widthDest;
    w.heightDest = heightDest;
    w.channelsDest = channelsDest;
    // The Im fields describe the bordered source that is read, the Src fields the image without
    // its border.
    w.widthIm = a.WBorder;
    w.heightIm = a.HBroder;
    w.channelsIm = a.channelBroder;
    w.widthSrc = a.wsrc;
    w.heightSrc = a.hSrc;
    w.channelsSrc = a.channelsSrc;
    return w;
}

void runWorkerCall(const WorkerArgs& args, std::uint8_t* dest, const std::uint8_t* bordered,
                   const WeightTable& table) {
    if (args.channelsSrc != 3 && args.channelsSrc != 1)
        return;
    BandJob job;
    job.bordered = bordered;
    // Widened before multiplying, so the product is not computed in int. A row of 660 pixels with
    // 3 channels gives a stride of 1980 bytes.
    job.srcStride = static_cast<std::ptrdiff_t>(args.widthIm) * args.channelsIm;
    job.dst = dest;
    job.dstStride = static_cast<std::ptrdiff_t>(args.widthDest) * args.channelsDest;
    // The band is the half-open range from firstRow up to but not including endRow; an empty one
    // returns before kernels are selected.
    bandRows(args.count, args.totalThreadCount, args.heightSrc, &job.firstRow, &job.endRow);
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
    // A bare pointer into the table: the caller's snapshot must keep it alive until the kernel
    // returns.
    job.table = table.entries.get();
    job.zeroFrom = static_cast<int>(table.cutoff);

    const KernelSet& kernels = selectedKernels();
    // The guard at the top means that a count of 3 or 1 is all that reaches this lookup.
    kernels.forChannels(args.channelsSrc)(job);
}

} // namespace nlmeans
