// weight_table.h - the distance-to-weight table shared by the bands of a job.
#ifndef NLMEANS_KERNELS_WEIGHT_TABLE_H
#define NLMEANS_KERNELS_WEIGHT_TABLE_H

#include <cstddef>
#include <memory>

namespace nlmeans {

// Entry i is the weight of a candidate patch at quantised distance i: 1.0 up to 2 sigma^2,
// then exp(-(i - 2 sigma^2) / (sigma^2 * channels)), and 0.0 from the first value below
// 0.001 on. Immutable once built.
struct WeightTable {
    double sigmaSquared;
    int channels;
    std::size_t size;   // channels * 65536
    std::size_t cutoff; // first zero entry (size if none)
    std::unique_ptr<double[]> entries;
};

// Whether `table` is the one buildWeightTable(sigma, channels) would build: the same channel
// count and the same sigma squared, bit for bit (only sigma squared enters the table).
bool tableServes(const WeightTable& table, double sigma, int channels);

// Throws std::bad_alloc. channels must be at least 1.
std::shared_ptr<const WeightTable> buildWeightTable(double sigma, int channels);

// Tables built and not yet released, for tests that check nothing leaks.
long liveWeightTables();

} // namespace nlmeans

#endif
