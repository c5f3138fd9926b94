// window_defaults.cpp - the table behind the default sigma and window sizes.
//
// Chosen by tools/defaults_sweep.py and tools/defaults_choose.py (docs/defaults-study.md):
// PSNR over photographs of varied content, colour and grey, Gaussian noise 2 ... 60, PNG
// and JPEG sources (noise added before compression), against scikit-image's and OpenCV's
// non-local means. Each cell is the choice that put the most cases of its band (the
// neighbouring bands counting half) at or near the better of the two.
#include "window_defaults.h"

#include <cstddef>
#include <iterator>
#include <limits>

namespace nlmeans {
namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// With one channel a patch distance sums a third as many terms as with three, so it is
// noisier, and grey images want other windows than colour ones. JPEG compression removes
// much of the noise the estimate sees but leaves its own errors, block edges among them,
// which the filter should smooth too: the lower the quality, the larger the factor at
// small estimates.
struct Row {
    double below; // estimate
    AutomaticChoice png, jpegFrom90, jpegFrom80, jpegBelow80;
};

constexpr Row kGrey[] = {
    // below, PNG, JPEG quality 90 and above, 80 ... 89, below 80: {{template, search}, factor}
    {3.0, {{3, 13}, 0.9}, {{3, 13}, 0.9}, {{3, 17}, 2.3}, {{3, 21}, 2.3}},
    {6.0, {{3, 13}, 0.9}, {{3, 13}, 0.9}, {{3, 21}, 1.25}, {{3, 13}, 2.3}},
    {10.0, {{3, 21}, 0.9}, {{5, 9}, 0.9}, {{3, 9}, 1.25}, {{3, 13}, 2.3}},
    {15.0, {{5, 13}, 0.9}, {{5, 9}, 0.9}, {{3, 9}, 1.1}, {{5, 17}, 0.9}},
    {22.0, {{5, 17}, 0.8}, {{5, 9}, 0.9}, {{5, 17}, 0.8}, {{5, 17}, 0.9}},
    {30.0, {{7, 13}, 0.8}, {{7, 13}, 0.8}, {{7, 9}, 0.8}, {{5, 9}, 0.9}},
    {40.0, {{7, 13}, 0.8}, {{7, 9}, 0.8}, {{7, 13}, 0.8}, {{7, 9}, 0.8}},
    {kNoLimit, {{7, 13}, 0.8}, {{7, 13}, 0.8}, {{7, 13}, 0.8}, {{5, 13}, 0.8}},
};

constexpr Row kColour[] = {
    // below, PNG, JPEG quality 90 and above, 80 ... 89, below 80: {{template, search}, factor}
    {3.0, {{3, 9}, 1.0}, {{3, 13}, 1.25}, {{3, 9}, 2.8}, {{3, 25}, 3.4}},
    {6.0, {{3, 9}, 1.0}, {{3, 13}, 1.25}, {{3, 17}, 2.3}, {{3, 9}, 2.8}},
    {10.0, {{3, 9}, 1.0}, {{3, 13}, 1.1}, {{3, 25}, 1.1}, {{3, 9}, 1.9}},
    {15.0, {{3, 17}, 0.9}, {{3, 13}, 1.0}, {{3, 13}, 1.1}, {{3, 13}, 1.25}},
    {22.0, {{3, 13}, 0.9}, {{3, 13}, 1.0}, {{3, 13}, 1.1}, {{3, 13}, 1.25}},
    {30.0, {{3, 13}, 0.9}, {{5, 17}, 0.9}, {{5, 13}, 0.9}, {{3, 13}, 1.25}},
    {40.0, {{3, 13}, 0.9}, {{5, 17}, 0.9}, {{5, 13}, 0.9}, {{5, 21}, 0.8}},
    {kNoLimit, {{3, 13}, 0.9}, {{5, 17}, 0.9}, {{5, 13}, 0.9}, {{5, 21}, 0.8}},
};

// A frame searched with its neighbours has candidates in every frame of the window, most of
// them in the frames the scene moved through: a small search per frame keeps the candidates
// near where the scene is, and for grey frames a larger patch tells their matches from the
// rest of the window's many candidates. Chosen by tools/temporal_study.py on the tuning
// sequences of bench/video_sequences.txt (radius 2, noise 5 ... 40; docs/temporal.md).
// Colour patches tell matches apart with three channels at once and keep their 3 x 3 size.
struct TemporalRow {
    double below; // estimate
    AutomaticChoice grey, colour;
};

constexpr TemporalRow kTemporal[] = {
    {25.0, {{7, 9}, 0.8}, {{3, 9}, 0.9}},
    {kNoLimit, {{7, 9}, 0.75}, {{3, 9}, 0.8}},
};

template <std::size_t N> const Row& rowFor(const Row (&rows)[N], double estimate) {
    for (const Row& r : rows)
        if (estimate < r.below)
            return r;
    return rows[N - 1];
}

// The JPEG columns were fitted to an estimate that read the flattest tenth's percentile alone.
// The estimate now reads the flattest twentieth's mean too, which on a JPEG source lands on
// blocks the compression flattened, below the tenth: these are the ratios of the old reading to
// the new on the tuning photographs (the median per band of the new reading; they follow the
// same ratios on flat noise through the codec; qualities 80 ... 89, which the tuning
// photographs lack, between the two), so that a JPEG source keeps the table's strength.
struct ReadingRatio {
    double below; // estimate
    double from90, from80, below80;
};

constexpr ReadingRatio kGreyReading[] = {
    {10.0, 1.145, 1.15, 1.16}, {15.0, 1.05, 1.06, 1.07},  {22.0, 1.0, 1.035, 1.07},
    {40.0, 1.0, 1.01, 1.016},  {kNoLimit, 1.0, 1.0, 1.0},
};

constexpr ReadingRatio kColourReading[] = {
    {6.0, 1.13, 1.155, 1.18}, {10.0, 1.13, 1.12, 1.115}, {15.0, 1.02, 1.055, 1.09},
    {22.0, 1.0, 1.045, 1.09}, {30.0, 1.0, 1.01, 1.025},  {kNoLimit, 1.0, 1.0, 1.0},
};

template <std::size_t N>
double readingRatio(const ReadingRatio (&rows)[N], double estimate, int jpegQuality) {
    for (const ReadingRatio& r : rows)
        if (estimate < r.below)
            return jpegQuality >= 90 ? r.from90 : jpegQuality >= 80 ? r.from80 : r.below80;
    return 1.0;
}

} // namespace

// Noise below half an 8-bit level in finer samples: detail that small is told from the noise
// only over larger patches (on the sub-level synthetic images of the 16-bit study, 7/13 gained
// 3.1-5.5 dB over 3/13 at noise of 0.4-0.7 levels; textured photographs lost 0.01-0.5).
constexpr double kSubLevelNoise = 0.5;
constexpr WindowSizes kSubLevelWindows = {7, 13};

AutomaticChoice automaticChoice(double estimate, int channels, int jpegQuality, bool fineSamples) {
    const Row& r = channels == 1 ? rowFor(kGrey, estimate) : rowFor(kColour, estimate);
    if (jpegQuality <= 0 && fineSamples && estimate < kSubLevelNoise)
        return AutomaticChoice{kSubLevelWindows, r.png.sigmaFactor};
    if (jpegQuality <= 0)
        return r.png;
    auto column = [jpegQuality](const Row& row) {
        return jpegQuality >= 90   ? row.jpegFrom90
               : jpegQuality >= 80 ? row.jpegFrom80
                                   : row.jpegBelow80;
    };
    // The strength of the reading the table was fitted to (its row and factor), for this
    // reading; the windows of this reading's row, as the manual page lists them.
    const double ratio = channels == 1 ? readingRatio(kGreyReading, estimate, jpegQuality)
                                       : readingRatio(kColourReading, estimate, jpegQuality);
    const double fitted = estimate * ratio;
    const Row& f = channels == 1 ? rowFor(kGrey, fitted) : rowFor(kColour, fitted);
    return AutomaticChoice{column(r).windows, column(f).sigmaFactor * ratio};
}

AutomaticChoice temporalChoice(double estimate, int channels, int jpegQuality) {
    if (jpegQuality > 0)
        return automaticChoice(estimate, channels, jpegQuality);
    const TemporalRow* row = &kTemporal[std::size(kTemporal) - 1];
    for (const TemporalRow& r : kTemporal)
        if (estimate < r.below) {
            row = &r;
            break;
        }
    return channels == 1 ? row->grey : row->colour;
}

WindowSizes temporalWindows(double sigma, int channels) {
    return temporalChoice(sigma, channels, 0).windows;
}

WindowSizes defaultWindows(double sigma, int channels, bool fineSamples) {
    return automaticChoice(sigma, channels, 0, fineSamples).windows;
}

WindowSizes chosenWindows(WindowSizes automatic, int templateSize, int searchSize) {
    WindowSizes w{templateSize ? templateSize : automatic.templateSize,
                  searchSize ? searchSize : automatic.searchSize};
    if (!templateSize && w.templateSize > w.searchSize)
        w.templateSize = w.searchSize;
    if (!searchSize && w.searchSize < w.templateSize)
        w.searchSize = w.templateSize;
    return w;
}

} // namespace nlmeans
