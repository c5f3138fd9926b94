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

// A grey frame searched with its neighbours has candidates in every frame of the window, most
// of them in the frames the scene moved through: a small search per frame keeps the
// candidates near where the scene is, and a larger patch tells its matches from the rest of
// the window's many candidates. Chosen by tools/temporal_study.py on the tuning sequences of
// bench/video_sequences.txt (radius 2, noise 5 ... 40; docs/temporal.md).
struct TemporalRow {
    double below; // estimate
    AutomaticChoice grey;
};

constexpr TemporalRow kGreyTemporal[] = {
    {25.0, {{7, 9}, 0.8}},
    {kNoLimit, {{7, 9}, 0.75}},
};

template <std::size_t N> const Row& rowFor(const Row (&rows)[N], double estimate) {
    for (const Row& r : rows)
        if (estimate < r.below)
            return r;
    return rows[N - 1];
}

} // namespace

AutomaticChoice automaticChoice(double estimate, int channels, int jpegQuality) {
    const Row& r = channels == 1 ? rowFor(kGrey, estimate) : rowFor(kColour, estimate);
    if (jpegQuality <= 0)
        return r.png;
    return jpegQuality >= 90 ? r.jpegFrom90 : jpegQuality >= 80 ? r.jpegFrom80 : r.jpegBelow80;
}

AutomaticChoice temporalChoice(double estimate, int channels, int jpegQuality) {
    if (channels != 1 || jpegQuality > 0)
        return automaticChoice(estimate, channels, jpegQuality);
    for (const TemporalRow& r : kGreyTemporal)
        if (estimate < r.below)
            return r.grey;
    return kGreyTemporal[std::size(kGreyTemporal) - 1].grey;
}

WindowSizes temporalWindows(double sigma, int channels) {
    return temporalChoice(sigma, channels, 0).windows;
}

WindowSizes defaultWindows(double sigma, int channels) {
    return automaticChoice(sigma, channels, 0).windows;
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
