// portable_band.cpp - the running-sum kernel in plain C++, one pixel per "vector".
//
// Always built: the path for CPUs without a vector path here and the baseline the vector
// paths are compared with.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "allocation.h"
#include "band_job.h"
#include "band_job16.h"
#include "fast_band_layout.h"
#include "fast_kernels.h"
#include "temporal_band.h"

namespace nlmeans {
namespace portable {
namespace {

#define NLMEANS_TARGET

struct Ops {
    using VI = std::uint32_t; // unsigned: running sums may wrap in between
    using VD = double;
    static constexpr int kIntLanes = 1;
    static constexpr int kDoubleLanes = 1;

    static VI loadI(const void* p) {
        VI v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void storeI(void* p, VI v) { std::memcpy(p, &v, sizeof v); }
    static VI addI(VI a, VI b) { return a + b; }
    static constexpr bool kCapsInDoubles = false;
    static VI minI(VI a, VI b) { return b < a ? b : a; }
    static VI zeroI() { return 0; }
    static constexpr int kShiftedSumsUpTo = 0; // patch sums from unaligned loads
    // Each 32-bit word holds two 16-bit lanes.
    static VI sub16(VI a, VI b) { return ((a - b) & 0xffffu) | (((a >> 16) - (b >> 16)) << 16); }
    static VI add16(VI a, VI b) { return ((a + b) & 0xffffu) | (((a >> 16) + (b >> 16)) << 16); }
    // Products of the signed 16-bit lanes, summed.
    static VI dotAdd(VI acc, VI a, VI b) {
        const auto lane = [](VI v, int shift) {
            return static_cast<std::int32_t>(
                static_cast<std::int16_t>(static_cast<std::uint16_t>(v >> shift)));
        };
        return acc + static_cast<VI>(lane(a, 0) * lane(b, 0)) +
               static_cast<VI>(lane(a, 16) * lane(b, 16));
    }

    static VD loadD(const double* p) { return *p; }
    static void storeD(double* p, VD v) { *p = v; }
    static VD addD(VD a, VD b) { return a + b; }
    static VD mulD(VD a, VD b) { return a * b; }
    // For the 16-bit kernel (fast_band16_body.h).
    static VD subD(VD a, VD b) { return a - b; }
    static VD minD(VD a, VD b) { return b < a ? b : a; }
    static VD zeroD() { return 0.0; }
    static VD set1D(double v) { return v; }
    // A patch sum (below 2^31) as a double: exact.
    static void toDoubles(VI v, VD* out) { out[0] = static_cast<double>(v); }
    using VX = std::int32_t;
    static VX toIndex(VD x) { return static_cast<VX>(x); }
    static constexpr bool kScalarLookups = false;
    static VD gather(const double* table, VX i) { return table[i]; }
};

#include "fast_band16_body.h"
#include "fast_band_body.h"

#undef NLMEANS_TARGET

} // namespace

#include "fast_band_entries.h"

} // namespace portable
} // namespace nlmeans
