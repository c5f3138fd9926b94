// noise_estimate.cpp - block-wise Immerkaer noise estimation, in integers, a block row at a time.
#include "noise_estimate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "band_runner.h"
#include "gaussian.h"
#include "source_rows.h"

namespace nlmeans {
namespace {

constexpr int kBlock = 8;          // residual pixels per block side
constexpr double kFlatShare = 0.1; // the percentile read: the flattest tenth of the image

// Per block and channel: the sum of r * r over the block's residuals, r the response of
//   1 -2  1
//  -2  4 -2
//   1 -2  1
// whose squared weights sum to 36, so for white noise of variance s^2 the mean of r * r / 36
// is s^2. |r| <= 16 * 255, so a block's sum stays far below 2^53 and converts to double
// exactly. Each channel of a block is a value of its own, and only a channel that clips is
// left out: under strong noise nearly every block of a colour image has some clipped sample
// in one of its channels, and the few blocks left whole are those whose noise happened to be
// small.
struct BlockSum {
    std::int64_t squares;
    bool clipped; // some sample of this channel the block reads is 0 or 255
};

// Sums of block row j (blocks of `block` residuals; residual (x, y) reads pixels x - 1 ...
// x + 1 of rows y - 1 ... y + 1) into out[0 ... bx * c - 1], block by block, channel by channel.
void sumBlockRow(const ImageView& image, int c, int block, int j, int bx, BlockSum* out) {
    const int step = image.channels;
    const int y0 = 1 + j * block;
    for (int i = 0; i < bx; ++i) {
        const int x0 = 1 + i * block;
        for (int ch = 0; ch < c; ++ch) {
            bool clipped = false;
            for (int y = y0 - 1; y <= y0 + block; ++y) {
                const std::uint8_t* row = image.row(y);
                for (int x = x0 - 1; x <= x0 + block; ++x) {
                    const std::uint8_t s = row[static_cast<std::ptrdiff_t>(x) * step + ch];
                    clipped = clipped || s == 0 || s == 255;
                }
            }
            std::int64_t sum = 0;
            for (int y = y0; y < y0 + block; ++y) {
                const std::uint8_t* up = image.row(y - 1);
                const std::uint8_t* mid = image.row(y);
                const std::uint8_t* down = image.row(y + 1);
                for (int x = x0; x < x0 + block; ++x) {
                    const std::ptrdiff_t l = static_cast<std::ptrdiff_t>(x - 1) * step + ch;
                    const std::ptrdiff_t m = l + step, r = m + step;
                    const int v = up[l] - 2 * up[m] + up[r] - 2 * mid[l] + 4 * mid[m] - 2 * mid[r] +
                                  down[l] - 2 * down[m] + down[r];
                    sum += v * v;
                }
            }
            out[i * c + ch] = BlockSum{sum, clipped};
        }
    }
}

std::vector<double> blockVariances(const std::vector<BlockSum>& sums, int block, bool skipClipped) {
    std::vector<double> out;
    out.reserve(sums.size());
    const double scale = 36.0 * block * block;
    for (const BlockSum& b : sums)
        if (!skipClipped || !b.clipped)
            out.push_back(static_cast<double>(b.squares) / scale);
    return out;
}

double percentile(std::vector<double> values, double share) {
    const std::size_t k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// The percentile of block variances that pure unit-variance noise gives: below 1, since
// even the blocks of a pure-noise image vary around their mean. The same for any number of
// channels, since every channel of a block is a value of its own. The noise is real-valued,
// so its squares are summed in doubles.
double computePercentileOfPureNoise(int block) {
    constexpr int channels = 1;
    constexpr int kBlocksPerSide = 40;
    const int side = block * kBlocksPerSide + 2;
    std::vector<double> noise(static_cast<std::size_t>(side) * side * channels);
    GaussianSource source(0x6e6f697365ull);
    for (double& s : noise)
        s = source.next();
    std::vector<double> variances;
    for (int j = 0; j < kBlocksPerSide; ++j) {
        const int y0 = 1 + j * block;
        for (int i = 0; i < kBlocksPerSide; ++i) {
            const int x0 = 1 + i * block;
            double sum = 0.0;
            for (int y = y0; y < y0 + block; ++y)
                for (int x = x0; x < x0 + block; ++x)
                    for (int ch = 0; ch < channels; ++ch) {
                        auto at = [&](int xx, int yy) {
                            return noise[(static_cast<std::size_t>(yy) * side + xx) * channels +
                                         ch];
                        };
                        const double r = at(x - 1, y - 1) - 2 * at(x, y - 1) + at(x + 1, y - 1) -
                                         2 * at(x - 1, y) + 4 * at(x, y) - 2 * at(x + 1, y) +
                                         at(x - 1, y + 1) - 2 * at(x, y + 1) + at(x + 1, y + 1);
                        sum += r * r;
                    }
            variances.push_back(sum / (36.0 * block * block));
        }
    }
    return percentile(std::move(variances), kFlatShare);
}

// Calibrations by block side (1 ... kBlock), computed once each.
double percentileOfPureNoise(int block) {
    static std::once_flag once[kBlock + 1];
    static double value[kBlock + 1];
    std::call_once(once[block], [&] { value[block] = computePercentileOfPureNoise(block); });
    return value[block];
}

} // namespace

double estimateNoiseSigma(const ImageView& image, int threads, const SourceRows& sourceRows) {
    if (image.width < 3 || image.height < 3)
        return 0.0;
    const int c = filteredChannels(image.channels);
    // Small images get smaller blocks, down to one block over the whole interior.
    const int block = std::min({kBlock, image.width - 2, image.height - 2});
    const int bx = (image.width - 2) / block, by = (image.height - 2) / block;
    std::vector<BlockSum> sums(static_cast<std::size_t>(bx) * by * c);
    // Each task sums a group of block rows; groups of several rows keep tasks long enough.
    const int rowsPerTask = std::max(1, 64 / block);
    const int tasks = (by + rowsPerTask - 1) / rowsPerTask;
    std::atomic<bool> sourceFailed{false};
    runTasks(tasks, threads, [&](int task, int) {
        const int end = std::min(by, (task + 1) * rowsPerTask);
        // Block row j reads image rows up to 1 + (j + 1) * block.
        if (sourceRows && !waitForSourceRows(sourceRows, std::min(image.height, 2 + end * block))) {
            sourceFailed = true;
            return;
        }
        for (int j = task * rowsPerTask; j < end; ++j)
            sumBlockRow(image, c, block, j, bx, &sums[static_cast<std::size_t>(j) * bx * c]);
    });
    if (sourceFailed)
        return -1.0;
    std::vector<double> variances = blockVariances(sums, block, true);
    if (variances.empty()) // everything touches a clipped sample: use it anyway
        variances = blockVariances(sums, block, false);
    const double flat = percentile(std::move(variances), kFlatShare);
    return std::sqrt(flat / percentileOfPureNoise(block));
}

} // namespace nlmeans
