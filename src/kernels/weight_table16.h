// weight_table16.h - the distance-to-weight table of the 16-bit filter.
//
// A patch sum Q of 16-bit samples reaches channels * tws^2 * 65535^2; a table indexed by
// Q / tws^2 as the 8-bit one is would need billions of entries. This one is indexed by
// Q >> shift, with shift the smallest that lets channels * 65536 entries reach the distance
// (2 + 7 channels) sigma^2 per pixel, where every weight is below its cut-off (e^-7 < 0.001).
// So it never holds more than channels * 65536 entries whatever sigma is, and resolves a
// pixel's distance in steps of at most about sigma^2 / 3600 (docs/definition.md).
#ifndef NLMEANS_KERNELS_WEIGHT_TABLE16_H
#define NLMEANS_KERNELS_WEIGHT_TABLE16_H

#include <cstddef>
#include <memory>

namespace nlmeans {

struct WeightTable16 {
    int shift;        // table index = min(Q >> shift, size - 1)
    std::size_t size; // entries up to and including the first zero; <= channels * 65536
    std::unique_ptr<double[]> entries;
};

// The largest table: channels * 65536 entries.
constexpr std::size_t largestTable16(int channels) {
    return static_cast<std::size_t>(channels) * 65536u;
}

// The shift for sigma, channels (1 or 3) and template side tws: the smallest s in 0 ... 62
// with (channels * 65536 - 1) * 2^s / tws^2 >= (2 + 7 channels) * sigma^2, else 62.
int tableShift16(double sigma, int channels, int tws);

// Entry i, for the pixel distance x = i * (2^shift / tws^2): 1.0 up to 2 sigma^2, then
// exp(-(x - 2 sigma^2) / (sigma^2 * channels)), with the 8-bit table's groupings and
// exponential; the first value below 0.001 becomes 0.0 and is the last entry. Throws
// std::bad_alloc.
std::unique_ptr<const WeightTable16> buildWeightTable16(double sigma, int channels, int tws);

} // namespace nlmeans

#endif
