// The library's exponential against a double-double yardstick: within half an ulp (plus a
// hair for arguments whose e^x sits on a rounding midpoint) on every weight table argument
// and across the whole domain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kernels/weight_exp.h"
#include "kernels/weight_table.h"
#include "reference_exp.h"

namespace {

// Correct rounding means an error of at most 0.5 ulp; the library carries its correction
// term to about 2^-67, so it may round the wrong way only when e^x lies closer than this to
// a midpoint.
constexpr double kMidpointMargin = 0x1p-12;

struct Worst {
    double ulps = 0.0;
    double x = 0.0;
    void see(double errorUlps, double arg) {
        if (std::fabs(errorUlps) > ulps) {
            ulps = std::fabs(errorUlps);
            x = arg;
        }
    }
};

TEST(ReferenceExp, AgreesWithExtendedPrecisionExpl) {
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
    // glibc's expl is good to about 2^-63 (x87's 64-bit mantissa; AArch64's 128-bit long
    // double does better); a yardstick worse than that would show here.
    std::uint64_t state = 0x243f6a8885a308d3u;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const double x = -745.0 * static_cast<double>(state >> 11) * 0x1p-53;
        const refexp::Scaled r = refexp::exp(x);
        const long double ours =
            std::ldexp(static_cast<long double>(r.mantissa.hi) + r.mantissa.lo, r.exponent);
        const long double theirs = expl(static_cast<long double>(x));
        ASSERT_LE(std::fabs(static_cast<double>((ours - theirs) / theirs)), 0x1p-61) << "x = " << x;
    }
#else
    GTEST_SKIP() << "needs glibc's expl on a long double wider than double";
#endif
}

TEST(WeightExp, SpecialArguments) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x, expected;
    } cases[] = {
        {0.0, 1.0},
        {-0.0, 1.0},
        {-1e-300, 1.0},                   // 1 - 1e-300 rounds to 1
        {-0x1p-54, 1.0},                  // just above the midpoint below 1
        {-0x1p-53, 0x1.fffffffffffffp-1}, // 2^-107 above the double below 1
        {-inf, 0.0},
        {-746.0, 0.0},
        {-1e308, 0.0},
        {-745.0, 0x1p-1074}, // about 0.57 of the smallest subnormal
        {710.0, inf},
        {inf, inf},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nlmeans::weightExp(c.x), c.expected) << std::hexfloat << "x = " << c.x;
    EXPECT_TRUE(std::isnan(nlmeans::weightExp(std::numeric_limits<double>::quiet_NaN())));
}

// Every entry the table computes (before its cut-off) is e^(d * scale) for the arguments
// the table formula gives; they are the values that must agree on every platform.
TEST(WeightExp, EveryTableEntryIsCorrectlyRounded) {
    const double sigmas[] = {0.5, 1, 2, 3, 5, 7.5, 10, 12.5, 15, 20, 25, 30, 40, 50, 75, 100};
    for (double sigma : sigmas) {
        for (int channels : {1, 3}) {
            const auto table = nlmeans::buildWeightTable(sigma, channels);
            const double scale = -((1.0 / (sigma * sigma)) * (1.0 / channels));
            const double offset = (sigma * 2.0) * sigma;
            Worst worst;
            for (std::size_t i = 0; i < table->cutoff; ++i) {
                const double d = std::max(static_cast<double>(i) - offset, 0.0);
                worst.see(refexp::errorInUlps(table->entries[i], d * scale), d * scale);
            }
            EXPECT_LE(worst.ulps, 0.5 + kMidpointMargin)
                << "sigma " << sigma << ", " << channels
                << " channel(s), worst at x = " << std::hexfloat << worst.x;
        }
    }
}

// The tables' bits themselves, hashed: recorded once on x86-64 Linux, and the same in every
// build (x87 arithmetic or a platform exp would change them).
TEST(WeightTable, SameBitsOnEveryPlatform) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (double sigma : {0.5, 2.0, 5.0, 10.0, 12.5, 25.0, 40.0, 100.0}) {
        for (int channels : {1, 3}) {
            const auto table = nlmeans::buildWeightTable(sigma, channels);
            for (std::size_t i = 0; i < table->size; ++i) {
                std::uint64_t bits;
                std::memcpy(&bits, &table->entries[i], sizeof bits);
                for (int b = 0; b < 64; b += 8) {
                    hash ^= (bits >> b) & 0xff;
                    hash *= 0x100000001b3u;
                }
            }
        }
    }
    char got[32];
    std::snprintf(got, sizeof got, "0x%016llxu", static_cast<unsigned long long>(hash));
    EXPECT_EQ(hash, 0xc3f5775333362e8au) << "tables hash to " << got;
}

TEST(WeightExp, WholeDomain) {
    // Result ranges: normal, subnormal (rounded twice, so only the 1 ulp bound), tiny |x|
    // where e^x is 1 + x to within an ulp, and positive x up to the overflow threshold.
    const struct {
        double lo, hi, bound;
    } ranges[] = {
        {-708.0, 0.0, 0.5 + kMidpointMargin},   {-745.0, -708.5, 1.0},
        {-0x1p-20, 0.0, 0.5 + kMidpointMargin}, {-8.0, 0.0, 0.5 + kMidpointMargin},
        {0.0, 709.7, 0.5 + kMidpointMargin},
    };
    const std::uint64_t seed = 0x9e3779b97f4a7c15u;
    std::uint64_t state = seed;
    for (const auto& range : ranges) {
        Worst worst;
        for (int i = 0; i < 100000; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const double x =
                range.lo + (range.hi - range.lo) * (static_cast<double>(state >> 11) * 0x1p-53);
            worst.see(refexp::errorInUlps(nlmeans::weightExp(x), x), x);
        }
        EXPECT_LE(worst.ulps, range.bound)
            << "range [" << range.lo << ", " << range.hi << "], seed " << seed
            << ", worst at x = " << std::hexfloat << worst.x;
    }
}

} // namespace
