// reference_nlmeans16.h - the 16-bit filter written the plain way, for tests to compare
// against: patch sums in 64 bits from scratch for every pixel and position, the table index
// Q >> shift clamped to the last entry, the 8-bit filter's visiting orders, the mean rounded
// to nearest or truncated. Shares only the exponential with the library.
#ifndef NLMEANS_TESTS_REFERENCE_NLMEANS16_H
#define NLMEANS_TESTS_REFERENCE_NLMEANS16_H

#include <cstdint>
#include <vector>

namespace nlmeans_reference {

struct Table16 {
    int shift = 0;
    std::vector<double> weights; // the last one is 0.0
};

// The table of sigma, channels (1 or 3) and template side tws (docs/definition.md).
Table16 weightTable16(double sigma, int channels, int tws);

// A bordered 16-bit image of `channels` interleaved samples per pixel.
struct Image16 {
    int height = 0, width = 0, channels = 0;
    std::vector<std::uint16_t> samples;
    std::uint16_t at(int y, int x, int ch) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * channels + ch];
    }
};

// Output rows [firstRow, endRow) of the filter of `bordered` (which carries the aligning
// border of tws, sws: output pixel (y, x) reads bordered rows y ... y + max(sws - 1, sr) +
// tws - 1) into dst, width outputs per row, row stride width * channels samples.
void filterRows16(const Image16& bordered, int width, int tws, int sws, const Table16& table,
                  bool nearest, int firstRow, int endRow, std::uint16_t* dst);

} // namespace nlmeans_reference

#endif
