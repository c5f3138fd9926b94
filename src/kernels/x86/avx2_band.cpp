// avx2_band.cpp - the running-sum kernel with AVX2: 8 pixels per integer vector, 4 per
// double vector, table lookups by single loads. No FMA: it would change bytes.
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
namespace avx2 {
namespace {

#define NLMEANS_TARGET __attribute__((target("avx2")))

struct Ops : x86::SingleLoadLookups<false> {
    using VI = __m256i;
    using VD = __m256d;
    static constexpr int kIntLanes = 8;
    static constexpr int kDoubleLanes = 4;

    static NLMEANS_TARGET VI loadI(const void* p) {
        return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    }
    static NLMEANS_TARGET void storeI(void* p, VI v) {
        _mm256_storeu_si256(static_cast<__m256i*>(p), v);
    }
    static NLMEANS_TARGET VI addI(VI a, VI b) { return _mm256_add_epi32(a, b); }
    static constexpr bool kCapsInDoubles = false;
    static NLMEANS_TARGET VI minI(VI a, VI b) { return _mm256_min_epi32(a, b); }
    static NLMEANS_TARGET VI zeroI() { return _mm256_setzero_si256(); }
    // Sums of TWS consecutive column sums from two aligned vectors and lane shifts: half
    // of the unaligned loads they replace would straddle two cache lines.
    static constexpr int kShiftedSumsUpTo = 8;
    template <int TWS> static NLMEANS_TARGET VI patchSum(const std::int32_t* cs) {
        const VI lo = loadI(cs), hi = loadI(cs + kIntLanes);
        const VI mid = _mm256_permute2x128_si256(lo, hi, 0x21); // lanes 4 to 11
        if constexpr (TWS == 7) {
            // Sums of pairs first: 4 shifts and 5 additions instead of 6 and 6 (for 5 the
            // same trick saves nothing).
            const VI pairsFrom0 = addI(lo, _mm256_alignr_epi8(mid, lo, 4));
            const VI pairsFrom4 = addI(mid, _mm256_alignr_epi8(hi, mid, 4));
            const VI fours = addI(pairsFrom0, _mm256_alignr_epi8(pairsFrom4, pairsFrom0, 8));
            return addI(addI(fours, pairsFrom4), _mm256_alignr_epi8(hi, mid, 8));
        }
        return shiftedSum(lo, mid, hi, std::make_integer_sequence<int, TWS - 1>());
    }
    // Lanes J to J + 7 of lo, hi: within 128-bit halves, from lo and mid or mid and hi.
    template <int J> static NLMEANS_TARGET VI shifted(VI lo, VI mid, VI hi) {
        if constexpr (J < 4)
            return _mm256_alignr_epi8(mid, lo, 4 * J);
        else if constexpr (J == 4)
            return mid;
        else
            return _mm256_alignr_epi8(hi, mid, 4 * (J - 4));
    }
    template <int... J>
    static NLMEANS_TARGET VI shiftedSum(VI lo, VI mid, VI hi, std::integer_sequence<int, J...>) {
        VI q = lo;
        ((q = addI(q, shifted<J + 1>(lo, mid, hi))), ...);
        return q;
    }
    static NLMEANS_TARGET VI sub16(VI a, VI b) { return _mm256_sub_epi16(a, b); }
    static NLMEANS_TARGET VI add16(VI a, VI b) { return _mm256_add_epi16(a, b); }
    static NLMEANS_TARGET VI dotAdd(VI acc, VI a, VI b) {
        return _mm256_add_epi32(acc, _mm256_madd_epi16(a, b));
    }

    static NLMEANS_TARGET VD loadD(const double* p) { return _mm256_loadu_pd(p); }
    static NLMEANS_TARGET void storeD(double* p, VD v) { _mm256_storeu_pd(p, v); }
    static NLMEANS_TARGET VD addD(VD a, VD b) { return _mm256_add_pd(a, b); }
    static NLMEANS_TARGET VD mulD(VD a, VD b) { return _mm256_mul_pd(a, b); }
    // For the 16-bit kernel (fast_band16_body.h).
    static NLMEANS_TARGET VD subD(VD a, VD b) { return _mm256_sub_pd(a, b); }
    static NLMEANS_TARGET VD minD(VD a, VD b) { return _mm256_min_pd(a, b); }
    static NLMEANS_TARGET VD zeroD() { return _mm256_setzero_pd(); }
    static NLMEANS_TARGET VD set1D(double v) { return _mm256_set1_pd(v); }
    // Patch sums of doubles from aligned loads and lane shifts, as patchSum's of integers:
    // each lane of N vectors and the TWS - 1 after them from N + (TWS + 2) / 4 loads.
    static constexpr int kShiftedDoubleSumsUpTo = 9;
    template <int TWS, int N> static NLMEANS_TARGET void patchSumsD(const double* at, VD* q) {
        constexpr int kLoads = N + (TWS + 2) / 4;
        VD a[kLoads], mid[kLoads - 1]; // mid[v]: lanes 2 to 5 of a[v], a[v + 1]
        for (int v = 0; v < kLoads; ++v)
            a[v] = loadD(at + v * kDoubleLanes);
        for (int v = 0; v + 1 < kLoads; ++v)
            mid[v] = _mm256_permute2f128_pd(a[v], a[v + 1], 0x21);
        for (int v = 0; v < N; ++v)
            q[v] = shiftedSumD(a + v, mid + v, std::make_integer_sequence<int, TWS - 1>());
    }
    // Lanes J to J + 3 of a[0], a[1], a[2].
    template <int J> static NLMEANS_TARGET VD shiftedD(const VD* a, const VD* mid) {
        if constexpr (J % 4 == 0)
            return a[J / 4];
        else if constexpr (J % 4 == 2)
            return mid[J / 4];
        else if constexpr (J % 4 == 1)
            return _mm256_shuffle_pd(a[J / 4], mid[J / 4], 0x5);
        else
            return _mm256_shuffle_pd(mid[J / 4], a[J / 4 + 1], 0x5);
    }
    template <int... J>
    static NLMEANS_TARGET VD shiftedSumD(const VD* a, const VD* mid,
                                         std::integer_sequence<int, J...>) {
        VD q = a[0];
        ((q = addD(q, shiftedD<J + 1>(a, mid))), ...);
        return q;
    }
    static NLMEANS_TARGET void toDoubles(VI v, VD* out) {
        out[0] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
        out[1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
    }
    // Table lookups by single loads (from SingleLoadLookups) instead of gathers, for the
    // reason the AVX-512 kernel gives.
    static NLMEANS_TARGET void storeIndex(std::int32_t* p, VD x) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvttpd_epi32(x));
    }
};

#include "../fast_band16_body.h"
#include "../fast_band_body.h"

#undef NLMEANS_TARGET

} // namespace

#include "../fast_band_entries.h"

} // namespace avx2
} // namespace nlmeans

#endif
