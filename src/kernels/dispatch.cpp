// dispatch.cpp - chooses the band kernels once.
#include "dispatch.h"

namespace nlmeans {

const KernelSet& selectedKernels() {
    static const KernelSet straightforward{"straightforward", processBandColor, processBandGray};
    return straightforward;
}

} // namespace nlmeans
