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

constexpr int kBlock = 8;           // residual pixels per block side
constexpr double kFlatShare = 0.1;  // the percentile read: the flattest tenth of the image
constexpr double kWeakShare = 0.05; // the blocks averaged: the flattest twentieth of the image

struct Plane {
    int w = 0, h = 0, c = 0;
    std::vector<double> v;          // w * h * c samples
    std::vector<std::uint8_t> clip; // per sample: at 0 or 255
    std::size_t index(int x, int y, int ch) const {
        return (static_cast<std::size_t>(y) * w + x) * c + ch;
    }
    double at(int x, int y, int ch) const { return v[index(x, y, ch)]; }
};

// Sum of r * r per block and channel (divided by 36 x the block's residuals, the mean of
// r * r / 36), r the response of
//   1 -2  1
//  -2  4 -2
//   1 -2  1
// whose squared weights sum to 36, so for white noise of variance s^2 the mean is s^2.
// Each channel of a block is a value of its own, and only a channel that clips is left out:
// under strong noise nearly every block of a colour image has some clipped sample in one
// of its channels, and the few blocks left whole are those whose noise happened to be small.
std::vector<double> blockSquares(const Plane& p, int block, bool skipClipped) {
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
                out.push_back(sum);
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

// The mean of the smallest kWeakShare of the values (at least one), added in ascending order.
double flatMean(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t k =
        static_cast<std::size_t>(kWeakShare * static_cast<double>(values.size() - 1)) + 1;
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i)
        sum += values[i];
    return sum / static_cast<double>(k);
}

// What pure unit-variance noise gives (one channel; the same for any number, since every
// channel of a block is a value of its own): the tenth's percentile and the flattest blocks'
// mean of the block variances, both below 1, since even the blocks of pure noise vary.
std::vector<double> pureNoiseSquares(int block, int blocksPerSide) {
    Plane p;
    p.w = p.h = block * blocksPerSide + 2;
    p.c = 1;
    p.v.resize(static_cast<std::size_t>(p.w) * p.h);
    nlmeans::GaussianSource noise(0x6e6f697365ull);
    for (double& s : p.v)
        s = noise.next();
    return blockSquares(p, block, false);
}

double percentileOfPureNoise(int block) {
    return percentile(pureNoiseSquares(block, 40), kFlatShare) / (36.0 * block * block);
}

double flatMeanOfPureNoise(int block) {
    return flatMean(pureNoiseSquares(block, 100)) / (36.0 * block * block);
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
    std::vector<double> squares = blockSquares(p, block, true);
    const std::size_t blocks = static_cast<std::size_t>((p.w - 2) / block) * ((p.h - 2) / block) *
                               static_cast<std::size_t>(p.c);
    // The share of block channels that touch no clipped sample weighs the flattest blocks' mean
    // against the tenth's percentile.
    const double whole = static_cast<double>(squares.size()) / static_cast<double>(blocks);
    if (squares.empty()) // everything touches a clipped sample: use it anyway
        squares = blockSquares(p, block, false);
    const double scale = 36.0 * block * block;
    const double tenth = percentile(squares, kFlatShare) / scale / percentileOfPureNoise(block);
    const double weakest = flatMean(squares) / scale / flatMeanOfPureNoise(block);
    return std::sqrt(whole * weakest + (1.0 - whole) * tenth);
}

} // namespace nlmeans_reference
