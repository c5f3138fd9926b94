// sse2_band.cpp - the running-sum kernel with SSE2: 4 pixels per integer vector, 2 per
// double vector. No gather in SSE2: two scalar loads per table lookup.
#include "../fast_kernels.h"

#if defined(NLMEANS_X86_KERNELS)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../allocation.h"
#include "../band_job.h"
#include "../band_job16.h"
#include "../fast_band_layout.h"
#include "../temporal_band.h"

namespace nlmeans {
namespace sse2 {
namespace {

#define NLMEANS_TARGET __attribute__((target("sse2")))

struct Ops {
    using VI = __m128i;
    using VD = __m128d;
    static constexpr int kIntLanes = 4;
    static constexpr int kDoubleLanes = 2;

    static NLMEANS_TARGET VI loadI(const void* p) {
        return _mm_loadu_si128(static_cast<const __m128i*>(p));
    }
    static NLMEANS_TARGET void storeI(void* p, VI v) {
        _mm_storeu_si128(static_cast<__m128i*>(p), v);
    }
    static NLMEANS_TARGET VI addI(VI a, VI b) { return _mm_add_epi32(a, b); }
    static NLMEANS_TARGET VI zeroI() { return _mm_setzero_si128(); }
    static constexpr int kShiftedSumsUpTo = 0; // patch sums from unaligned loads
    static NLMEANS_TARGET VI sub16(VI a, VI b) { return _mm_sub_epi16(a, b); }
    static NLMEANS_TARGET VI add16(VI a, VI b) { return _mm_add_epi16(a, b); }
    static NLMEANS_TARGET VI dotAdd(VI acc, VI a, VI b) {
        return _mm_add_epi32(acc, _mm_madd_epi16(a, b));
    }

    static NLMEANS_TARGET VD loadD(const double* p) { return _mm_loadu_pd(p); }
    static NLMEANS_TARGET void storeD(double* p, VD v) { _mm_storeu_pd(p, v); }
    static NLMEANS_TARGET VD addD(VD a, VD b) { return _mm_add_pd(a, b); }
    static NLMEANS_TARGET VD mulD(VD a, VD b) { return _mm_mul_pd(a, b); }
    // For the 16-bit kernel (fast_band16_body.h).
    static NLMEANS_TARGET VD subD(VD a, VD b) { return _mm_sub_pd(a, b); }
    static NLMEANS_TARGET VD zeroD() { return _mm_setzero_pd(); }
    static NLMEANS_TARGET VD set1D(double v) { return _mm_set1_pd(v); }
    static NLMEANS_TARGET void toDoubles(VI v, VD* out) {
        out[0] = _mm_cvtepi32_pd(v);
        out[1] = _mm_cvtepi32_pd(_mm_srli_si128(v, 8));
    }
    // SSE2 has no 32-bit minimum; a compare and a select cost more than two minimums of
    // doubles.
    static constexpr bool kCapsInDoubles = true;
    static NLMEANS_TARGET VD minD(VD a, VD b) { return _mm_min_pd(a, b); }
    using VX = __m128i; // two indexes in the low half
    static NLMEANS_TARGET VX toIndex(VD x) { return _mm_cvttpd_epi32(x); }
    static constexpr bool kScalarLookups = false;
    // No gather in SSE2: two scalar loads.
    static NLMEANS_TARGET VD gather(const double* table, VX i) {
        const int i0 = _mm_cvtsi128_si32(i);
        const int i1 = _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
        return _mm_loadh_pd(_mm_load_sd(table + i0), table + i1);
    }
};

#include "../fast_band16_body.h"
#include "../fast_band_body.h"

#undef NLMEANS_TARGET

} // namespace

#include "../fast_band_entries.h"

} // namespace sse2
} // namespace nlmeans

#endif
