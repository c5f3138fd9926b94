// neon_band.cpp - the running-sum kernel with AArch64's NEON (Advanced SIMD): 4 pixels per
// integer vector, 2 per double vector. NEON has no gather: two scalar loads per table
// lookup, as in the SSE2 kernel. No fused multiply-add (fmla): it would change bytes.
#include "../fast_kernels.h"

#if defined(NLMEANS_ARM_KERNELS)

#include <arm_neon.h>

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
namespace neon {
namespace {

// NEON is part of every AArch64 CPU: the baseline flags already have it.
#define NLMEANS_TARGET

struct Ops {
    using VI = uint32x4_t; // unsigned: running sums may wrap in between
    using VD = float64x2_t;
    static constexpr int kIntLanes = 4;
    static constexpr int kDoubleLanes = 2;

    static VI loadI(const void* p) { return vld1q_u32(static_cast<const std::uint32_t*>(p)); }
    static void storeI(void* p, VI v) { vst1q_u32(static_cast<std::uint32_t*>(p), v); }
    static VI addI(VI a, VI b) { return vaddq_u32(a, b); }
    static constexpr bool kCapsInDoubles = false;
    static VI minI(VI a, VI b) {
        return vreinterpretq_u32_s32(vminq_s32(vreinterpretq_s32_u32(a), vreinterpretq_s32_u32(b)));
    }
    static VI zeroI() { return vdupq_n_u32(0); }
    static constexpr int kShiftedSumsUpTo = 0; // patch sums from unaligned loads
    static VI sub16(VI a, VI b) {
        return vreinterpretq_u32_u16(vsubq_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b)));
    }
    static VI add16(VI a, VI b) {
        return vreinterpretq_u32_u16(vaddq_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b)));
    }
    // The products of the 16-bit lanes widened to 32 bits, then added in adjacent pairs:
    // what x86's pmaddwd does in one instruction.
    static VI dotAdd(VI acc, VI a, VI b) {
        const int16x8_t x = vreinterpretq_s16_u32(a), y = vreinterpretq_s16_u32(b);
        const int32x4_t low = vmull_s16(vget_low_s16(x), vget_low_s16(y));
        const int32x4_t high = vmull_high_s16(x, y);
        return vaddq_u32(acc, vreinterpretq_u32_s32(vpaddq_s32(low, high)));
    }

    static VD loadD(const double* p) { return vld1q_f64(p); }
    static void storeD(double* p, VD v) { vst1q_f64(p, v); }
    static VD addD(VD a, VD b) { return vaddq_f64(a, b); }
    static VD mulD(VD a, VD b) { return vmulq_f64(a, b); }
    // For the 16-bit kernel (fast_band16_body.h).
    static VD subD(VD a, VD b) { return vsubq_f64(a, b); }
    static VD minD(VD a, VD b) { return vminq_f64(a, b); }
    static VD zeroD() { return vdupq_n_f64(0.0); }
    static VD set1D(double v) { return vdupq_n_f64(v); }
    // Patch sums (capped, below 2^31) through 64-bit integers: exact.
    static void toDoubles(VI v, VD* out) {
        const int32x4_t s = vreinterpretq_s32_u32(v);
        out[0] = vcvtq_f64_s64(vmovl_s32(vget_low_s32(s)));
        out[1] = vcvtq_f64_s64(vmovl_high_s32(s));
    }
    using VX = int64x2_t;
    static VX toIndex(VD x) { return vcvtq_s64_f64(x); } // truncates toward zero
    static constexpr bool kScalarLookups = false;
    // The table holds doubles, far more than a table-lookup instruction's 64 bytes: two
    // scalar loads.
    static VD gather(const double* table, VX i) {
        return vcombine_f64(vld1_f64(table + vgetq_lane_s64(i, 0)),
                            vld1_f64(table + vgetq_lane_s64(i, 1)));
    }
};

#include "../fast_band16_body.h"
#include "../fast_band_body.h"

#undef NLMEANS_TARGET

} // namespace

#include "../fast_band_entries.h"

} // namespace neon
} // namespace nlmeans

#endif
