// dispatch.h - the one place that chooses which band kernels run.
#ifndef NLMEANS_KERNELS_DISPATCH_H
#define NLMEANS_KERNELS_DISPATCH_H

#include "band_job.h"

namespace nlmeans {

struct KernelSet {
    const char* name;
    BandKernel colour;
    BandKernel gray;
};

// Chosen once, on first use.
const KernelSet& selectedKernels();

} // namespace nlmeans

#endif
