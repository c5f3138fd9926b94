// jpeg_noise_model.cpp - a flat image with noise, through a JPEG encoder and decoder in
// doubles, and the noise estimate of the result, inverted by bisection.
#include "jpeg_noise_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gaussian.h"
#include "noise_estimate.h"

namespace nlmeans {
namespace {

constexpr int kSide = 192; // simulated image side: 576 blocks of 8 x 8 per plane
constexpr double kPi = 3.14159265358979323846;
constexpr double kLargestNoise = 24.0; // mid-grey +- 5 x this stays within 8 bits

// The example tables of the JPEG standard (Annex K), natural order.
constexpr std::uint16_t kLuma[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                     58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                     22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                     77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                     103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr std::uint16_t kChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The orthonormal 8-point DCT-II basis: basis[u][x].
struct Basis {
    double c[8][8];
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * kPi / 16);
    }
};

// Each 8 x 8 block of a w x h plane (samples level-shifted by 128; w and h multiples of 8):
// transformed, quantised with `table` (rounded to nearest), dequantised and transformed back.
void quantisePlane(std::vector<double>& plane, int w, int h, const std::array<double, 64>& table) {
    static const Basis basis;
    const auto& c = basis.c;
    for (int by = 0; by < h; by += 8)
        for (int bx = 0; bx < w; bx += 8) {
            double block[8][8], tmp[8][8];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    block[y][x] = plane[static_cast<std::size_t>(by + y) * w + bx + x] - 128.0;
            for (int y = 0; y < 8; ++y) // rows
                for (int u = 0; u < 8; ++u) {
                    double s = 0.0;
                    for (int x = 0; x < 8; ++x)
                        s += c[u][x] * block[y][x];
                    tmp[y][u] = s;
                }
            for (int v = 0; v < 8; ++v) // columns, then quantised
                for (int u = 0; u < 8; ++u) {
                    double s = 0.0;
                    for (int y = 0; y < 8; ++y)
                        s += c[v][y] * tmp[y][u];
                    const double q = table[static_cast<std::size_t>(v * 8 + u)];
                    block[v][u] = std::round(s / q) * q;
                }
            for (int v = 0; v < 8; ++v) // back: columns
                for (int x = 0; x < 8; ++x) {
                    double s = 0.0;
                    for (int u = 0; u < 8; ++u)
                        s += c[u][x] * block[v][u];
                    tmp[v][x] = s;
                }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    double s = 0.0;
                    for (int v = 0; v < 8; ++v)
                        s += c[v][y] * tmp[v][x];
                    plane[static_cast<std::size_t>(by + y) * w + bx + x] = s + 128.0;
                }
        }
}

double clampSample(double v) {
    return std::min(255.0, std::max(0.0, std::round(v)));
}

// One axis of the decoder's upsampling, each row of w samples to w x factor: libjpeg's smooth
// ("fancy") upsampling for a factor of 2, where each output sample is 3/4 of the nearer input
// sample and 1/4 of the next one beyond it (the edges repeated), and repeated samples for
// larger factors.
std::vector<double> upsampleRows(const std::vector<double>& in, int w, int h, int factor,
                                 bool smooth) {
    std::vector<double> out(static_cast<std::size_t>(w) * factor * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double* r = &in[static_cast<std::size_t>(y) * w];
            double* o = &out[static_cast<std::size_t>(y) * factor * w + factor * x];
            if (smooth) {
                const double left = r[std::max(0, x - 1)], right = r[std::min(w - 1, x + 1)];
                o[0] = 0.75 * r[x] + 0.25 * left;
                o[1] = 0.75 * r[x] + 0.25 * right;
            } else {
                std::fill(o, o + factor, r[x]);
            }
        }
    return out;
}

std::vector<double> transpose(const std::vector<double>& in, int w, int h) {
    std::vector<double> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[static_cast<std::size_t>(x) * h + y] = in[static_cast<std::size_t>(y) * w + x];
    return out;
}

struct ScaledTables {
    std::array<double, 64> luma, cb, cr;
};

// A full chroma plane through the codec: reduced by the mean of its blocks of across x down
// samples, quantised, and brought back to full size as the decoder does it.
std::vector<double> codedChroma(const std::vector<double>& full, int across, int down,
                                const std::array<double, 64>& table) {
    if (across == 1 && down == 1) {
        std::vector<double> plane = full;
        quantisePlane(plane, kSide, kSide, table);
        for (double& v : plane)
            v = clampSample(v);
        return plane;
    }
    const int w = kSide / across, h = kSide / down;
    std::vector<double> small(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0.0;
            for (int dy = 0; dy < down; ++dy)
                for (int dx = 0; dx < across; ++dx)
                    sum += full[static_cast<std::size_t>(down * y + dy) * kSide + across * x + dx];
            small[static_cast<std::size_t>(y) * w + x] = std::round(sum / (across * down));
        }
    quantisePlane(small, w, h, table);
    for (double& v : small)
        v = clampSample(v);
    // libjpeg smooths only where no axis is reduced by more than half.
    const bool smooth = across <= 2 && down <= 2;
    // Across, then down through a transpose: wide is kSide x h, its transpose h x kSide, and
    // that upsampled is kSide x kSide again.
    const std::vector<double> wide = upsampleRows(small, w, h, across, smooth && across == 2);
    return transpose(upsampleRows(transpose(wide, kSide, h), h, kSide, down, smooth && down == 2),
                     kSide, kSide);
}

// Mid-grey plus s x noise, through the codec, as 8-bit samples of `channels` (1 or 3).
std::vector<std::uint8_t> compressedNoise(const std::vector<double>& noise, double s, int channels,
                                          const ScaledTables& t, const JpegCoding& coding) {
    const std::size_t n = static_cast<std::size_t>(kSide) * kSide;
    std::vector<std::uint8_t> out(n * channels);
    if (channels == 1) {
        std::vector<double> plane(n);
        for (std::size_t i = 0; i < n; ++i)
            plane[i] = clampSample(128.0 + s * noise[i]);
        quantisePlane(plane, kSide, kSide, t.luma);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(clampSample(plane[i]));
        return out;
    }
    std::vector<double> yp(n), cb(n), cr(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = clampSample(128.0 + s * noise[3 * i]);
        const double g = clampSample(128.0 + s * noise[3 * i + 1]);
        const double b = clampSample(128.0 + s * noise[3 * i + 2]);
        yp[i] = clampSample(0.299 * r + 0.587 * g + 0.114 * b);
        cb[i] = clampSample(-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0);
        cr[i] = clampSample(0.5 * r - 0.418688 * g - 0.081312 * b + 128.0);
    }
    quantisePlane(yp, kSide, kSide, t.luma);
    const std::vector<double> cbf = codedChroma(cb, coding.chromaAcross, coding.chromaDown, t.cb);
    const std::vector<double> crf = codedChroma(cr, coding.chromaAcross, coding.chromaDown, t.cr);
    for (std::size_t i = 0; i < n; ++i) {
        const double y = clampSample(yp[i]), u = cbf[i] - 128.0, v = crf[i] - 128.0;
        out[3 * i] = static_cast<std::uint8_t>(clampSample(y + 1.402 * v));
        out[3 * i + 1] = static_cast<std::uint8_t>(clampSample(y - 0.344136 * u - 0.714136 * v));
        out[3 * i + 2] = static_cast<std::uint8_t>(clampSample(y + 1.772 * u));
    }
    return out;
}

} // namespace

JpegCoding standardJpegCoding(int quality) {
    quality = std::clamp(quality, 1, 100);
    const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    JpegCoding t;
    for (int k = 0; k < 64; ++k) {
        t.luma[static_cast<std::size_t>(k)] =
            static_cast<std::uint16_t>(std::clamp((kLuma[k] * scale + 50) / 100, 1L, 255L));
        t.cb[static_cast<std::size_t>(k)] =
            static_cast<std::uint16_t>(std::clamp((kChroma[k] * scale + 50) / 100, 1L, 255L));
    }
    t.cr = t.cb;
    t.quality = quality;
    return t;
}

int qualityOfLumaTable(const std::array<std::uint16_t, 64>& luma) {
    double sum = 0.0, exampleSum = 0.0;
    for (int k = 0; k < 64; ++k) {
        sum += luma[static_cast<std::size_t>(k)];
        exampleSum += kLuma[k];
    }
    const double scale = 100.0 * sum / exampleSum;
    const double quality = scale <= 100.0 ? (200.0 - scale) / 2.0 : 5000.0 / scale;
    return std::clamp(static_cast<int>(quality + 0.5), 1, 100);
}

double noiseBeforeCompression(double estimate, int channels, const JpegCoding& coding) {
    if (!(estimate > 0.0))
        return estimate;
    const int c = channels >= 3 && coding.colour ? 3 : 1;
    std::vector<double> noise(static_cast<std::size_t>(kSide) * kSide * c);
    GaussianSource source(0x6a706567ull);
    for (double& v : noise)
        v = source.next();
    // Noise and quantisation steps scale together: strong noise is simulated at kLargestNoise
    // with the steps shrunk to match, and the reading scaled back, so that the flat image
    // does not clip (which the estimate leaves out).
    auto reads = [&](double s) {
        const double k = std::min(1.0, kLargestNoise / s);
        ScaledTables t;
        for (std::size_t i = 0; i < 64; ++i) {
            t.luma[i] = coding.luma[i] * k;
            t.cb[i] = coding.cb[i] * k;
            t.cr[i] = coding.cr[i] * k;
        }
        const std::vector<std::uint8_t> im = compressedNoise(noise, s * k, c, t, coding);
        return estimateNoiseSigma(ImageView{im.data(), kSide * c, kSide, kSide, c}, 1) / k;
    };
    // The estimate never reads more than about the noise itself, and compression at any
    // usable quality leaves some: the answer lies between the two bounds.
    double lo = estimate * 0.9, hi = estimate * 8.0 + 8.0;
    if (reads(hi) < estimate)
        return hi;
    if (reads(lo) >= estimate)
        return estimate;
    for (int i = 0; i < 9; ++i) { // halving the ratio's logarithm: to within about 0.5%
        const double mid = std::sqrt(lo * hi);
        (reads(mid) < estimate ? lo : hi) = mid;
    }
    return std::sqrt(lo * hi);
}

} // namespace nlmeans
