// avx512_band.cpp - the running-sum kernel with AVX-512 F and BW: 16 pixels per integer
// vector, 8 per double vector, hardware gathers. No FMA: it would change bytes.
#include "../fast_kernels.h"

#if defined(NLMEANS_X86_KERNELS)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "../allocation.h"
#include "../band_job.h"
#include "../fast_band_layout.h"

namespace nlmeans {
namespace avx512 {
namespace {

#define NLMEANS_TARGET __attribute__((target("avx512f,avx512bw")))

struct Ops {
    using VI = __m512i;
    using VD = __m512d;
    static constexpr int kIntLanes = 16;
    static constexpr int kDoubleLanes = 8;

    static NLMEANS_TARGET VI loadI(const void* p) { return _mm512_loadu_si512(p); }
    static NLMEANS_TARGET void storeI(void* p, VI v) { _mm512_storeu_si512(p, v); }
    static NLMEANS_TARGET VI addI(VI a, VI b) { return _mm512_add_epi32(a, b); }
    static NLMEANS_TARGET VI subI(VI a, VI b) { return _mm512_sub_epi32(a, b); }
    static NLMEANS_TARGET VI andI(VI a, VI b) { return _mm512_and_si512(a, b); }
    static NLMEANS_TARGET VI zeroI() { return _mm512_setzero_si512(); }
    template <int C>
    static NLMEANS_TARGET VI sqDiff(const std::uint32_t* a, const std::uint32_t* b, std::ptrdiff_t plane) {
        const VI d = _mm512_sub_epi16(loadI(a), loadI(b));
        if (C == 1)
            return _mm512_madd_epi16(d, d);
        const VI e = _mm512_sub_epi16(loadI(a + plane), loadI(b + plane));
        return _mm512_add_epi32(_mm512_madd_epi16(d, d), _mm512_madd_epi16(e, e));
    }

    static NLMEANS_TARGET VD loadD(const double* p) { return _mm512_loadu_pd(p); }
    static NLMEANS_TARGET void storeD(double* p, VD v) { _mm512_storeu_pd(p, v); }
    static NLMEANS_TARGET VD addD(VD a, VD b) { return _mm512_add_pd(a, b); }
    static NLMEANS_TARGET VD mulD(VD a, VD b) { return _mm512_mul_pd(a, b); }
    static NLMEANS_TARGET VD zeroD() { return _mm512_setzero_pd(); }
    static NLMEANS_TARGET VD set1D(double v) { return _mm512_set1_pd(v); }
    static NLMEANS_TARGET VD toDouble(VI v, int part) {
        return _mm512_cvtepi32_pd(part == 0 ? _mm512_castsi512_si256(v) : _mm512_extracti64x4_epi64(v, 1));
    }
    static NLMEANS_TARGET VD minD(VD a, VD b) { return _mm512_min_pd(a, b); }
    static NLMEANS_TARGET bool allAtLeast(VD a, VD b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ) == 0xff; }
    using VX = __m256i;
    static NLMEANS_TARGET VX toIndex(VD x) { return _mm512_cvttpd_epi32(x); }
    static NLMEANS_TARGET VD gather(const double* table, VX i) { return _mm512_i32gather_pd(i, table, 8); }
};

#include "../fast_band_body.h"

#undef NLMEANS_TARGET

} // namespace

void colourBand(const BandJob& job) { fastBand<Ops, 3>(job); }
void grayBand(const BandJob& job) { fastBand<Ops, 1>(job); }

} // namespace avx512
} // namespace nlmeans

#endif
