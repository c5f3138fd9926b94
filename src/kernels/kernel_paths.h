// kernel_paths.h - every band kernel path of this build, for the dispatcher and the tests.
#ifndef NLMEANS_KERNELS_KERNEL_PATHS_H
#define NLMEANS_KERNELS_KERNEL_PATHS_H

#include <cstddef>

#include "dispatch.h"

namespace nlmeans {

struct KernelPath {
    KernelSet kernels;
    bool supported; // this CPU and OS can run it
};

// straightforward, portable, then the x86 paths from narrowest to widest (those present
// in this build). Detected once.
const KernelPath* kernelPaths(std::size_t* count);

// The path a value of NLMEANS_KERNEL asks for: null or empty means the automatic choice
// (the widest supported path); a name the CPU cannot run or an unknown name prints one
// line on standard error and also gives the automatic choice.
const KernelSet& chooseKernels(const char* request);

} // namespace nlmeans

#endif
