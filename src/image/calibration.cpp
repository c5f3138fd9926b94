// calibration.cpp - Monte-Carlo SURE over a small set of settings, on sample crops.
//
// For noisy samples y = x + n with n white Gaussian of standard deviation s, the mean squared
// error of a filter's result f(y) against the unknown x is, in expectation,
//   |y - f(y)|^2 / N - s^2 + 2 s^2 div f(y) / N,
// and with b a random +-1 vector the divergence is b . (f(y + b) - f(y)) in expectation
// (Van De Ville and Kocher, 2009). The step is one level of the samples the filter sees (8 or
// 16 bits; a float image's 16-bit levels), the smallest it can take; its results are rounded,
// but the rounding of f(y + b) and f(y) averages out over the crops' samples. Every term is a
// sum of integers, so the choice is exact.
#include "calibration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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
// Below this estimate (8-bit levels), 16-bit samples take no strength above the estimate.
constexpr double kWeakNoise = 4.0;
// Below this estimate (8-bit levels), 16-bit samples do not try the luma/chroma mode.
constexpr double kLeastLumaChromaNoise = 1.0;
// The masked pixels' grid: one pixel in kMaskSpacing x kMaskSpacing for each MaskedPixels.
constexpr int kMaskSpacing = 4;
// Below this noise (8-bit levels) the choice scores weaker strengths with kWeakMask.
constexpr double kWeakMaskNoise = 8.0;
// The strongest candidate for grey 8-bit lossless sources, times the estimate (white noise) or
// the mean noise (noise that grows with the signal).
constexpr double kGreyCeiling = 0.9, kGreySignalCeiling = 1.0;
// Colour JPEG from this quality: the strength is kModelledColourJpegFactor times the noise the
// codec model reads before compression, at kModelledColourJpegWindows (on the tuning
// photographs at quality 90 and at 75 alike, the best of 0.5 ... 1.1 times it and of six
// windows; below 75, which they lack, the table).
constexpr int kModelledColourJpegQuality = 75;
constexpr double kModelledColourJpegFactor = 0.8;
constexpr WindowSizes kModelledColourJpegWindows = {3, 13};

using Rect = CropRect;

} // namespace

// A grid of crops, centred in equal cells of the image: fixed positions, the same for every
// run, spread over the whole picture, as many as make up the wanted area.
// Two in 16 pixels scored by the neighbours' mean and one by the left neighbour's value; or one
// by the neighbours' mean. No two offsets of a mask are neighbours.
const std::vector<MaskedPixels> kMixedMask = {{1, 1, false}, {3, 3, false}, {1, 3, true}};
const std::vector<MaskedPixels> kWeakMask = {{1, 1, false}};

CropGrid sampleGrid(int width, int height) {
    const int side = std::min({kCropSide, width, height});
    const long long area = static_cast<long long>(width) * height;
    const long long wanted = std::max(kLeastSamplePixels, area / kAreaShare);
    const double n = std::max(1.0, std::round(static_cast<double>(wanted) / (side * side)));
    const int gx =
        std::clamp(static_cast<int>(std::lround(std::sqrt(n * width / height))), 1, width / side);
    const int gy = std::clamp(static_cast<int>(std::lround(n / gx)), 1, height / side);
    return CropGrid{side, gx, gy};
}

std::vector<CropRect> sampleRects(int width, int height) {
    const CropGrid grid = sampleGrid(width, height);
    const int side = grid.side, gx = grid.across, gy = grid.down;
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
// the largest level moves inwards, so every sample moves by exactly one level.
} // namespace

struct RiskSample::Crop {
    int width, height, channels;
    int sampleBytes;                               // 1 or 2, as the image's
    std::vector<std::uint8_t> plain, moved, clean; // clean: empty unless given
    std::vector<std::int8_t> step;

    ImageView view(const std::vector<std::uint8_t>& v) const {
        return ImageView{v.data(), static_cast<std::ptrdiff_t>(width) * channels * sampleBytes,
                         width,    height,
                         channels, sampleBytes};
    }
    std::size_t samples() const { return step.size(); }
    int largest() const { return sampleBytes == 1 ? 255 : 65535; }
};

namespace {

// Sample k of packed samples of `bytes` bytes each.
int sampleAt(const std::uint8_t* v, int bytes, std::size_t k) {
    if (bytes == 1)
        return v[k];
    std::uint16_t s;
    std::memcpy(&s, v + 2 * k, sizeof s);
    return s;
}

void putSample(std::uint8_t* v, int bytes, std::size_t k, int value) {
    if (bytes == 1) {
        v[k] = static_cast<std::uint8_t>(value);
        return;
    }
    const auto s = static_cast<std::uint16_t>(value);
    std::memcpy(v + 2 * k, &s, sizeof s);
}

RiskSample::Crop takeCrop(const ImageView& image, const Rect& r, int c, std::uint64_t seed) {
    const int bytes = image.sampleBytes;
    RiskSample::Crop s{r.width, r.height, c, bytes, {}, {}, {}, {}};
    const std::size_t n = static_cast<std::size_t>(r.width) * r.height * c;
    s.plain.resize(n * static_cast<std::size_t>(bytes));
    s.moved.resize(n * static_cast<std::size_t>(bytes));
    s.step.resize(n);
    const int top = s.largest();
    std::size_t k = 0;
    std::uint64_t bits = 0;
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* row = image.row(r.y + y);
        for (int x = 0; x < r.width; ++x)
            for (int ch = 0; ch < c; ++ch, ++k) {
                if (k % 64 == 0)
                    bits = mix(seed + k / 64);
                const int v =
                    sampleAt(row, bytes, static_cast<std::size_t>(r.x + x) * image.channels + ch);
                int d = (bits >> (k % 64)) & 1 ? 1 : -1;
                if (v == top)
                    d = -1;
                else if (v == 0)
                    d = 1;
                putSample(s.plain.data(), bytes, k, v);
                putSample(s.moved.data(), bytes, k, v + d);
                s.step[k] = static_cast<std::int8_t>(d);
            }
    }
    return s;
}

// Calls visit(sample index) for each sample of the pixels `m` masks in a crop.
template <class Visit>
void forMasked(const RiskSample::Crop& s, const MaskedPixels& m, Visit visit) {
    for (int y = m.y; y < s.height; y += kMaskSpacing)
        for (int x = m.x; x < s.width; x += kMaskSpacing)
            for (int ch = 0; ch < s.channels; ++ch)
                visit(x, y, (static_cast<std::size_t>(y) * s.width + x) * s.channels + ch);
}

// The crop with the pixels of `mask` replaced: none of their samples is read from the pixel
// itself, nor from another masked pixel (the offsets of a mask are not neighbours).
std::vector<std::uint8_t> maskedCrop(const RiskSample::Crop& s,
                                     const std::vector<MaskedPixels>& mask) {
    std::vector<std::uint8_t> out = s.plain;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(s.width) * s.channels;
    const std::ptrdiff_t c = s.channels;
    for (const MaskedPixels& m : mask)
        forMasked(s, m, [&](int x, int y, std::size_t k) {
            const std::uint8_t* p = s.plain.data();
            const int bytes = s.sampleBytes;
            const auto at = [&](std::ptrdiff_t d) {
                return sampleAt(p, bytes,
                                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + d));
            };
            if (m.copyLeft) {
                putSample(out.data(), bytes, k, at(x > 0 ? -c : c));
                return;
            }
            int sum = 0, n = 0;
            if (x > 0)
                sum += at(-c), ++n;
            if (x + 1 < s.width)
                sum += at(c), ++n;
            if (y > 0)
                sum += at(-row), ++n;
            if (y + 1 < s.height)
                sum += at(row), ++n;
            if (n > 0)
                putSample(out.data(), bytes, k, (sum + n / 2) / n);
        });
    return out;
}

// One filtering of `source`, one of a crop's versions (plain, moved or masked).
void filterCrop(const RiskSample::Crop& s, const Setting& cand, double levelsPerUnit, bool nearest,
                const std::vector<std::uint8_t>& source, std::uint8_t* out) {
    FilterJob job;
    job.region = ImageRegion::whole(s.width, s.height);
    job.nearest = nearest;
    const double sigma = cand.sigma * levelsPerUnit;
    job.sigma = cand.lumaChroma ? kLumaStrength * sigma : sigma;
    job.lumaChroma = cand.lumaChroma;
    job.chromaSigma = cand.lumaChroma ? kChromaStrength * cand.chromaSigma * levelsPerUnit : 0.0;
    job.templateSize = cand.windows.templateSize;
    job.searchSize = cand.windows.searchSize;
    job.threads = 1;
    int bands = 0;
    denoiseImage(s.view(source), out,
                 static_cast<std::ptrdiff_t>(s.width) * s.channels * s.sampleBytes, job, nullptr,
                 &bands);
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

std::vector<RiskSums> RiskSample::sums(const std::vector<Setting>& settings, int threads,
                                       double levelsPerUnit) const {
    const int nc = static_cast<int>(crops_.size());
    const int tasks = static_cast<int>(settings.size()) * nc;
    std::vector<RiskSums> perTask(static_cast<std::size_t>(tasks));
    // Each filtering of a crop, plain or moved, is a task of its own: tasks half as long let the
    // workers finish together. Whichever of a crop's two finishes last adds up its sums.
    std::vector<std::vector<std::uint8_t>> filtered(2 * static_cast<std::size_t>(tasks));
    std::unique_ptr<std::atomic<int>[]> finished(
        new std::atomic<int>[static_cast<std::size_t>(tasks)]);
    for (int t = 0; t < tasks; ++t)
        finished[static_cast<std::size_t>(t)].store(0);
    runTasks(2 * tasks, threads, [&](int half, int) {
        const int t = half / 2;
        const Crop& s = crops_[static_cast<std::size_t>(t % nc)];
        const Setting& setting = settings[static_cast<std::size_t>(t / nc)];
        std::vector<std::uint8_t>& mine = filtered[static_cast<std::size_t>(half)];
        mine.resize(s.plain.size());
        filterCrop(s, setting, levelsPerUnit, nearest_, half % 2 ? s.moved : s.plain, mine.data());
        if (finished[static_cast<std::size_t>(t)].fetch_add(1, std::memory_order_acq_rel) == 0)
            return;
        std::vector<std::uint8_t>& f = filtered[2 * static_cast<std::size_t>(t)];
        std::vector<std::uint8_t>& g = filtered[2 * static_cast<std::size_t>(t) + 1];
        const int bytes = s.sampleBytes;
        RiskSums& r = perTask[static_cast<std::size_t>(t)];
        // 16-bit squares need 64 bits; the sums of a crop stay far below 2^63.
        for (std::size_t k = 0; k < s.samples(); ++k) {
            const long long y = sampleAt(s.plain.data(), bytes, k);
            const long long fk = sampleAt(f.data(), bytes, k);
            const long long e = y - fk;
            r.residual += e * e;
            const long long d = s.step[k] * (sampleAt(g.data(), bytes, k) - fk);
            r.divergence += d;
            r.levelDivergence += y * d;
        }
        if (!s.clean.empty())
            for (std::size_t k = 0; k < s.samples(); ++k) {
                const long long e =
                    sampleAt(s.clean.data(), bytes, k) - sampleAt(f.data(), bytes, k);
                r.error += e * e;
            }
        r.samples = static_cast<long long>(s.samples());
        std::vector<std::uint8_t>().swap(f);
        std::vector<std::uint8_t>().swap(g);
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

std::vector<long long> RiskSample::maskedLoss(const std::vector<Setting>& settings,
                                              const std::vector<MaskedPixels>& mask, int threads,
                                              double levelsPerUnit) const {
    const int nc = static_cast<int>(crops_.size());
    const int tasks = static_cast<int>(settings.size()) * nc;
    std::vector<long long> perTask(static_cast<std::size_t>(tasks), 0);
    runTasks(tasks, threads, [&](int t, int) {
        const Crop& s = crops_[static_cast<std::size_t>(t % nc)];
        const std::vector<std::uint8_t> masked = maskedCrop(s, mask);
        std::vector<std::uint8_t> f(s.plain.size());
        filterCrop(s, settings[static_cast<std::size_t>(t / nc)], levelsPerUnit, nearest_, masked,
                   f.data());
        long long loss = 0;
        for (const MaskedPixels& m : mask)
            forMasked(s, m, [&](int, int, std::size_t k) {
                const long long e = static_cast<long long>(sampleAt(f.data(), s.sampleBytes, k)) -
                                    sampleAt(s.plain.data(), s.sampleBytes, k);
                loss += e * e;
            });
        perTask[static_cast<std::size_t>(t)] = loss;
    });
    std::vector<long long> out(settings.size(), 0); // added in a fixed order
    for (int t = 0; t < tasks; ++t)
        out[static_cast<std::size_t>(t / nc)] += perTask[static_cast<std::size_t>(t)];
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
    const int top = crops_.empty() ? 255 : crops_.front().largest();
    const double level8 = top / 255.0; // the samples' levels in one 8-bit level
    for (const Crop& s : crops_) {
        const int c = s.channels;
        auto at = [&](int x, int y, int ch) {
            return sampleAt(s.plain.data(), s.sampleBytes,
                            (static_cast<std::size_t>(y) * s.width + x) * c + ch);
        };
        for (std::size_t k = 0; k < s.samples(); ++k)
            levelTotal += sampleAt(s.plain.data(), s.sampleBytes, k);
        samples += static_cast<long long>(s.samples());
        for (int y0 = 1; y0 + kBlockSide <= s.height - 1; y0 += kBlockSide)
            for (int x0 = 1; x0 + kBlockSide <= s.width - 1; x0 += kBlockSide)
                for (int ch = 0; ch < c; ++ch) {
                    bool clipped = false;
                    for (int y = y0 - 1; y <= y0 + kBlockSide; ++y)
                        for (int x = x0 - 1; x <= x0 + kBlockSide; ++x)
                            clipped = clipped || at(x, y, ch) == 0 || at(x, y, ch) == top;
                    if (clipped)
                        continue;
                    long long squares = 0, level = 0;
                    for (int y = y0; y < y0 + kBlockSide; ++y)
                        for (int x = x0; x < x0 + kBlockSide; ++x) {
                            const long long r =
                                at(x - 1, y - 1, ch) - 2 * at(x, y - 1, ch) + at(x + 1, y - 1, ch) -
                                2 * at(x - 1, y, ch) + 4 * at(x, y, ch) - 2 * at(x + 1, y, ch) +
                                at(x - 1, y + 1, ch) - 2 * at(x, y + 1, ch) + at(x + 1, y + 1, ch);
                            squares += r * r;
                            level += at(x, y, ch);
                        }
                    const int bin = static_cast<int>(level / (64LL * ((top + 1) / kBins)));
                    byBin[bin].push_back(static_cast<double>(squares) / (36.0 * 64));
                    levelSum[bin] += static_cast<double>(level) / 64;
                }
    }
    NoiseLevels out;
    out.meanLevel = samples ? static_cast<double>(levelTotal) / static_cast<double>(samples) : 0.0;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, lo = top + 1, hi = -1;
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
    if (hi - lo < 32 * level8 || det <= 0)
        return out;
    out.b = (sw * sxy - sx * sy) / det;
    out.a = (sy - out.b * sx) / sw;
    const double dark = out.a + out.b * lo, bright = out.a + out.b * hi;
    out.signalDependent = out.b > 0 && bright >= 1.8 * std::max(dark, 0.25 * level8 * level8);
    if (out.a < 0) { // the line crosses zero inside the range: hold it at zero there
        out.a = 0;
        out.b = sxy / sxx;
    }
    return out;
}

CalibratedChoice calibratedChoice(const ImageView& image, double estimate, const JpegCoding* jpeg,
                                  WindowSizes fixed, bool nearest, int threads, bool tryLumaChroma,
                                  const SampleScale& scale) {
    return calibratedChoice(image, sampleRects(image.width, image.height), estimate, jpeg, fixed,
                            nearest, threads, tryLumaChroma, scale);
}

CalibratedChoice calibratedChoice(const ImageView& image, const std::vector<CropRect>& rects,
                                  double estimate, const JpegCoding* jpeg, WindowSizes fixed,
                                  bool nearest, int threads, bool tryLumaChroma,
                                  const SampleScale& scale) {
    const int c = filteredChannels(image.channels);
    // The table and the printed settings are in 8-bit levels; the risk in the samples' levels.
    const double unit8 = scale.unitsPer8BitLevel, perUnit = scale.levelsPerUnit;
    auto rounded = [&](double sigma) { return roundedSigma(sigma / unit8) * unit8; };
    if (jpeg && c == 3) {
        // Colour JPEG keeps the luma noise but smooths most of the chroma noise away with its
        // reduced, coarsely quantised chroma planes, so the samples' noise is neither white
        // nor of one level, and the risk misjudges it (measuring files of quality 90 and above
        // chose a little better on the tuning photographs and clearly worse on photographs
        // kept out of the tuning). From quality 75 the codec model, which simulates the
        // file's own chroma tables and sampling, reads the noise before compression about as
        // well as for grey (on the tuning photographs its median within about a tenth of the
        // noise from 10 levels up), and a fixed share of it at small windows is the strength: the
        // estimate alone reads a quarter to three quarters of the noise there, by content and
        // noise, which no factor of it fits.
        // Below quality 75 the table's choice, which knows the quality.
        if (jpeg->quality >= kModelledColourJpegQuality) {
            const double before = noiseBeforeCompression(estimate / unit8, c, *jpeg) * unit8;
            return CalibratedChoice{
                rounded(kModelledColourJpegFactor * before),
                chosenWindows(kModelledColourJpegWindows, fixed.templateSize, fixed.searchSize),
                before,
                0,
                0,
                false,
                false,
                0.0};
        }
        const AutomaticChoice t =
            automaticChoice(estimate / unit8, c, jpeg->quality, image.sampleBytes == 2);
        return CalibratedChoice{rounded(t.sigmaFactor * estimate),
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
    const double noise =
        jpeg ? noiseBeforeCompression(estimate / unit8, c, *jpeg) * unit8 : estimate;
    const AutomaticChoice table = automaticChoice(noise / unit8, c, 0, image.sampleBytes == 2);
    const WindowSizes base = chosenWindows(table.windows, fixed.templateSize, fixed.searchSize);
    CalibratedChoice out{rounded(table.sigmaFactor * noise), base, noise, 0, 0, false, false, 0.0};
    if (noise <= 0.0)
        return out;

    const RiskSample sample(image, rects, nearest);
    out.samplePixels = static_cast<int>(sample.pixels());
    // Noise that grows with the signal (photon noise) weighs each sample's divergence by its
    // own variance, a + b x its level (the noisy level: its mean is the clean one), and the
    // strength follows the mean variance. All three in the samples' levels.
    const double noiseLevels = noise * perUnit;
    double a = noiseLevels * noiseLevels, b = 0.0, level = 0.0;
    NoiseLevels levels;
    if (!jpeg && (levels = sample.noiseLevels()).signalDependent) {
        a = levels.a, b = levels.b, level = levels.meanLevel;
        out.signalDependent = true;
    }
    const double strength = (b > 0.0 ? std::sqrt(a + b * level) : noiseLevels) / perUnit;
    out.noise = strength;
    auto tryAll = [&](const std::vector<Setting>& cands, Setting* best, double* bestRisk) {
        const std::vector<RiskSums> sums = sample.sums(cands, threads, perUnit);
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

    // Weak noise in 16-bit samples: the estimate takes fine texture for noise as well (on the
    // study's textured photographs with a third of an 8-bit level added, up to ten times the
    // noise), and the risk, which believes it, then asks for more smoothing than the table,
    // which already removes too much there. No candidate is stronger than the estimate.
    double ceiling =
        image.sampleBytes == 2 && noise / unit8 < kWeakNoise ? rounded(noise) : HUGE_VAL;
    // Grey 8-bit samples from a lossless source: the risk, which trusts the estimate, asks for
    // more than it where the estimate itself is too high (texture read as noise) and where the
    // noise is clipped at black and white (so less than assumed there), and one channel's
    // patch distances are noisy enough that the best strength is below the noise: no
    // candidate is stronger than kGreyCeiling times the estimate, or kGreySignalCeiling times
    // the mean noise when it grows with the signal (on the tuning photographs; colour, whose
    // best strength is nearer the noise, lost by either ceiling).
    if (c == 1 && !jpeg && image.sampleBytes == 1)
        ceiling = rounded((out.signalDependent ? kGreySignalCeiling : kGreyCeiling) * strength);
    auto strengthOf = [&](double sigma) { return std::min(rounded(sigma), ceiling); };

    // First the strength at the table's windows, then the windows at that strength.
    static constexpr double kFactors[] = {0.6, 0.8, 1.0, 1.25, 1.6, 2.0};
    std::vector<Setting> cands;
    for (double f : kFactors)
        if (cands.empty() || strengthOf(f * strength) != cands.back().sigma)
            cands.push_back(Setting{strengthOf(f * strength), base});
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
    cands = {Setting{strengthOf(best.sigma * 0.88), best.windows}};
    if (strengthOf(best.sigma * 1.12) != best.sigma)
        cands.push_back(Setting{strengthOf(best.sigma * 1.12), best.windows});
    tryAll(cands, &best, &bestRisk);

    // A colour image may do better in the luma/chroma mode, chroma at the best joint strength
    // and luma at it or a little weaker (its own detail needs less; on the tuning photographs
    // the risk overrated stronger chroma, which was left out).
    // Not for JPEG sources: the risk overrates it there, where chroma noise is mostly gone.
    // Nor for 16-bit samples with an estimate below one 8-bit level, where texture read as
    // noise makes the risk overrate it too (on the 16-bit study's colour photographs at a
    // third of a level it lost up to 1.3 dB; from one level up it gained 0.1-1.3 dB).
    const bool doubtfulEstimate = image.sampleBytes == 2 && noise / unit8 < kLeastLumaChromaNoise;
    if (tryLumaChroma && c == 3 && !jpeg && !doubtfulEstimate) {
        const double chroma = best.sigma;
        cands.clear();
        for (double f : {0.8, 1.0})
            cands.push_back(Setting{rounded(f * chroma), best.windows, true, chroma});
        tryAll(cands, &best, &bestRisk);
    }

    // Fine texture reads as noise, and the risk, which trusts the estimate, then asks for too
    // much smoothing. The masked loss needs no noise level: weaker strengths at the chosen
    // windows are tried against the risk's pick by it, and the least loss is taken. Each mask
    // makes one side look better than it is (kMixedMask); at weak noise, where texture inflates
    // the estimate most, kWeakMask lets the loss take a weaker strength more readily (on the
    // tuning photographs the mixed mask kept the risk's over-smoothing there). Only for 8-bit
    // lossless sources: compression leaves noise that neighbouring pixels share, which the loss
    // then rewards keeping.
    if (!jpeg && image.sampleBytes == 1) {
        const bool weak = noise / unit8 < kWeakMaskNoise;
        cands = {best};
        for (double f : {0.7, 0.5}) {
            const double sigma = rounded(f * best.sigma);
            if (sigma > 0 && sigma < cands.back().sigma)
                cands.push_back(Setting{sigma, best.windows, best.lumaChroma,
                                        best.lumaChroma ? rounded(f * best.chromaSigma) : 0.0});
            if (weak)
                break;
        }
        const std::vector<long long> loss =
            sample.maskedLoss(cands, weak ? kWeakMask : kMixedMask, threads, perUnit);
        std::size_t pick = 0;
        for (std::size_t i = 1; i < cands.size(); ++i)
            if (loss[i] < loss[pick])
                pick = i;
        best = cands[pick];
        out.candidates += static_cast<int>(cands.size()) - 1;
    }

    out.sigma = best.sigma;
    out.windows = best.windows;
    out.lumaChroma = best.lumaChroma;
    out.chromaSigma = best.lumaChroma ? best.chromaSigma : 0.0;
    return out;
}

} // namespace nlmeans
