// reference_luma_chroma.cpp - the conversions with 64-bit sums and floor division by the
// fixed-point scale, written from the formulas rather than from the library's shifts.
#include "reference_luma_chroma.h"

#include <algorithm>

namespace nlmeans_reference {
namespace {

// floor(n / d) for d > 0.
long long floorDiv(long long n, long long d) {
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

std::uint8_t clip(long long v) {
    return static_cast<std::uint8_t>(std::clamp<long long>(v, 0, 255));
}

// round(n / d), halves up, clipped to a sample.
std::uint8_t roundedSample(long long n, long long d) {
    return clip(floorDiv(2 * n + d, 2 * d));
}

} // namespace

std::array<std::uint8_t, 3> toYCbCr(int r, int g, int b) {
    const long long s = 65536;
    return {roundedSample(19595LL * r + 38470LL * g + 7471LL * b, s),
            roundedSample(-11059LL * r - 21709LL * g + 32768LL * b + 128 * s, s),
            roundedSample(32768LL * r - 27439LL * g - 5329LL * b + 128 * s, s)};
}

std::array<std::uint8_t, 3> toRgb(int y, int cb, int cr, bool centred) {
    // In halves of a level: the sample, plus one half when it stands for its interval.
    const long long h = centred ? 1 : 0;
    const long long y2 = 2LL * y + h, cb2 = 2LL * cb + h - 256, cr2 = 2LL * cr + h - 256;
    const long long s = 2 * 65536;
    return {roundedSample(65536 * y2 + 91881 * cr2, s),
            roundedSample(65536 * y2 - 22554 * cb2 - 46802 * cr2, s),
            roundedSample(65536 * y2 + 116130 * cb2, s)};
}

Image lumaChroma(const Image& image) {
    Image out;
    out.height = image.height;
    out.width = image.width;
    out.channels = 3;
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    out.bytes.resize(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* px = &image.bytes[i * image.channels];
        const std::array<std::uint8_t, 3> ycc = toYCbCr(px[0], px[1], px[2]);
        std::copy(ycc.begin(), ycc.end(), &out.bytes[3 * i]);
    }
    return out;
}

Image channel(const Image& image, int c) {
    Image out;
    out.height = image.height;
    out.width = image.width;
    out.channels = 1;
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < n; ++i)
        out.bytes.push_back(image.bytes[i * image.channels + c]);
    return out;
}

Image withLumaChroma(const Image& image, const Image& y, const Image& ycc, bool centred) {
    Image out = image;
    for (std::size_t i = 0; i < y.bytes.size(); ++i) {
        const std::array<std::uint8_t, 3> rgb =
            toRgb(y.bytes[i], ycc.bytes[3 * i + 1], ycc.bytes[3 * i + 2], centred);
        std::copy(rgb.begin(), rgb.end(), &out.bytes[i * image.channels]);
    }
    return out;
}

} // namespace nlmeans_reference
