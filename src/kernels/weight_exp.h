// weight_exp.h - the exponential behind every weight table entry.
#ifndef NLMEANS_KERNELS_WEIGHT_EXP_H
#define NLMEANS_KERNELS_WEIGHT_EXP_H

#include <cmath>

namespace nlmeans {

inline double weightExp(double x) { return std::exp(x); }

} // namespace nlmeans

#endif
