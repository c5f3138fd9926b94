// fast_band_layout.h - how the running-sum kernels cut a band into strips and size their scratch.
//
// Shared by every instruction set's copy of the kernel body and by the tests, so that all
// paths split a band the same way and the tests know where the strip edges fall.
#ifndef NLMEANS_KERNELS_FAST_BAND_LAYOUT_H
#define NLMEANS_KERNELS_FAST_BAND_LAYOUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "geometry.h"
#include "test_hooks.h"

namespace nlmeans {

// Every strip width and scratch row length is a multiple of this many pixels, the widest
// group any path processes at once, so that vector loops need no scalar tails.
constexpr int kPixelBlock = 32;

// Search positions whose table indexes a kernel keeps at once (per pixel of a block) while
// they wait for their lookups.
constexpr int kIndexRing = 32;

// Elements added to each scratch array so that its start can move to a 64-byte line.
constexpr std::size_t kAlignSlack = 64;

template <class T> T* alignToLine(T* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<T*>((at + 63) & ~static_cast<std::uintptr_t>(63));
}

struct FastLayout {
    bool usable;         // false: the sums could overflow 32 bits or the scratch is too large
    int reach;           // max(sws - 1, sr): rows and columns a position reads past its patch
    int strip;           // pixels per column strip
    int columnSumLength; // column sums kept per search position
    int ringRows;        // packed source rows held at once
    int ringLength;      // packed pixels per plane of a ring row
    int meanLength;      // doubles per channel plane of an averaged row
    std::size_t ringPixels, ints, doubles;
};

constexpr int roundUpTo(int n, int multiple) {
    return (n + multiple - 1) / multiple * multiple;
}

// `frames` > 1: the search window spread over that many frames (a sequence's temporal
// filter), each with its own packed and averaged rows and D positions.
inline FastLayout fastLayout(int width, int tws, int sws, int sr, int D, int channels,
                             int frames = 1) {
    FastLayout l{};
    // Patch sums stay exact in 32 bits only while the largest possible sum fits; the update
    // cs + (new - old) never holds more than a true sum.
    if (largestPatchSum(channels, tws) > INT32_MAX || tws < 1 || sws < 1 || sr < 0 ||
        static_cast<long long>(sws) * sws != D || frames < 1 || frames > 4096)
        return l;
    // Everything below in 64 bits, so that no window size can wrap a 32-bit size_t; the
    // scratch bound then makes every size small.
    const long long reach = sws - 1 > sr ? sws - 1 : sr;

    // Per strip column every position keeps a column sum: 4 D bytes. 1 MiB of them stays
    // in a core's L2 on current x86 parts; strips of at most 256 pixels keep even 7/21's
    // sums well inside it, beside the rows the strip reads.
    const long long K = static_cast<long long>(D) * frames; // positions of every frame
    const long long perColumn = 4LL * K;
    const int forced = forcedStripWidth();
    long long strip;
    if (forced > 0) {
        strip = roundUpTo(forced < 4096 ? forced : 4096, kPixelBlock);
    } else {
        strip = (1LL << 20) / perColumn / kPixelBlock * kPixelBlock;
        strip = strip < kPixelBlock ? kPixelBlock : strip > 256 ? 256 : strip;
    }
    const long long widthRounded = roundUpTo(width < 1           ? 1
                                             : width > (1 << 20) ? (1 << 20)
                                                                 : width,
                                             kPixelBlock);
    if (strip > widthRounded)
        strip = widthRounded;
    const long long csLen = (strip + tws - 1 + kPixelBlock - 1) / kPixelBlock * kPixelBlock;
    const long long ringRows = tws + reach + 1;
    const long long ringLength = (csLen + reach + kPixelBlock - 1) / kPixelBlock * kPixelBlock;
    const long long meanLength = strip + sws - 1;

    // Colour rows have two planes of packed pixels; each search row and the reference have
    // two rows of pairs; each frame has all of these.
    const long long ringPixels =
        frames * (ringRows + 2 * (sws + 1LL)) * ringLength * (channels == 3 ? 2 : 1);
    // Column sums of every position, the caps of the last block and of the others, the
    // offsets of the averaged pixels per position, a block's table indexes of kIndexRing
    // positions.
    const long long ints = K * csLen + 2 * kPixelBlock + K + kIndexRing * kPixelBlock;
    // A block's weights of every position, its weight sums, their inverses and its means;
    // the averaged rows of every frame.
    const long long doubles =
        K * kPixelBlock + kPixelBlock * (2 + channels) + frames * sws * channels * meanLength;
    const long long limit = 32LL << 20;
    if (reach > limit || ringPixels > limit || ints > limit || doubles > limit ||
        ringPixels * 4 + ints * 4 + doubles * 8 > limit)
        return l;

    l.usable = true;
    l.reach = static_cast<int>(reach);
    l.strip = static_cast<int>(strip);
    l.columnSumLength = static_cast<int>(csLen);
    l.ringRows = static_cast<int>(ringRows);
    l.ringLength = static_cast<int>(ringLength);
    l.meanLength = static_cast<int>(meanLength);
    l.ringPixels = static_cast<std::size_t>(ringPixels);
    l.ints = static_cast<std::size_t>(ints);
    l.doubles = static_cast<std::size_t>(doubles);
    return l;
}

} // namespace nlmeans

#endif
