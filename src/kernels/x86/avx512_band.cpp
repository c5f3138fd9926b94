// avx512_band.cpp - the running-sum kernel with AVX-512 F, DQ and BW: 16 pixels per integer
// vector, 8 per double vector, table lookups by single loads. No FMA: it would change bytes.
#include "../fast_kernels.h"

#if defined(NLMEANS_X86_KERNELS)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "../allocation.h"
#include "../band_job.h"
#include "../band_job16.h"
#include "../fast_band_layout.h"
#include "../temporal_band.h"
#include "table_lookup.h"

namespace nlmeans {
namespace avx512 {
namespace {

#define NLMEANS_TARGET __attribute__((target("avx512f,avx512dq,avx512bw")))

struct Ops : x86::SingleLoadLookups<true> {
    using VI = __m512i;
    using VD = __m512d;
    static constexpr int kIntLanes = 16;
    static constexpr int kDoubleLanes = 8;

    static NLMEANS_TARGET VI loadI(const void* p) { return _mm512_loadu_si512(p); }
    static NLMEANS_TARGET void storeI(void* p, VI v) { _mm512_storeu_si512(p, v); }
    static NLMEANS_TARGET VI addI(VI a, VI b) { return _mm512_add_epi32(a, b); }
    static constexpr bool kCapsInDoubles = false;
    static NLMEANS_TARGET VI minI(VI a, VI b) { return _mm512_min_epi32(a, b); }
    static NLMEANS_TARGET VI zeroI() { return _mm512_setzero_si512(); }
    // Sums of TWS consecutive column sums from two aligned vectors and lane shifts: the
    // unaligned loads they replace would each straddle two cache lines.
    static constexpr int kShiftedSumsUpTo = 16;
    template <int TWS> static NLMEANS_TARGET VI patchSum(const std::int32_t* cs) {
        const VI lo = loadI(cs), hi = loadI(cs + kIntLanes);
        if constexpr (TWS % 2 == 1 && TWS >= 7 && TWS <= 15) {
            // Wider odd templates from sums of pairs, fewer shifts: pairs at x, x + 2, ...,
            // x + TWS - 3, then the last column (the pairs from hi are right in the lanes
            // read, all but its last).
            const VI pairsLo = addI(lo, _mm512_alignr_epi32(hi, lo, 1));
            const VI pairsHi = addI(hi, _mm512_alignr_epi32(hi, hi, 1));
            return addI(pairSum(pairsLo, pairsHi, std::make_integer_sequence<int, TWS / 2 - 1>()),
                        _mm512_alignr_epi32(hi, lo, TWS - 1));
        } else {
            return shiftedSum(lo, hi, std::make_integer_sequence<int, TWS - 1>());
        }
    }
    template <int... J>
    static NLMEANS_TARGET VI pairSum(VI lo, VI hi, std::integer_sequence<int, J...>) {
        VI q = lo;
        ((q = addI(q, _mm512_alignr_epi32(hi, lo, 2 * (J + 1)))), ...);
        return q;
    }
    template <int... J>
    static NLMEANS_TARGET VI shiftedSum(VI lo, VI hi, std::integer_sequence<int, J...>) {
        VI q = lo;
        ((q = addI(q, _mm512_alignr_epi32(hi, lo, J + 1))), ...);
        return q;
    }
    static NLMEANS_TARGET VI sub16(VI a, VI b) { return _mm512_sub_epi16(a, b); }
    static NLMEANS_TARGET VI add16(VI a, VI b) { return _mm512_add_epi16(a, b); }
    static NLMEANS_TARGET VI dotAdd(VI acc, VI a, VI b) {
        return _mm512_add_epi32(acc, _mm512_madd_epi16(a, b));
    }

    static NLMEANS_TARGET VD loadD(const double* p) { return _mm512_loadu_pd(p); }
    static NLMEANS_TARGET void storeD(double* p, VD v) { _mm512_storeu_pd(p, v); }
    static NLMEANS_TARGET VD addD(VD a, VD b) { return _mm512_add_pd(a, b); }
    static NLMEANS_TARGET VD mulD(VD a, VD b) { return _mm512_mul_pd(a, b); }
    // For the 16-bit kernel (fast_band16_body.h).
    static NLMEANS_TARGET VD subD(VD a, VD b) { return _mm512_sub_pd(a, b); }
    static NLMEANS_TARGET VD minD(VD a, VD b) { return _mm512_min_pd(a, b); }
    static NLMEANS_TARGET VD zeroD() { return _mm512_setzero_pd(); }
    static NLMEANS_TARGET VD set1D(double v) { return _mm512_set1_pd(v); }
    // Patch sums of doubles as patchSum's of integers: from aligned loads and lane shifts.
    static constexpr int kShiftedDoubleSumsUpTo = 8;
    template <int TWS, int N> static NLMEANS_TARGET void patchSumsD(const double* at, VD* q) {
        VD next = loadD(at);
        for (int v = 0; v < N; ++v) {
            const VD lo = next;
            next = loadD(at + (v + 1) * kDoubleLanes);
            q[v] = shiftedSumD(lo, next, std::make_integer_sequence<int, TWS - 1>());
        }
    }
    template <int... J>
    static NLMEANS_TARGET VD shiftedSumD(VD lo, VD hi, std::integer_sequence<int, J...>) {
        VD q = lo;
        ((q = addD(q, _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(hi),
                                                              _mm512_castpd_si512(lo), J + 1)))),
         ...);
        return q;
    }
    static NLMEANS_TARGET void toDoubles(VI v, VD* out) {
        out[0] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
        out[1] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
    }
    // Table lookups one by one (from SingleLoadLookups) instead of gathers: a gather costs the
    // same per lane whether the lane is loaded or masked off, while single loads issued some
    // positions after their indexes overlap with the work in between; two at a time help grey
    // further.
    static NLMEANS_TARGET void storeIndex(std::int32_t* p, VD x) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvttpd_epi32(x));
    }
};

#include "../fast_band16_body.h"
#include "../fast_band_body.h"

#undef NLMEANS_TARGET

} // namespace

#include "../fast_band_entries.h"

} // namespace avx512
} // namespace nlmeans

#endif
