// reference_luma_chroma.cpp - the conversions with 64-bit sums and floor division by the
// fixed-point scale, written from the formulas rather than from the library's shifts.
#include "reference_luma_chroma.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nlmeans_reference {
namespace {

// floor(n / d) for d > 0.
long long floorDiv(long long n, long long d) {
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// round(n / d), halves up, clipped to 0 ... levels - 1.
int roundedSample(long long n, long long d, long long levels) {
    return static_cast<int>(std::clamp<long long>(floorDiv(2 * n + d, 2 * d), 0, levels - 1));
}

// A conversion's fixed-point coefficients: times 2^bits, rounded, the rows of the forward matrix
// summing to 2^bits (Y) and 0 (Cb, Cr) through their middle coefficient.
struct Matrix {
    int bits;
    long long y[3], cb[3], cr[3];
    long long rCr, gCb, gCr, bCb; // the inverse's
};

long long fixedPoint(double c, int bits) {
    return std::llround(c * std::ldexp(1.0, bits));
}

Matrix matrixOf(int bits, const double (&y)[3], const double (&cb)[3], const double (&cr)[3],
                const double (&inverse)[4]) {
    Matrix m{bits, {}, {}, {}, 0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        m.y[i] = fixedPoint(y[i], bits);
        m.cb[i] = fixedPoint(cb[i], bits);
        m.cr[i] = fixedPoint(cr[i], bits);
    }
    m.y[1] = (1LL << bits) - m.y[0] - m.y[2];
    m.cb[1] = -m.cb[0] - m.cb[2];
    m.cr[1] = -m.cr[0] - m.cr[2];
    m.rCr = fixedPoint(inverse[0], bits);
    m.gCb = fixedPoint(inverse[1], bits);
    m.gCr = fixedPoint(inverse[2], bits);
    m.bCb = fixedPoint(inverse[3], bits);
    return m;
}

// 8-bit: JPEG's coefficients as libjpeg writes them, at 2^16. 16-bit: the exact full-range
// BT.601 matrix at 2^32 (Cb = (B - Y) / 1.772, Cr = (R - Y) / 1.402).
const Matrix& matrixFor(long long levels) {
    static const Matrix jpeg =
        matrixOf(16, {0.299, 0.587, 0.114}, {-0.16874, -0.33126, 0.5}, {0.5, -0.41869, -0.08131},
                 {1.40200, -0.34414, -0.71414, 1.77200});
    static const Matrix exact =
        matrixOf(32, {0.299, 0.587, 0.114}, {-0.299 / 1.772, -0.587 / 1.772, 0.5},
                 {0.5, -0.587 / 1.402, -0.114 / 1.402},
                 {1.402, -0.114 * 1.772 / 0.587, -0.299 * 1.402 / 0.587, 1.772});
    return levels == 256 ? jpeg : exact;
}

// Samples of `levels` values (256 or 65536); chroma is centred on half of them.
std::array<int, 3> toYCbCrOf(long long levels, int r, int g, int b) {
    const Matrix& m = matrixFor(levels);
    const long long s = 1LL << m.bits, middle = levels / 2;
    auto row = [&](const long long(&c)[3]) { return c[0] * r + c[1] * g + c[2] * b; };
    return {roundedSample(row(m.y), s, levels), roundedSample(row(m.cb) + middle * s, s, levels),
            roundedSample(row(m.cr) + middle * s, s, levels)};
}

std::array<int, 3> toRgbOf(long long levels, int y, int cb, int cr, bool centred) {
    const Matrix& m = matrixFor(levels);
    // In halves of a level: the sample, plus one half when it stands for its interval.
    const long long h = centred ? 1 : 0;
    const long long y2 = 2LL * y + h, cb2 = 2LL * cb + h - levels, cr2 = 2LL * cr + h - levels;
    const long long one = 1LL << m.bits, s = 2 * one;
    return {roundedSample(one * y2 + m.rCr * cr2, s, levels),
            roundedSample(one * y2 + m.gCb * cb2 + m.gCr * cr2, s, levels),
            roundedSample(one * y2 + m.bCb * cb2, s, levels)};
}

template <class T> std::array<T, 3> narrowed(const std::array<int, 3>& v) {
    return {static_cast<T>(v[0]), static_cast<T>(v[1]), static_cast<T>(v[2])};
}

} // namespace

std::array<std::uint8_t, 3> toYCbCr(int r, int g, int b) {
    return narrowed<std::uint8_t>(toYCbCrOf(256, r, g, b));
}

std::array<std::uint8_t, 3> toRgb(int y, int cb, int cr, bool centred) {
    return narrowed<std::uint8_t>(toRgbOf(256, y, cb, cr, centred));
}

std::array<std::uint16_t, 3> toYCbCr16(int r, int g, int b) {
    return narrowed<std::uint16_t>(toYCbCrOf(65536, r, g, b));
}

std::array<std::uint16_t, 3> toRgb16(int y, int cb, int cr, bool centred) {
    return narrowed<std::uint16_t>(toRgbOf(65536, y, cb, cr, centred));
}

namespace {

// The samples of either kind of image, so that one writing serves both.
std::vector<std::uint8_t>& samplesOf(Image& image) {
    return image.bytes;
}
const std::vector<std::uint8_t>& samplesOf(const Image& image) {
    return image.bytes;
}
std::vector<std::uint16_t>& samplesOf(Image16& image) {
    return image.samples;
}
const std::vector<std::uint16_t>& samplesOf(const Image16& image) {
    return image.samples;
}

std::array<std::uint8_t, 3> toYCbCrOfType(std::uint8_t, int r, int g, int b) {
    return toYCbCr(r, g, b);
}
std::array<std::uint16_t, 3> toYCbCrOfType(std::uint16_t, int r, int g, int b) {
    return toYCbCr16(r, g, b);
}
std::array<std::uint8_t, 3> toRgbOfType(std::uint8_t, int y, int cb, int cr, bool centred) {
    return toRgb(y, cb, cr, centred);
}
std::array<std::uint16_t, 3> toRgbOfType(std::uint16_t, int y, int cb, int cr, bool centred) {
    return toRgb16(y, cb, cr, centred);
}

template <class I> I lumaChromaOf(const I& image) {
    I out;
    out.height = image.height;
    out.width = image.width;
    out.channels = 3;
    const auto& in = samplesOf(image);
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < n; ++i) {
        const auto* px = &in[i * image.channels];
        const auto ycc = toYCbCrOfType(px[0], px[0], px[1], px[2]);
        samplesOf(out).insert(samplesOf(out).end(), ycc.begin(), ycc.end());
    }
    return out;
}

template <class I> I channelOf(const I& image, int c) {
    I out;
    out.height = image.height;
    out.width = image.width;
    out.channels = 1;
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < n; ++i)
        samplesOf(out).push_back(samplesOf(image)[i * image.channels + c]);
    return out;
}

template <class I> I withLumaChromaOf(const I& image, const I& y, const I& ycc, bool centred) {
    I out = image;
    const auto& luma = samplesOf(y);
    const auto& chroma = samplesOf(ycc);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        const auto rgb =
            toRgbOfType(luma[i], luma[i], chroma[3 * i + 1], chroma[3 * i + 2], centred);
        std::copy(rgb.begin(), rgb.end(), &samplesOf(out)[i * image.channels]);
    }
    return out;
}

} // namespace

Image lumaChroma(const Image& image) {
    return lumaChromaOf(image);
}

Image channel(const Image& image, int c) {
    return channelOf(image, c);
}

Image withLumaChroma(const Image& image, const Image& y, const Image& ycc, bool centred) {
    return withLumaChromaOf(image, y, ycc, centred);
}

Image16 lumaChroma16(const Image16& image) {
    return lumaChromaOf(image);
}

Image16 channel16(const Image16& image, int c) {
    return channelOf(image, c);
}

Image16 withLumaChroma16(const Image16& image, const Image16& y, const Image16& ycc, bool centred) {
    return withLumaChromaOf(image, y, ycc, centred);
}

} // namespace nlmeans_reference
