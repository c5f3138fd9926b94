// calibration.cpp - Monte-Carlo SURE over a small set of settings, on sample crops.
//
// For noisy samples y = x + n with n white Gaussian of standard deviation s, the mean squared
// error of a filter's result f(y) against the unknown x is, in expectation,
//   |y - f(y)|^2 / N - s^2 + 2 s^2 div f(y) / N,
// and with b a random +-1 vector the divergence is b . (f(y + b) - f(y)) in expectation
// (Van De Ville and Kocher, 2009). A step of one level is the smallest the 8-bit filter can
// take; its results are rounded, but the rounding of f(y + b) and f(y) averages out over
// the crops' samples. Every term is a sum of integers, so the choice is exact.
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "band_runner.h"
#include "denoise_image.h"
#include "jpeg_noise_model.h"
#include "luma_chroma.h"
#include "noise_estimate.h"

namespace nlmeans {
namespace {

constexpr int kCropSide = 128;
// The crops cover about 1/kAreaShare of a large image, and at least kLeastSamplePixels.
constexpr long long kAreaShare = 192;
constexpr long long kLeastSamplePixels = 48 * 1024;

using Rect = CropRect;

} // namespace

// A grid of crops, centred in equal cells of the image: fixed positions, the same for every
// run, spread over the whole picture, as many as make up the wanted area.
std::vector<CropRect> sampleRects(int width, int height) {
    const int side = std::min({kCropSide, width, height});
    const long long area = static_cast<long long>(width) * height;
    const long long wanted = std::max(kLeastSamplePixels, area / kAreaShare);
    const double n = std::max(1.0, std::round(static_cast<double>(wanted) / (side * side)));
    const int gx =
        std::clamp(static_cast<int>(std::lround(std::sqrt(n * width / height))), 1, width / side);
    const int gy = std::clamp(static_cast<int>(std::lround(n / gx)), 1, height / side);
    std::vector<Rect> crops;
    for (int j = 0; j < gy; ++j)
        for (int i = 0; i < gx; ++i) {
            const long long cx = (2LL * i + 1) * width / (2 * gx),
                            cy = (2LL * j + 1) * height / (2 * gy);
            const int x = static_cast<int>(std::clamp<long long>(cx - side / 2, 0, width - side));
            const int y = static_cast<int>(std::clamp<long long>(cy - side / 2, 0, height - side));
            crops.push_back(Rect{x, y, side, side});
        }
    return crops;
}

namespace {

// splitmix64: a fixed stream of bits, the same on every platform.
std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A crop's filtered channels, packed, and the same moved by +-1 per sample. A sample at 0 or
// 255 moves inwards, so every sample moves by exactly one level.
} // namespace

struct RiskSample::Crop {
    int width, height, channels;
    std::vector<std::uint8_t> plain, moved, clean; // clean: empty unless given
    std::vector<std::int8_t> step;

    ImageView view(const std::vector<std::uint8_t>& v) const {
        return ImageView{v.data(), static_cast<std::ptrdiff_t>(width) * channels, width, height,
                         channels};
    }
};

namespace {

RiskSample::Crop takeCrop(const ImageView& image, const Rect& r, int c, std::uint64_t seed) {
    RiskSample::Crop s{r.width, r.height, c, {}, {}, {}, {}};
    const std::size_t n = static_cast<std::size_t>(r.width) * r.height * c;
    s.plain.resize(n);
    s.moved.resize(n);
    s.step.resize(n);
    std::size_t k = 0;
    std::uint64_t bits = 0;
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* row = image.row(r.y + y);
        for (int x = 0; x < r.width; ++x)
            for (int ch = 0; ch < c; ++ch, ++k) {
                if (k % 64 == 0)
                    bits = mix(seed + k / 64);
                const std::uint8_t v =
                    row[static_cast<std::ptrdiff_t>(r.x + x) * image.channels + ch];
                int d = (bits >> (k % 64)) & 1 ? 1 : -1;
                if (v == 255)
                    d = -1;
                else if (v == 0)
                    d = 1;
                s.plain[k] = v;
                s.moved[k] = static_cast<std::uint8_t>(v + d);
                s.step[k] = static_cast<std::int8_t>(d);
            }
    }
    return s;
}

// One filtering of one crop: the plain one (its residual and result) or the moved one.
void filterCrop(const RiskSample::Crop& s, const Setting& cand, bool nearest, bool moved,
                std::uint8_t* out) {
    FilterJob job;
    job.region = ImageRegion::whole(s.width, s.height);
    job.nearest = nearest;
    job.sigma = cand.lumaChroma ? kLumaStrength * cand.sigma : cand.sigma;
    job.lumaChroma = cand.lumaChroma;
    job.chromaSigma = cand.lumaChroma ? kChromaStrength * cand.chromaSigma : 0.0;
    job.templateSize = cand.windows.templateSize;
    job.searchSize = cand.windows.searchSize;
    job.threads = 1;
    int bands = 0;
    denoiseImage(s.view(moved ? s.moved : s.plain), out,
                 static_cast<std::ptrdiff_t>(s.width) * s.channels, job, nullptr, &bands);
}

double roundedSigma(double sigma) {
    return std::round(sigma * 100.0) / 100.0;
}

} // namespace

RiskSample::RiskSample(const ImageView& image, bool nearest, const ImageView* clean)
    : RiskSample(image, sampleRects(image.width, image.height), nearest, clean) {}

RiskSample::RiskSample(const ImageView& image, const std::vector<CropRect>& rects, bool nearest,
                       const ImageView* clean)
    : nearest_(nearest) {
    const int c = filteredChannels(image.channels);
    for (const Rect& r : rects) {
        crops_.push_back(takeCrop(image, r, c, 0x53555245ull + crops_.size()));
        if (clean)
            crops_.back().clean = takeCrop(*clean, r, c, 0).plain;
        pixels_ += static_cast<long long>(r.width) * r.height;
    }
}

RiskSample::~RiskSample() = default;

std::vector<RiskSums> RiskSample::sums(const std::vector<Setting>& settings, int threads) const {
    const int nc = static_cast<int>(crops_.size());
    const int tasks = static_cast<int>(settings.size()) * nc;
    std::vector<RiskSums> perTask(static_cast<std::size_t>(tasks));
    runTasks(tasks, threads, [&](int t, int) {
        const Crop& s = crops_[static_cast<std::size_t>(t % nc)];
        const Setting& setting = settings[static_cast<std::size_t>(t / nc)];
        std::vector<std::uint8_t> f(s.plain.size()), g(s.plain.size());
        filterCrop(s, setting, nearest_, false, f.data());
        filterCrop(s, setting, nearest_, true, g.data());
        RiskSums& r = perTask[static_cast<std::size_t>(t)];
        for (std::size_t k = 0; k < f.size(); ++k) {
            const int e = s.plain[k] - f[k];
            r.residual += e * e;
            const int d = s.step[k] * (g[k] - f[k]);
            r.divergence += d;
            r.levelDivergence += static_cast<long long>(s.plain[k]) * d;
        }
        for (std::size_t k = 0; k < s.clean.size(); ++k) {
            const int e = s.clean[k] - f[k];
            r.error += e * e;
        }
        r.samples = static_cast<long long>(f.size());
    });
    // Added in a fixed order, though integers would not mind.
    std::vector<RiskSums> out(settings.size());
    for (int t = 0; t < tasks; ++t) {
        RiskSums& o = out[static_cast<std::size_t>(t / nc)];
        const RiskSums& r = perTask[static_cast<std::size_t>(t)];
        o.residual += r.residual;
        o.divergence += r.divergence;
        o.levelDivergence += r.levelDivergence;
        o.samples += r.samples;
        o.error += r.error;
    }
    return out;
}

NoiseLevels RiskSample::noiseLevels() const {
    // Blocks of 8 x 8 residuals as the estimate takes them, by the mean level of their samples
    // in sixteen bins; in each bin with enough blocks, the flattest tenth read as the estimate
    // reads it; then variance = a + b x level fitted through the bins, weighted by their blocks.
    constexpr int kBlockSide = 8, kBins = 16, kLeastBlocks = 16;
    std::vector<double> byBin[kBins];
    double levelSum[kBins] = {};
    long long levelTotal = 0, samples = 0;
    for (const Crop& s : crops_) {
        const int c = s.channels;
        auto at = [&](int x, int y, int ch) {
            return s.plain[(static_cast<std::size_t>(y) * s.width + x) * c + ch];
        };
        for (const std::uint8_t v : s.plain)
            levelTotal += v;
        samples += static_cast<long long>(s.plain.size());
        for (int y0 = 1; y0 + kBlockSide <= s.height - 1; y0 += kBlockSide)
            for (int x0 = 1; x0 + kBlockSide <= s.width - 1; x0 += kBlockSide)
                for (int ch = 0; ch < c; ++ch) {
                    bool clipped = false;
                    for (int y = y0 - 1; y <= y0 + kBlockSide; ++y)
                        for (int x = x0 - 1; x <= x0 + kBlockSide; ++x)
                            clipped = clipped || at(x, y, ch) == 0 || at(x, y, ch) == 255;
                    if (clipped)
                        continue;
                    long long squares = 0, level = 0;
                    for (int y = y0; y < y0 + kBlockSide; ++y)
                        for (int x = x0; x < x0 + kBlockSide; ++x) {
                            const int r =
                                at(x - 1, y - 1, ch) - 2 * at(x, y - 1, ch) + at(x + 1, y - 1, ch) -
                                2 * at(x - 1, y, ch) + 4 * at(x, y, ch) - 2 * at(x + 1, y, ch) +
                                at(x - 1, y + 1, ch) - 2 * at(x, y + 1, ch) + at(x + 1, y + 1, ch);
                            squares += r * r;
                            level += at(x, y, ch);
                        }
                    const int bin = static_cast<int>(level / (64 * 16));
                    byBin[bin].push_back(static_cast<double>(squares) / (36.0 * 64));
                    levelSum[bin] += static_cast<double>(level) / 64;
                }
    }
    NoiseLevels out;
    out.meanLevel = samples ? static_cast<double>(levelTotal) / static_cast<double>(samples) : 0.0;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, lo = 256, hi = -1;
    for (int b = 0; b < kBins; ++b) {
        std::vector<double>& v = byBin[b];
        if (static_cast<int>(v.size()) < kLeastBlocks)
            continue;
        const std::size_t k = static_cast<std::size_t>(0.1 * static_cast<double>(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        const double variance = v[k] / percentileOfPureNoise(kBlockSide);
        const double level = levelSum[b] / static_cast<double>(v.size());
        const double w = static_cast<double>(v.size());
        sw += w, sx += w * level, sy += w * variance, sxx += w * level * level,
            sxy += w * level * variance;
        lo = std::min(lo, level), hi = std::max(hi, level);
    }
    const double det = sw * sxx - sx * sx;
    if (hi - lo < 32 || det <= 0)
        return out;
    out.b = (sw * sxy - sx * sy) / det;
    out.a = (sy - out.b * sx) / sw;
    const double dark = out.a + out.b * lo, bright = out.a + out.b * hi;
    out.signalDependent = out.b > 0 && bright >= 1.8 * std::max(dark, 0.25);
    if (out.a < 0) { // the line crosses zero inside the range: hold it at zero there
        out.a = 0;
        out.b = sxy / sxx;
    }
    return out;
}

CalibratedChoice calibratedChoice(const ImageView& image, double estimate, int jpegQuality,
                                  WindowSizes fixed, bool nearest, int threads,
                                  bool tryLumaChroma) {
    return calibratedChoice(image, sampleRects(image.width, image.height), estimate, jpegQuality,
                            fixed, nearest, threads, tryLumaChroma);
}

CalibratedChoice calibratedChoice(const ImageView& image, const std::vector<CropRect>& rects,
                                  double estimate, int jpegQuality, WindowSizes fixed, bool nearest,
                                  int threads, bool tryLumaChroma) {
    const int c = filteredChannels(image.channels);
    if (jpegQuality > 0 && c == 3) {
        // Colour JPEG keeps the luma noise but smooths most of the chroma noise away with its
        // halved, coarsely quantised chroma planes, so the samples' noise is neither white nor
        // of one level, and the risk misjudges it (on the tuning photographs it chose worse
        // than the table): the table's choice, which knows the quality.
        const AutomaticChoice t = automaticChoice(estimate, c, jpegQuality);
        return CalibratedChoice{roundedSigma(t.sigmaFactor * estimate),
                                chosenWindows(t.windows, fixed.templateSize, fixed.searchSize),
                                estimate,
                                0,
                                0,
                                false,
                                false,
                                0.0};
    }
    // The risk needs the noise the image holds; after JPEG compression, the noise it had
    // before, which the filter should remove together with what compression added.
    const double noise = jpegQuality > 0
                             ? noiseBeforeCompression(estimate, c, standardJpegTables(jpegQuality))
                             : estimate;
    const AutomaticChoice table = automaticChoice(noise, c, 0);
    const WindowSizes base = chosenWindows(table.windows, fixed.templateSize, fixed.searchSize);
    CalibratedChoice out{
        roundedSigma(table.sigmaFactor * noise), base, noise, 0, 0, false, false, 0.0};
    if (noise <= 0.0)
        return out;

    const RiskSample sample(image, rects, nearest);
    out.samplePixels = static_cast<int>(sample.pixels());
    // Noise that grows with the signal (photon noise) weighs each sample's divergence by its
    // own variance, a + b x its level (the noisy level: its mean is the clean one), and the
    // strength follows the mean variance.
    double a = noise * noise, b = 0.0, level = 0.0;
    NoiseLevels levels;
    if (jpegQuality <= 0 && (levels = sample.noiseLevels()).signalDependent) {
        a = levels.a, b = levels.b, level = levels.meanLevel;
        out.signalDependent = true;
    }
    const double strength = b > 0.0 ? std::sqrt(a + b * level) : noise;
    out.noise = strength;
    auto tryAll = [&](const std::vector<Setting>& cands, Setting* best, double* bestRisk) {
        const std::vector<RiskSums> sums = sample.sums(cands, threads);
        for (std::size_t i = 0; i < cands.size(); ++i) {
            const double risk = static_cast<double>(sums[i].residual) +
                                2.0 * (a * static_cast<double>(sums[i].divergence) +
                                       b * static_cast<double>(sums[i].levelDivergence));
            if (risk < *bestRisk) {
                *bestRisk = risk;
                *best = cands[i];
            }
        }
        out.candidates += static_cast<int>(cands.size());
    };

    // First the strength at the table's windows, then the windows at that strength.
    static constexpr double kFactors[] = {0.6, 0.8, 1.0, 1.25, 1.6, 2.0};
    std::vector<Setting> cands;
    for (double f : kFactors)
        cands.push_back(Setting{roundedSigma(f * strength), base});
    Setting best = cands.front();
    double bestRisk = HUGE_VAL;
    tryAll(cands, &best, &bestRisk);

    static constexpr WindowSizes kWindows[] = {{3, 13}, {5, 13}, {7, 13}, {3, 21}, {7, 21}};
    cands.clear();
    for (const WindowSizes& w : kWindows) {
        const WindowSizes cw = chosenWindows(w, fixed.templateSize, fixed.searchSize);
        const bool seen = std::any_of(cands.begin(), cands.end(), [&](const Setting& k) {
            return k.windows.templateSize == cw.templateSize &&
                   k.windows.searchSize == cw.searchSize;
        });
        if (!seen && (cw.templateSize != base.templateSize || cw.searchSize != base.searchSize))
            cands.push_back(Setting{best.sigma, cw});
    }
    tryAll(cands, &best, &bestRisk);

    // Last, the strength between its neighbours at those windows.
    cands = {Setting{roundedSigma(best.sigma * 0.88), best.windows},
             Setting{roundedSigma(best.sigma * 1.12), best.windows}};
    tryAll(cands, &best, &bestRisk);

    // A colour image may do better in the luma/chroma mode, chroma at the best joint strength
    // and luma at it or a little weaker (its own detail needs less; on the tuning photographs
    // the risk overrated stronger chroma, which was left out).
    if (tryLumaChroma && c == 3) {
        const double chroma = best.sigma;
        cands.clear();
        for (double f : {0.8, 1.0})
            cands.push_back(Setting{roundedSigma(f * chroma), best.windows, true, chroma});
        tryAll(cands, &best, &bestRisk);
    }

    out.sigma = best.sigma;
    out.windows = best.windows;
    out.lumaChroma = best.lumaChroma;
    out.chromaSigma = best.lumaChroma ? best.chromaSigma : 0.0;
    return out;
}

} // namespace nlmeans
