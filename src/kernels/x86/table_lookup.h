// table_lookup.h - weights looked up from the table one by one, for the kernels that do not
// gather.
#ifndef NLMEANS_KERNELS_X86_TABLE_LOOKUP_H
#define NLMEANS_KERNELS_X86_TABLE_LOOKUP_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nlmeans {
namespace x86 {

// weights[j] = table[indexes[j]] for j < N, two at a time: on x86-64 one 64-bit load gives
// both indexes (they are not negative), one 16-byte store writes both weights. The indexes
// pass through a general register, so that the compiler cannot turn the loop back into a
// gather. PinHalves (x86-64; 32-bit code always keeps its two loads there) keeps the two
// halves there too: in the AVX-512 kernel (32 vector registers) GCC's generic tuning
// otherwise zero-extends the low half through a vector register and back (vmovd, vmovq),
// two more transfers for every pair of lookups; the AVX2 kernel is compiled without that
// detour and gains nothing from the pin.
template <int N, bool PinHalves>
inline void lookUpPairs(const double* table, const std::int32_t* indexes, double* weights) {
    static_assert(N % 2 == 0, "pairs of lookups");
    for (int j = 0; j < N; j += 2) {
#if defined(__x86_64__)
        std::uint64_t pair;
        std::memcpy(&pair, indexes + j, sizeof pair);
        __asm__("" : "+r"(pair));
        std::size_t low = static_cast<std::size_t>(pair & 0xffffffffu);
        std::size_t high = static_cast<std::size_t>(pair >> 32);
        if constexpr (PinHalves)
            __asm__("" : "+r"(low), "+r"(high));
#else
        // 32-bit x86 has no 64-bit general registers: there the pair took two loads, a
        // trip through the stack and a reload (GCC 12); two 32-bit loads are all it needs.
        std::size_t low = static_cast<std::uint32_t>(indexes[j]);
        std::size_t high = static_cast<std::uint32_t>(indexes[j + 1]);
        __asm__("" : "+r"(low), "+r"(high));
#endif
        _mm_storeu_pd(weights + j, _mm_loadh_pd(_mm_load_sd(table + low), table + high));
    }
}

// The lookup members of a kernel's operations that look up instead of gathering (the
// kernel body's kScalarLookups and lookUp<N>); the operations add their own storeIndex.
template <bool PinHalves> struct SingleLoadLookups {
    static constexpr bool kScalarLookups = true;
    template <int N>
    static void lookUp(const double* table, const std::int32_t* indexes, double* weights) {
        lookUpPairs<N, PinHalves>(table, indexes, weights);
    }
};

} // namespace x86
} // namespace nlmeans

#endif
