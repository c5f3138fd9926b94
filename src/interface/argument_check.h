// argument_check.h - refuses arguments that would crash or touch memory outside the
// buffers a call declares. A refusal prints one line on standard error naming the
// argument and its value.
#ifndef NLMEANS_INTERFACE_ARGUMENT_CHECK_H
#define NLMEANS_INTERFACE_ARGUMENT_CHECK_H

#include <cstdint>

#include "call_args.h"
#include "job_state.h"

namespace nlmeans {

// The largest search window whose D = sws * sws fits the worker's 32-bit argument.
constexpr int kMaxSearchWindowSize = 46340;

bool checkBandEntry(const BandEntryArgs& args);

// The bordered source's size in bytes, as the band entry declares it (checked addressable).
std::uint64_t borderedBytes(const BandEntryArgs& args);

// A direct worker call, against the job and table the last band entry stored: its reads and
// writes must stay inside its own declared sizes and inside the buffers the job declared.
bool checkWorker(const WorkerArgs& args, const JobSnapshot& job);

} // namespace nlmeans

#endif
