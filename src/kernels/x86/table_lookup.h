// table_lookup.h - weights looked up from the table one by one, for the kernels that do not
// gather.
#ifndef NLMEANS_KERNELS_X86_TABLE_LOOKUP_H
#define NLMEANS_KERNELS_X86_TABLE_LOOKUP_H

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace nlmeans {
namespace x86 {

// weights[j] = table[indexes[j]] for j < N, two at a time: one 64-bit load gives both
// indexes (they are not negative), one 16-byte store writes both weights. The indexes pass
// through a general register, so that the compiler cannot turn the loop back into a gather.
template <int N>
inline void lookUpPairs(const double* table, const std::int32_t* indexes, double* weights) {
    static_assert(N % 2 == 0, "pairs of lookups");
    for (int j = 0; j < N; j += 2) {
        std::uint64_t pair;
        std::memcpy(&pair, indexes + j, sizeof pair);
        __asm__("" : "+r"(pair));
        const double* first = table + static_cast<std::uint32_t>(pair);
        const double* second = table + (pair >> 32);
        _mm_storeu_pd(weights + j, _mm_loadh_pd(_mm_load_sd(first), second));
    }
}

// The lookup members of a kernel's operations that look up instead of gathering (the
// kernel body's kScalarLookups and lookUp<N>); the operations add their own storeIndex.
struct SingleLoadLookups {
    static constexpr bool kScalarLookups = true;
    template <int N>
    static void lookUp(const double* table, const std::int32_t* indexes, double* weights) {
        lookUpPairs<N>(table, indexes, weights);
    }
};

} // namespace x86
} // namespace nlmeans

#endif
