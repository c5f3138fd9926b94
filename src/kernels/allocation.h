// allocation.h - the library's one way to obtain arrays, with a failure hook for tests.
#ifndef NLMEANS_KERNELS_ALLOCATION_H
#define NLMEANS_KERNELS_ALLOCATION_H

#include <cstddef>
#include <memory>
#include <new>

#include "test_hooks.h"

namespace nlmeans {

// Uninitialised array of n elements; throws std::bad_alloc on failure.
template <class T> std::unique_ptr<T[]> allocateArray(std::size_t n) {
    if (allocationShouldFail())
        throw std::bad_alloc();
    return std::unique_ptr<T[]>(new T[n]);
}

} // namespace nlmeans

#endif
