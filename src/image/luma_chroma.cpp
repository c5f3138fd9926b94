// luma_chroma.cpp - RGB to Y, Cb, Cr and back in integers, so every platform gives the
// same bytes.
#include "luma_chroma.h"

#include <algorithm>
#include <limits>

namespace nlmeans {
namespace {

// The fixed-point coefficients of each sample type, times 2^bits and rounded. Each row of the
// forward matrix sums to 2^bits (Y) or 0 (Cb, Cr), so grey stays grey with Cb = Cr at half the
// range. 8-bit samples take JPEG's coefficients (libjpeg's decimals) at 2^16; 16-bit samples
// the exact full-range BT.601 matrix (Cb = (B - Y) / 1.772, Cr = (R - Y) / 1.402) at 2^32,
// fine enough that the rounding of the coefficients stays far below a 16-bit level.
template <class S> struct Coefficients;

template <> struct Coefficients<std::uint8_t> {
    static constexpr int bits = 16;
    static constexpr std::int64_t yr = 19595, yg = 38470, yb = 7471;
    static constexpr std::int64_t cbR = -11059, cbG = -21709, cbB = 32768;
    static constexpr std::int64_t crR = 32768, crG = -27439, crB = -5329;
    static constexpr std::int64_t rCr = 91881, gCb = -22554, gCr = -46802, bCb = 116130;
};

template <> struct Coefficients<std::uint16_t> {
    static constexpr int bits = 32;
    static constexpr std::int64_t yr = 1284195222, yg = 2521145802, yb = 489626272;
    static constexpr std::int64_t cbR = -724715136, cbG = -1422768512, cbB = 2147483648;
    static constexpr std::int64_t crR = 2147483648, crG = -1798249503, crB = -349234145;
    static constexpr std::int64_t rCr = 6021544149, gCb = -1478054095, gCr = -3067191994,
                                  bCb = 7610682049;
};

// Sums in 64 bits: with 16-bit samples at 2^32 they stay below 2^51 in magnitude.
template <class S> constexpr std::int64_t kLargest = std::numeric_limits<S>::max();
// Half the range: the chroma of grey.
template <class S> constexpr std::int64_t kMiddle = (kLargest<S> + 1) / 2;

// Fixed-point value (bits + 1 fractional bits, rounding already added) as a clipped sample.
template <class S> S clipped(std::int64_t v) {
    return static_cast<S>(v < 0 ? 0 : std::min(kLargest<S>, v >> (Coefficients<S>::bits + 1)));
}

} // namespace

template <class S> void splitLumaChroma(const S* rgb, std::size_t pixels, S* ycc, S* y) {
    using K = Coefficients<S>;
    constexpr std::int64_t half = std::int64_t{1} << (K::bits - 1);
    constexpr std::int64_t offset = (kMiddle<S> << K::bits) + half;
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3, ycc += 3) {
        const std::int64_t r = rgb[0], g = rgb[1], b = rgb[2];
        // Every sum is non-negative; only Cb of pure blue and Cr of pure red pass the largest.
        y[i] = static_cast<S>((K::yr * r + K::yg * g + K::yb * b + half) >> K::bits);
        ycc[0] = y[i];
        ycc[1] = static_cast<S>(
            std::min(kLargest<S>, (K::cbR * r + K::cbG * g + K::cbB * b + offset) >> K::bits));
        ycc[2] = static_cast<S>(
            std::min(kLargest<S>, (K::crR * r + K::crG * g + K::crB * b + offset) >> K::bits));
    }
}

template <class S>
void joinLumaChroma(const S* y, const S* ycc, std::size_t pixels, bool centred, S* rgb,
                    std::ptrdiff_t step) {
    using K = Coefficients<S>;
    constexpr std::int64_t one = std::int64_t{1} << K::bits;
    // Twice each sample (plus one when centred), chroma less twice its offset: the sums then
    // carry bits + 1 fractional bits, and adding 2^bits rounds them.
    const std::int64_t half = centred ? 1 : 0;
    for (std::size_t i = 0; i < pixels; ++i, ycc += 3, rgb += step) {
        const std::int64_t l = (2 * y[i] + half) * one + one;
        const std::int64_t u = 2 * ycc[1] + half - 2 * kMiddle<S>;
        const std::int64_t v = 2 * ycc[2] + half - 2 * kMiddle<S>;
        rgb[0] = clipped<S>(l + K::rCr * v);
        rgb[1] = clipped<S>(l + K::gCb * u + K::gCr * v);
        rgb[2] = clipped<S>(l + K::bCb * u);
    }
}

template void splitLumaChroma(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*);
template void splitLumaChroma(const std::uint16_t*, std::size_t, std::uint16_t*, std::uint16_t*);
template void joinLumaChroma(const std::uint8_t*, const std::uint8_t*, std::size_t, bool,
                             std::uint8_t*, std::ptrdiff_t);
template void joinLumaChroma(const std::uint16_t*, const std::uint16_t*, std::size_t, bool,
                             std::uint16_t*, std::ptrdiff_t);

} // namespace nlmeans
