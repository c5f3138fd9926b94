// reference_exp.h - e^x to about 2^-95 relative, in double-double arithmetic, as the
// yardstick for the library's exponential. Deliberately unlike it: reduction by ln 2 only,
// then a Taylor series on r/1024 and ten squarings, no tables.
#ifndef NLMEANS_TESTS_REFERENCE_EXP_H
#define NLMEANS_TESTS_REFERENCE_EXP_H

#include <cmath>

namespace refexp {

struct DD {
    double hi, lo;
};

inline DD quickTwoSum(double a, double b) { // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

inline DD twoSum(double a, double b) {
    const double s = a + b, bv = s - a;
    return {s, (a - (s - bv)) + (b - bv)};
}

inline DD twoProduct(double a, double b) {
    const double p = a * b;
    double t = 134217729.0 * a;
    const double ah = t - (t - a), al = a - ah;
    t = 134217729.0 * b;
    const double bh = t - (t - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

inline DD negate(DD a) {
    return {-a.hi, -a.lo};
}

inline DD mul(DD a, DD b) {
    DD p = twoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quickTwoSum(p.hi, p.lo);
}

inline DD divide(DD a, double b) {
    const double q1 = a.hi / b;
    const DD p = twoProduct(q1, b);
    const double q2 = (((a.hi - p.hi) - p.lo) + a.lo) / b;
    return quickTwoSum(q1, q2);
}

// e^x = (hi + lo) * 2^exponent with hi + lo in [0.5, 2]; finite x in [-1100, 1100].
struct Scaled {
    DD mantissa;
    int exponent;
};

inline Scaled exp(double x) {
    // ln 2 to 160 bits as three doubles.
    constexpr double ln2a = 0x1.62e42fefa39efp-1, ln2b = 0x1.abc9e3b39803fp-56,
                     ln2c = 0x1.7b57a079a1934p-111;
    const double m = std::nearbyint(x / ln2a);
    DD r = add(DD{x, 0.0}, negate(twoProduct(m, ln2a)));
    r = add(r, negate(twoProduct(m, ln2b)));
    r = add(r, DD{-m * ln2c, 0.0});
    r = {r.hi / 1024.0, r.lo / 1024.0};
    DD sum{1.0, 0.0}, term{1.0, 0.0};
    for (int i = 1; i <= 14; ++i) {
        term = divide(mul(term, r), i);
        sum = add(sum, term);
    }
    for (int i = 0; i < 10; ++i)
        sum = mul(sum, sum);
    return {sum, static_cast<int>(m)};
}

// (y - e^x) in units of the last place of e^x (the subnormal spacing 2^-1074 where e^x
// is subnormal); y must be finite and nonnegative.
inline double errorInUlps(double y, double x) {
    const Scaled e = exp(x);
    // Scaling by a power of two is exact, also for a subnormal y.
    const double ys = std::ldexp(y, -e.exponent);
    const DD diff = add(DD{ys, 0.0}, negate(e.mantissa));
    int binade = std::ilogb(e.mantissa.hi);
    if (std::ldexp(1.0, binade) == e.mantissa.hi && e.mantissa.lo < 0.0)
        --binade; // just below a power of two
    int ulpExponent = binade + e.exponent - 52;
    if (ulpExponent < -1074)
        ulpExponent = -1074;
    return std::ldexp(diff.hi + diff.lo, -(ulpExponent - e.exponent));
}

} // namespace refexp

#endif
