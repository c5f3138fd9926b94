// luma_chroma.cpp - RGB to Y, Cb, Cr and back in integers, so every platform gives the
// same bytes.
#include "luma_chroma.h"

#include <algorithm>

namespace nlmeans {
namespace {

// JPEG's coefficients times 2^16, rounded; each row of the forward matrix sums to 2^16 (Y)
// or 0 (Cb, Cr), so grey stays grey with Cb = Cr = 128.
constexpr std::int32_t kYr = 19595, kYg = 38470, kYb = 7471;
constexpr std::int32_t kCbR = -11059, kCbG = -21709, kCbB = 32768;
constexpr std::int32_t kCrR = 32768, kCrG = -27439, kCrB = -5329;
constexpr std::int32_t kRCr = 91881, kGCb = -22554, kGCr = -46802, kBCb = 116130;
constexpr std::int32_t kHalf = 1 << 15;
constexpr std::int32_t kChromaOffset = (128 << 16) + kHalf;

// Fixed-point value (17 fractional bits, rounding already added) as a clipped sample; the
// values are at most about 2^26 in magnitude.
std::uint8_t clipped(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : std::min(255, v >> 17));
}

} // namespace

void splitLumaChroma(const std::uint8_t* rgb, std::size_t pixels, std::uint8_t* ycc,
                     std::uint8_t* y) {
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3, ycc += 3) {
        const std::int32_t r = rgb[0], g = rgb[1], b = rgb[2];
        // Every sum is non-negative; only Cb of pure blue and Cr of pure red reach 256.
        y[i] = static_cast<std::uint8_t>((kYr * r + kYg * g + kYb * b + kHalf) >> 16);
        ycc[0] = y[i];
        ycc[1] = static_cast<std::uint8_t>(
            std::min(255, (kCbR * r + kCbG * g + kCbB * b + kChromaOffset) >> 16));
        ycc[2] = static_cast<std::uint8_t>(
            std::min(255, (kCrR * r + kCrG * g + kCrB * b + kChromaOffset) >> 16));
    }
}

void joinLumaChroma(const std::uint8_t* y, const std::uint8_t* ycc, std::size_t pixels,
                    bool centred, std::uint8_t* rgb, std::ptrdiff_t step) {
    // Twice each sample (plus one when centred), chroma less twice its offset: the sums then
    // carry 17 fractional bits, and adding 2^16 rounds them.
    const std::int32_t half = centred ? 1 : 0;
    for (std::size_t i = 0; i < pixels; ++i, ycc += 3, rgb += step) {
        const std::int32_t l = (2 * y[i] + half) * 65536 + 65536;
        const std::int32_t u = 2 * ycc[1] + half - 256;
        const std::int32_t v = 2 * ycc[2] + half - 256;
        rgb[0] = clipped(l + kRCr * v);
        rgb[1] = clipped(l + kGCb * u + kGCr * v);
        rgb[2] = clipped(l + kBCb * u);
    }
}

} // namespace nlmeans
