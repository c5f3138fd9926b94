// portable_band.cpp - the running-sum kernel in plain C++, one pixel per "vector".
//
// Always built: the path for CPUs without a vector path here and the baseline the vector
// paths are compared with.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "allocation.h"
#include "band_job.h"
#include "fast_band_layout.h"
#include "fast_kernels.h"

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
    static VI subI(VI a, VI b) { return a - b; }
    static VI andI(VI a, VI b) { return a & b; }
    static VI zeroI() { return 0; }
    // Each 32-bit word holds two 16-bit channels.
    static VI pairSquares(std::uint32_t a, std::uint32_t b) {
        const int lo = static_cast<int>(a & 0xffffu) - static_cast<int>(b & 0xffffu);
        const int hi = static_cast<int>(a >> 16) - static_cast<int>(b >> 16);
        return static_cast<VI>(lo * lo + hi * hi);
    }
    template <int C>
    static VI sqDiff(const std::uint32_t* a, const std::uint32_t* b, std::ptrdiff_t plane) {
        VI s = pairSquares(*a, *b);
        if (C == 3)
            s += pairSquares(a[plane], b[plane]);
        return s;
    }

    static VD loadD(const double* p) { return *p; }
    static void storeD(double* p, VD v) { *p = v; }
    static VD addD(VD a, VD b) { return a + b; }
    static VD mulD(VD a, VD b) { return a * b; }
    static VD zeroD() { return 0.0; }
    static VD set1D(double v) { return v; }
    // A patch sum (below 2^31) as a double: exact.
    static VD toDouble(VI v, int) { return static_cast<double>(v); }
    static VD minD(VD a, VD b) { return b < a ? b : a; }
    static bool allAtLeast(VD a, VD b) { return a >= b; }
    using VX = std::int32_t;
    static VX toIndex(VD x) { return static_cast<VX>(x); }
    static VD gather(const double* table, VX i) { return table[i]; }
};

#include "fast_band_body.h"

#undef NLMEANS_TARGET

} // namespace

void colourBand(const BandJob& job) { fastBand<Ops, 3>(job); }
void grayBand(const BandJob& job) { fastBand<Ops, 1>(job); }

} // namespace portable
} // namespace nlmeans
