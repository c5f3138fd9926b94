// reference_noise_estimate.cpp - block-wise Immerkaer noise estimation over a plane of doubles.
#include "reference_noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/gaussian.h"

namespace nlmeans_reference {
namespace {

constexpr int kBlock = 8;          // residual pixels per block side
constexpr double kFlatShare = 0.1; // the percentile read: the flattest tenth of the image

struct Plane {
    int w = 0, h = 0, c = 0;
    std::vector<double> v;          // w * h * c samples
    std::vector<std::uint8_t> clip; // per sample: at 0 or 255
    std::size_t index(int x, int y, int ch) const {
        return (static_cast<std::size_t>(y) * w + x) * c + ch;
    }
    double at(int x, int y, int ch) const { return v[index(x, y, ch)]; }
};

// Mean of r * r / 36 per block and channel, r the response of
//   1 -2  1
//  -2  4 -2
//   1 -2  1
// whose squared weights sum to 36, so for white noise of variance s^2 the mean is s^2.
// Each channel of a block is a value of its own, and only a channel that clips is left out:
// under strong noise nearly every block of a colour image has some clipped sample in one
// of its channels, and the few blocks left whole are those whose noise happened to be small.
std::vector<double> blockVariances(const Plane& p, int block, bool skipClipped) {
    std::vector<double> out;
    const int bx = (p.w - 2) / block, by = (p.h - 2) / block;
    for (int j = 0; j < by; ++j) {
        for (int i = 0; i < bx; ++i) {
            const int x0 = 1 + i * block, y0 = 1 + j * block;
            for (int ch = 0; ch < p.c; ++ch) {
                bool clipped = false;
                if (skipClipped) {
                    for (int y = y0 - 1; y <= y0 + block && !clipped; ++y)
                        for (int x = x0 - 1; x <= x0 + block && !clipped; ++x)
                            clipped = p.clip[p.index(x, y, ch)] != 0;
                    if (clipped)
                        continue;
                }
                double sum = 0.0;
                for (int y = y0; y < y0 + block; ++y) {
                    for (int x = x0; x < x0 + block; ++x) {
                        const double r = p.at(x - 1, y - 1, ch) - 2 * p.at(x, y - 1, ch) +
                                         p.at(x + 1, y - 1, ch) - 2 * p.at(x - 1, y, ch) +
                                         4 * p.at(x, y, ch) - 2 * p.at(x + 1, y, ch) +
                                         p.at(x - 1, y + 1, ch) - 2 * p.at(x, y + 1, ch) +
                                         p.at(x + 1, y + 1, ch);
                        sum += r * r;
                    }
                }
                out.push_back(sum / (36.0 * block * block));
            }
        }
    }
    return out;
}

double percentile(std::vector<double> values, double share) {
    const std::size_t k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// The percentile of block variances that pure unit-variance noise gives: below 1, since
// even the blocks of a pure-noise image vary around their mean. The same for any number of
// channels, since every channel of a block is a value of its own.
double percentileOfPureNoise(int block) {
    constexpr int kBlocksPerSide = 40;
    Plane p;
    p.w = p.h = block * kBlocksPerSide + 2;
    p.c = 1;
    p.v.resize(static_cast<std::size_t>(p.w) * p.h);
    nlmeans::GaussianSource noise(0x6e6f697365ull);
    for (double& s : p.v)
        s = noise.next();
    return percentile(blockVariances(p, block, false), kFlatShare);
}

} // namespace

double noiseSigma(const std::uint8_t* pixels, int width, int height, int channels) {
    if (width < 3 || height < 3)
        return 0.0;
    Plane p;
    p.w = width;
    p.h = height;
    p.c = channels >= 3 ? 3 : 1;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    p.v.resize(count * static_cast<std::size_t>(p.c));
    p.clip.resize(p.v.size());
    for (std::size_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < p.c; ++ch) {
            const std::uint8_t s = pixels[i * channels + ch];
            p.v[i * p.c + ch] = s;
            p.clip[i * p.c + ch] = s == 0 || s == 255;
        }
    }
    // Small images get smaller blocks, down to one block over the whole interior.
    const int block = std::min({kBlock, p.w - 2, p.h - 2});
    std::vector<double> variances = blockVariances(p, block, true);
    if (variances.empty()) // everything touches a clipped sample: use it anyway
        variances = blockVariances(p, block, false);
    const double flat = percentile(variances, kFlatShare);
    return std::sqrt(flat / percentileOfPureNoise(block));
}

} // namespace nlmeans_reference
