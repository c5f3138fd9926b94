// test_hooks.h - switches for tests, in one place: they change which path a job takes or
// make an allocation fail, never an output byte of a job that completes.
#ifndef NLMEANS_KERNELS_TEST_HOOKS_H
#define NLMEANS_KERNELS_TEST_HOOKS_H

#include <atomic>

namespace nlmeans {

// Allocations left before the next one fails; negative means never. Lets tests reach the
// out-of-memory paths without exhausting memory.
extern std::atomic<int> allocationFailureCountdown;

inline void failAllocationAfter(int successfulAllocations) {
    allocationFailureCountdown.store(successfulAllocations);
}

// Strip width used instead of the automatic choice when positive (rounded up to a multiple
// of kPixelBlock). Lets tests put several strip edges into a small image.
extern std::atomic<int> stripWidthOverride;

} // namespace nlmeans

#endif
