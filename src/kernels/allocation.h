// allocation.h - the library's one way to obtain arrays, with a failure hook for tests.
#ifndef NLMEANS_KERNELS_ALLOCATION_H
#define NLMEANS_KERNELS_ALLOCATION_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

#include "test_hooks.h"

namespace nlmeans {

// Uninitialised array of n elements; throws std::bad_alloc on failure.
template <class T> std::unique_ptr<T[]> allocateArray(std::size_t n) {
    int left = allocationFailureCountdown.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (allocationFailureCountdown.compare_exchange_weak(left, left - 1)) {
            if (left == 0)
                throw std::bad_alloc();
            break;
        }
    }
    return std::unique_ptr<T[]>(new T[n]);
}

} // namespace nlmeans

#endif
