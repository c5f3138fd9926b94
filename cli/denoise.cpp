// denoise.cpp - the host side of one filter job.
#include "denoise.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "band_pool.h"
#include "border.h"
#include "nlmeans.h"

namespace nlm {
namespace {

// Copies the first `keep` channels of every pixel.
std::vector<std::uint8_t> firstChannels(const Image& in, int keep) {
    if (keep == in.channels)
        return in.pixels;
    std::vector<std::uint8_t> out(in.pixelCount() * static_cast<std::size_t>(keep));
    for (std::size_t i = 0, n = in.pixelCount(); i < n; ++i)
        std::copy_n(&in.pixels[i * in.channels], keep, &out[i * keep]);
    return out;
}

} // namespace

int bandCountFor(int height, int templateSize, int threads) {
    const long long balanced = std::max(1LL, height / (4LL * std::max(threads, 1)));
    const long long rows = std::max(2LL, std::min(3LL * templateSize, balanced));
    return static_cast<int>(std::max(1LL, (height + rows - 1) / rows));
}

Image denoise(const Image& in, const FilterSettings& s,
              const std::function<void(double)>& progress) {
    const int c = colourChannels(in.channels);
    const int w = in.width, h = in.height;
    const std::vector<std::uint8_t> plane = firstChannels(in, c);
    const Border b = aligningBorder(s.templateSize, s.searchSize);
    std::vector<std::uint8_t> bordered = addReflectedBorder(plane.data(), w, h, c, b);
    const int borderedWidth = w + b.left + b.right;
    const int borderedHeight = h + b.top + b.bottom;
    std::vector<std::uint8_t> filtered(plane.size());

    const int bands = bandCountFor(h, s.templateSize, s.threads);
    runBands(
        bands, s.threads,
        [&](int band) {
            // Every band of the job passes the same arguments but its index.
            const unsigned char* result = applyFastNLMeansAlgorithmOnImage(
                band, bands, filtered.data(), bordered.data(), s.templateSize, s.searchSize,
                s.sigma, c, h, w, c, borderedHeight, borderedWidth);
            if (!result)
                throw std::runtime_error("the filter library refused the job (see its message above)");
        },
        [&](int done) { progress(static_cast<double>(done) / bands); });

    if (c == in.channels) {
        Image out(w, h, c);
        out.pixels = std::move(filtered);
        return out;
    }
    Image out = in; // keeps alpha
    for (std::size_t i = 0, n = in.pixelCount(); i < n; ++i)
        std::copy_n(&filtered[i * c], c, &out.pixels[i * in.channels]);
    return out;
}

} // namespace nlm
