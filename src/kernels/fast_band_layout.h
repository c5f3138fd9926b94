// fast_band_layout.h - how the running-sum kernels cut a band into strips and size their scratch.
//
// Shared by every instruction set's copy of the kernel body and by the tests, so that all
// paths split a band the same way and the tests know where the strip edges fall.
#ifndef NLMEANS_KERNELS_FAST_BAND_LAYOUT_H
#define NLMEANS_KERNELS_FAST_BAND_LAYOUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nlmeans {

// Every strip width and scratch row length is a multiple of this many pixels, the widest
// group any path processes at once, so that vector loops need no scalar tails.
constexpr int kPixelBlock = 32;

// Search positions whose weights pass one adds to the weight sums in one visit.
constexpr int kPositionsPerVisit = 4;

// Strip width used instead of the automatic choice when positive (rounded up to a multiple
// of kPixelBlock). Lets tests put several strip edges into a small image.
extern std::atomic<int> stripWidthOverride;

struct FastLayout {
    bool usable;          // false: the sums could overflow 32 bits or the scratch is too large
    int reach;            // max(sws - 1, sr): rows and columns a position reads past its patch
    int strip;            // pixels per column strip
    int columnSumLength;  // column sums kept per search position
    int ringRows;         // packed source rows held at once
    int ringLength;       // packed pixels per plane of a ring row
    int meanLength;       // doubles per channel plane of an averaged row
    std::size_t ringPixels, ints, doubles;
};

constexpr int roundUpTo(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

inline FastLayout fastLayout(int width, int tws, int sws, int sr, int D, int channels) {
    FastLayout l{};
    l.reach = sws - 1 > sr ? sws - 1 : sr;
    // Patch sums stay exact in 32 bits only while the largest possible sum fits; the update
    // cs + (new - old) never holds more than a true sum.
    const long long maxSum = static_cast<long long>(channels) * 255 * 255 * tws * tws;
    if (maxSum > INT32_MAX || tws < 1 || sws < 1 || D != sws * sws)
        return l;

    // Per strip column every position keeps a column sum and a weight: 12 D bytes.
    // 1 MiB of that stays in a core's L2 on current x86 parts.
    const long long perColumn = 12LL * D;
    const int forced = stripWidthOverride.load(std::memory_order_relaxed);
    int strip;
    if (forced > 0) {
        strip = roundUpTo(forced, kPixelBlock);
    } else {
        long long s = (1LL << 20) / perColumn / kPixelBlock * kPixelBlock;
        strip = static_cast<int>(s < kPixelBlock ? kPixelBlock : s > 512 ? 512 : s);
    }
    const int widthRounded = roundUpTo(width < 1 ? 1 : width, kPixelBlock);
    if (strip > widthRounded)
        strip = widthRounded;
    l.strip = strip;
    l.columnSumLength = roundUpTo(strip + tws - 1, kPixelBlock);
    l.ringRows = tws + l.reach + 1;
    l.ringLength = l.columnSumLength + l.reach;
    l.meanLength = strip + sws - 1;

    // Colour rows have two planes of packed pixels.
    l.ringPixels = static_cast<std::size_t>(l.ringRows) * static_cast<std::size_t>(l.ringLength) *
                   (channels == 3 ? 2 : 1);
    // Column sums of every position, patch sums of one visit's positions, the tail mask.
    l.ints = static_cast<std::size_t>(D) * static_cast<std::size_t>(l.columnSumLength) +
             static_cast<std::size_t>(kPositionsPerVisit) * l.columnSumLength + 2 * kPixelBlock;
    // Weights of every position, weight sums, their inverses, the means, the averaged rows.
    l.doubles = static_cast<std::size_t>(D) * static_cast<std::size_t>(strip) +
                static_cast<std::size_t>(strip) * (2 + static_cast<std::size_t>(channels)) +
                static_cast<std::size_t>(sws) * static_cast<std::size_t>(channels) *
                    static_cast<std::size_t>(l.meanLength);
    const std::size_t bytes = l.ringPixels * 4 + l.ints * 4 + l.doubles * 8;
    l.usable = bytes <= (std::size_t{32} << 20);
    return l;
}

} // namespace nlmeans

#endif
