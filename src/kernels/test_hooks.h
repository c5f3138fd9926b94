// test_hooks.h - switches for tests, in one place: they change which path a job takes or
// make an allocation fail, never an output byte of a job that completes. They exist only in
// objects built with NLMEANS_TEST_HOOKS (the tests' nlmeans_internal); the libraries that
// are installed have neither the switches nor their checks.
#ifndef NLMEANS_KERNELS_TEST_HOOKS_H
#define NLMEANS_KERNELS_TEST_HOOKS_H

#ifdef NLMEANS_TEST_HOOKS
#include <atomic>
#endif

namespace nlmeans {

#ifdef NLMEANS_TEST_HOOKS
// Allocations left before the next one fails; negative means never. Lets tests reach the
// out-of-memory paths without exhausting memory.
extern std::atomic<int> allocationFailureCountdown;

inline void failAllocationAfter(int successfulAllocations) {
    allocationFailureCountdown.store(successfulAllocations);
}

// Strip width used instead of the automatic choice when positive (rounded up to a multiple
// of kPixelBlock). Lets tests put several strip edges into a small image.
extern std::atomic<int> stripWidthOverride;

// Forces the strip width for its lifetime (0: the automatic choice).
class StripWidth {
  public:
    explicit StripWidth(int pixels) { stripWidthOverride.store(pixels); }
    ~StripWidth() { stripWidthOverride.store(0); }
    StripWidth(const StripWidth&) = delete;
    StripWidth& operator=(const StripWidth&) = delete;
};
#endif

// Whether a test has made this allocation fail (counting it down otherwise).
inline bool allocationShouldFail() {
#ifdef NLMEANS_TEST_HOOKS
    int left = allocationFailureCountdown.load(std::memory_order_relaxed);
    while (left >= 0)
        if (allocationFailureCountdown.compare_exchange_weak(left, left - 1))
            return left == 0;
#endif
    return false;
}

// The strip width a test forces; 0: the automatic choice.
inline int forcedStripWidth() {
#ifdef NLMEANS_TEST_HOOKS
    return stripWidthOverride.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

} // namespace nlmeans

#endif
