// worker_call.h - a checked worker call turned into the BandJob the kernels take.
#ifndef NLMEANS_INTERFACE_WORKER_CALL_H
#define NLMEANS_INTERFACE_WORKER_CALL_H

#include <cstdint>

#include "../kernels/weight_table.h"
#include "call_args.h"

namespace nlmeans {

// The worker arguments a band-entry call implies: the derived window quantities, the
// stored job's destination, the call's bordered source.
WorkerArgs workerArgsFor(const BandEntryArgs& entry, int widthDest, int heightDest,
                         int channelsDest);

// Filters band args.count of an already checked job with the selected kernels. Channel
// counts other than 3 and 1 filter nothing. Throws std::bad_alloc before writing any row if
// scratch is unavailable.
void runWorkerCall(const WorkerArgs& args, std::uint8_t* dest, const std::uint8_t* bordered,
                   const WeightTable& table);

} // namespace nlmeans

#endif
