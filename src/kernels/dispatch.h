// dispatch.h - the one place that chooses which instruction set's band kernels run.
//
// Each running-sum kernel itself hands the jobs it cannot take exactly (patch sums that could
// overflow 32 bits, scratch beyond its bound) to the straightforward path: that is a property
// of the job, not a choice between instruction sets, and keeps every kernel correct for any
// job it is given.
#ifndef NLMEANS_KERNELS_DISPATCH_H
#define NLMEANS_KERNELS_DISPATCH_H

#include <cstddef>

#include "band_job.h"
#include "band_job16.h"
#include "temporal_band.h"

namespace nlmeans {

struct KernelSet {
    const char* name;
    BandKernel colour;
    BandKernel grey;
    Band16Kernel colour16; // the same instruction set's kernels for 16-bit samples
    Band16Kernel grey16;
    TemporalKernel temporal; // and for a sequence's frame (temporal_band.h), either channel count

    // The kernel for a job of `channels` filtered channels: colour for 3, grey for 1.
    BandKernel forChannels(int channels) const { return channels == 3 ? colour : grey; }
    Band16Kernel forChannels16(int channels) const { return channels == 3 ? colour16 : grey16; }
};

// Chosen once, on first use.
const KernelSet& selectedKernels();

struct KernelPath {
    KernelSet kernels;
    bool supported; // this CPU and OS can run it
};

// straightforward, portable, then the vector paths of this build's architecture from
// narrowest to widest (x86: sse2, avx2, avx512; AArch64: neon). Detected once.
const KernelPath* kernelPaths(std::size_t* count);

// The path a value of NLMEANS_KERNEL asks for: null or empty means the automatic choice
// (the widest supported path); a name the CPU cannot run or an unknown name prints one
// line on standard error and also gives the automatic choice.
const KernelSet& chooseKernels(const char* request);

} // namespace nlmeans

#endif
