// bench_image.h - deterministic noisy test pictures and their aligned bordered copies.
#ifndef NLMEANS_BENCH_BENCH_IMAGE_H
#define NLMEANS_BENCH_BENCH_IMAGE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nlmeans.h"

namespace nlmeans_bench {

struct Picture {
    int height, width, channels;
    std::vector<std::uint8_t> bytes;
};

// Smooth shading, edges and fine texture, plus Gaussian noise of standard deviation 10:
// what the filter is meant for, so weights take realistic values.
inline Picture noisyPicture(int height, int width, int channels, std::uint32_t seed = 7) {
    Picture p{height, width, channels,
              std::vector<std::uint8_t>(static_cast<std::size_t>(height) * width * channels)};
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 10.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                double v = 90.0 + 60.0 * std::sin(x * 0.013 + ch) * std::cos(y * 0.021 - ch);
                if (((x / 40) + (y / 30)) % 3 == 0)
                    v += 50.0;
                v += 12.0 * std::sin(x * 0.9 + y * 0.7 + ch);
                v += noise(rng);
                p.bytes[(static_cast<std::size_t>(y) * width + x) * channels + ch] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
    return p;
}

// Reflected border that keeps the output in place: sr + tr on the top and left, the rest
// of the extent max(sws - 1, sr) + tws - 1 on the bottom and right.
inline Picture borderedCopy(const Picture& src, int tws, int sws) {
    const int extent = NLMEANS_BORDER_REACH(tws, sws), lead = NLMEANS_BORDER_BEFORE(tws, sws);
    Picture b{src.height + extent, src.width + extent, src.channels, {}};
    b.bytes.resize(static_cast<std::size_t>(b.height) * b.width * b.channels);
    auto reflect = [](int i, int n) {
        while (i < 0 || i >= n)
            i = i < 0 ? -i - 1 : 2 * n - i - 1;
        return i;
    };
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const int sy = reflect(y - lead, src.height), sx = reflect(x - lead, src.width);
            for (int ch = 0; ch < b.channels; ++ch)
                b.bytes[(static_cast<std::size_t>(y) * b.width + x) * b.channels + ch] =
                    src.bytes[(static_cast<std::size_t>(sy) * src.width + sx) * src.channels + ch];
        }
    return b;
}

} // namespace nlmeans_bench

#endif
