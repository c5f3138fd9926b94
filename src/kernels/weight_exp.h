// weight_exp.h - the exponential behind every weight table entry.
#ifndef NLMEANS_KERNELS_WEIGHT_EXP_H
#define NLMEANS_KERNELS_WEIGHT_EXP_H

namespace nlmeans {

// e^x from IEEE double additions and multiplications only (no libm, no FMA, no long
// double), so that a weight table holds the same bits under every C runtime: the platform
// exp functions of glibc and of the Windows runtimes round a few hundred table entries
// differently, and one such entry can change an output byte.
//
// Within 1 ulp of the true value for every x, and correctly rounded unless e^x lies within
// about 2^-14 ulp of a rounding midpoint (the result is then still the nearer or the
// farther neighbour). Exactly 1.0 for x = 0; 0.0 for x = -inf and below ln 2^-1075;
// +inf above ln DBL_MAX; NaN stays NaN. Subnormal results are rounded twice (still within
// 1 ulp). Assumes round-to-nearest, the default.
double weightExp(double x);

} // namespace nlmeans

#endif
