// noise_estimate.cpp - block-wise Immerkaer noise estimation, in integers, a block row at a time.
#include "noise_estimate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include "band_runner.h"
#include "gaussian.h"
#include "source_rows.h"

namespace nlmeans {
namespace {

constexpr int kBlock = 8;           // residual pixels per block side
constexpr double kFlatShare = 0.1;  // the statistics keep the flattest tenth of the blocks
constexpr double kWeakShare = 0.05; // the mean read: the flattest twentieth of the image

// Per block and channel: the sum of r * r over the block's residuals, r the response of
//   1 -2  1
//  -2  4 -2
//   1 -2  1
// whose squared weights sum to 36, so for white noise of variance s^2 the mean of r * r / 36
// is s^2. |r| <= 16 * 255 (16 * 65535 for 16-bit samples), so a block's sum stays below
// 2^53 and converts to double exactly. Each channel of a block is a value of its own, and only a
// channel that clips is left out: under strong noise nearly every block of a colour image has some
// clipped sample in one of its channels, and the few blocks left whole are those whose noise
// happened to be small.
struct BlockSum {
    std::int64_t squares;
    bool clipped; // some sample of this channel the block reads is 0 or the largest (255, 65535)
};

// The block grid of an image: blocks of `side` residuals, bx x by of them, per filtered
// channel. Small images get smaller blocks, down to one block over the whole interior.
struct BlockGrid {
    int side, bx, by;
};

BlockGrid gridOf(int width, int height) {
    if (width < 3 || height < 3)
        return BlockGrid{1, 0, 0};
    const int side = std::min({kBlock, width - 2, height - 2});
    return BlockGrid{side, (width - 2) / side, (height - 2) / side};
}

// The blocks a region owns along one side: those whose first residual, 1 + i * side, lies in
// [start, start + length).
void ownedBlocks(int start, int length, int side, int count, int* first, int* end) {
    *first = std::max(0, (start - 1 + side - 1) / side);
    *end = start + length >= 2 ? std::min(count, (start + length - 2) / side + 1) : 0;
    *end = std::max(*end, *first);
}

// The source of a region's blocks: `buffer` holds the image's pixels from (originX, originY).
struct BlockSource {
    ImageView buffer;
    int originX, originY;
    const std::uint8_t* row(int y) const { return buffer.row(y - originY); }
    std::ptrdiff_t column(int x) const {
        return static_cast<std::ptrdiff_t>(x - originX) * buffer.channels;
    }
};

// Sums of blocks i0 ... i1 - 1 of block row j (residual (x, y) reads pixels x - 1 ... x + 1 of
// rows y - 1 ... y + 1) into out, block by block, channel by channel, for samples of type S
// (clipped at 0 and the type's largest value; |r| <= 16 * 65535 keeps a block's sum below 2^53).
// The rows are read whole, every interleaved sample (alpha too) at once: each sample's squares
// summed down the block row, then a block's samples of one channel added. Integer sums, so the
// same as block by block; 8-bit ones fit 32 bits (|r| <= 16 * 255, 64 squares to a block).
template <class S>
void sumBlockRowOf(const BlockSource& image, int c, int block, int j, int i0, int i1,
                   BlockSum* out) {
    if (i1 <= i0)
        return;
    using Sum = std::conditional_t<sizeof(S) == 1, std::int32_t, std::int64_t>;
    constexpr S kLargest = std::numeric_limits<S>::max();
    const int step = image.buffer.channels;
    const int across = block * step;  // samples of a block's row of residuals
    const int first = 1 + i0 * block; // the first residual pixel
    const std::size_t n = static_cast<std::size_t>(i1 - i0) * across;
    const std::size_t read = n + 2 * static_cast<std::size_t>(step); // the pixels either side too
    auto at = [&](int y, int x) {
        return reinterpret_cast<const S*>(image.row(y)) + image.column(x);
    };
    std::vector<std::uint8_t> clips(read, 0);
    std::vector<Sum> squares(n, 0);
    const int y0 = 1 + j * block;
    for (int y = y0 - 1; y <= y0 + block; ++y) {
        const S* row = at(y, first - 1);
        for (std::size_t k = 0; k < read; ++k)
            clips[k] |= static_cast<std::uint8_t>((row[k] == 0) | (row[k] == kLargest));
    }
    const std::ptrdiff_t l = -step, r = step;
    for (int y = y0; y < y0 + block; ++y) {
        const S* up = at(y - 1, first);
        const S* mid = at(y, first);
        const S* down = at(y + 1, first);
        for (std::size_t k = 0; k < n; ++k) {
            const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(k);
            const std::int32_t v = std::int32_t{up[m + l]} - 2 * up[m] + up[m + r] -
                                   2 * mid[m + l] + 4 * mid[m] - 2 * mid[m + r] + down[m + l] -
                                   2 * down[m] + down[m + r];
            squares[k] += static_cast<Sum>(v) * v;
        }
    }
    // Block i's residuals are samples i x across ...; the pixels it reads start at the same
    // index of clips, one pixel to the left.
    for (int i = 0; i < i1 - i0; ++i) {
        const std::size_t at0 = static_cast<std::size_t>(i) * across;
        for (int ch = 0; ch < c; ++ch) {
            std::int64_t sum = 0;
            bool clipped = false;
            for (std::size_t k = at0 + ch; k < at0 + across; k += step)
                sum += squares[k];
            for (std::size_t k = at0 + ch; k < at0 + across + 2 * step; k += step)
                clipped = clipped || clips[k] != 0;
            *out++ = BlockSum{sum, clipped};
        }
    }
}

void sumBlockRow(const BlockSource& image, int c, int block, int j, int i0, int i1, BlockSum* out) {
    if (image.buffer.sampleBytes == 2)
        sumBlockRowOf<std::uint16_t>(image, c, block, j, i0, i1, out);
    else
        sumBlockRowOf<std::uint8_t>(image, c, block, j, i0, i1, out);
}

// The position of the percentile read among n values.
std::uint64_t percentileRank(std::uint64_t n) {
    return static_cast<std::uint64_t>(kFlatShare * static_cast<double>(n - 1));
}

// How many of n block values the estimate averages: the flattest kWeakShare of them, at least one.
std::uint64_t flatCount(std::uint64_t n) {
    return static_cast<std::uint64_t>(kWeakShare * static_cast<double>(n - 1)) + 1;
}

double percentile(std::vector<double> values, double share) {
    const std::size_t k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// Pure unit-variance noise, side x side samples from a fixed seed, and its blocks' sums of
// squared residuals (real-valued, so summed in doubles).
std::vector<double> pureNoiseBlockSquares(int block, int blocksPerSide) {
    const int side = block * blocksPerSide + 2;
    std::vector<double> noise(static_cast<std::size_t>(side) * side);
    GaussianSource source(0x6e6f697365ull);
    for (double& s : noise)
        s = source.next();
    auto at = [&](int x, int y) { return noise[static_cast<std::size_t>(y) * side + x]; };
    std::vector<double> squares;
    for (int j = 0; j < blocksPerSide; ++j) {
        const int y0 = 1 + j * block;
        for (int i = 0; i < blocksPerSide; ++i) {
            const int x0 = 1 + i * block;
            double sum = 0.0;
            for (int y = y0; y < y0 + block; ++y)
                for (int x = x0; x < x0 + block; ++x) {
                    const double r = at(x - 1, y - 1) - 2 * at(x, y - 1) + at(x + 1, y - 1) -
                                     2 * at(x - 1, y) + 4 * at(x, y) - 2 * at(x + 1, y) +
                                     at(x - 1, y + 1) - 2 * at(x, y + 1) + at(x + 1, y + 1);
                    sum += r * r;
                }
            squares.push_back(sum);
        }
    }
    return squares;
}

// The percentile of block variances that pure unit-variance noise gives: below 1, since
// even the blocks of a pure-noise image vary around their mean. The same for any number of
// channels, since every channel of a block is a value of its own.
double computePercentileOfPureNoise(int block) {
    return percentile(pureNoiseBlockSquares(block, 40), kFlatShare) / (36.0 * block * block);
}

// The mean of the flattest share of pure unit-variance noise's block variances: many blocks,
// so that the few the mean takes are many too.
double computeFlatMeanOfPureNoise(int block) {
    std::vector<double> v = pureNoiseBlockSquares(block, 100);
    std::sort(v.begin(), v.end());
    const auto k = static_cast<std::size_t>(flatCount(v.size()));
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i)
        sum += v[i];
    return sum / static_cast<double>(k) / (36.0 * block * block);
}

} // namespace

// Calibrations by block side (1 ... kBlock), computed once each.
double percentileOfPureNoise(int block) {
    static std::once_flag once[kBlock + 1];
    static double value[kBlock + 1];
    std::call_once(once[block], [&] { value[block] = computePercentileOfPureNoise(block); });
    return value[block];
}

double flatMeanOfPureNoise(int block) {
    static std::once_flag once[kBlock + 1];
    static double value[kBlock + 1];
    std::call_once(once[block], [&] { value[block] = computeFlatMeanOfPureNoise(block); });
    return value[block];
}

BlockSums blockSums(const ImageView& source, const ImageRegion& region, int threads,
                    const SourceRows& sourceRows, bool* sourceFailed,
                    const std::function<void()>& alongside) {
    BlockSums out;
    out.imageWidth = region.imageWidth;
    out.imageHeight = region.imageHeight;
    out.channels = filteredChannels(source.channels);
    const BlockGrid grid = gridOf(region.imageWidth, region.imageHeight);
    const int c = out.channels, block = grid.side;
    int i0, i1, j0, j1;
    ownedBlocks(region.x, region.width, block, grid.bx, &i0, &i1);
    ownedBlocks(region.y, region.height, block, grid.by, &j0, &j1);
    const std::size_t perRow = static_cast<std::size_t>(i1 - i0) * c;
    std::vector<BlockSum> sums(perRow * static_cast<std::size_t>(j1 - j0));
    const BlockSource image{source, region.sourceX, region.sourceY};
    // Each task sums a group of block rows; groups of several rows keep tasks long enough.
    const int rowsPerTask = std::max(1, 64 / block);
    const int tasks = (j1 - j0 + rowsPerTask - 1) / rowsPerTask;
    std::atomic<bool> failed{false};
    const int extra = alongside ? 1 : 0; // the first task, taken before any group of rows
    runTasks(tasks + extra, threads, [&](int task, int) {
        if (task < extra) {
            alongside();
            return;
        }
        const int first = j0 + (task - extra) * rowsPerTask;
        const int end = std::min(j1, first + rowsPerTask);
        // Block row j reads image rows up to 1 + (j + 1) * block.
        if (sourceRows &&
            !waitForSourceRows(sourceRows,
                               std::min(source.height, 2 + end * block - region.sourceY))) {
            failed = true;
            return;
        }
        for (int j = first; j < end; ++j)
            sumBlockRow(image, c, block, j, i0, i1,
                        sums.data() + static_cast<std::size_t>(j - j0) * perRow);
    });
    if (sourceFailed)
        *sourceFailed = failed;
    for (const BlockSum& b : sums)
        (b.clipped ? out.clipped : out.unclipped).push_back(b.squares);
    out.unclippedCount = out.unclipped.size();
    out.clippedCount = out.clipped.size();
    return out;
}

std::uint64_t blockCount(int imageWidth, int imageHeight, int channels) {
    const BlockGrid grid = gridOf(imageWidth, imageHeight);
    return static_cast<std::uint64_t>(grid.bx) * static_cast<std::uint64_t>(grid.by) *
           static_cast<std::uint64_t>(channels);
}

std::uint64_t regionBlockCount(const ImageRegion& region, int channels) {
    const BlockGrid grid = gridOf(region.imageWidth, region.imageHeight);
    int i0, i1, j0, j1;
    ownedBlocks(region.x, region.width, grid.side, grid.bx, &i0, &i1);
    ownedBlocks(region.y, region.height, grid.side, grid.by, &j0, &j1);
    return static_cast<std::uint64_t>(i1 - i0) * static_cast<std::uint64_t>(j1 - j0) *
           static_cast<std::uint64_t>(channels);
}

std::uint64_t valuesKept(int imageWidth, int imageHeight, int channels) {
    const std::uint64_t n = blockCount(imageWidth, imageHeight, channels);
    return n == 0 ? 0 : percentileRank(n) + 1;
}

void keepSmallest(BlockSums& sums) {
    const std::uint64_t keep = valuesKept(sums.imageWidth, sums.imageHeight, sums.channels);
    for (std::vector<std::int64_t>* v : {&sums.unclipped, &sums.clipped}) {
        if (v->size() > keep) { // then keep fits a size_t
            std::nth_element(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(keep), v->end());
            v->resize(static_cast<std::size_t>(keep));
        }
        std::sort(v->begin(), v->end());
    }
}

bool mergeBlockSums(BlockSums& into, const BlockSums& other) {
    if (into.imageWidth != other.imageWidth || into.imageHeight != other.imageHeight ||
        into.channels != other.channels || into.sampleType != other.sampleType)
        return false;
    into.unclippedCount += other.unclippedCount;
    into.clippedCount += other.clippedCount;
    const std::uint64_t keep = valuesKept(into.imageWidth, into.imageHeight, into.channels);
    auto merge = [keep](std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
        std::vector<std::int64_t> both(a.size() + b.size());
        std::merge(a.begin(), a.end(), b.begin(), b.end(), both.begin());
        if (both.size() > keep)
            both.resize(static_cast<std::size_t>(keep));
        a.swap(both);
    };
    merge(into.unclipped, other.unclipped);
    merge(into.clipped, other.clipped);
    return true;
}

double estimateFrom(BlockSums sums) {
    const BlockGrid grid = gridOf(sums.imageWidth, sums.imageHeight);
    if (grid.bx == 0)
        return 0.0;
    // Every channel of a block that touches a clipped sample is left out, unless all do.
    const bool anyWhole = sums.unclippedCount > 0;
    std::vector<std::int64_t>& values = anyWhole ? sums.unclipped : sums.clipped;
    const std::uint64_t n = anyWhole ? sums.unclippedCount : sums.clippedCount;
    // Only the smallest values are read, in ascending order: those up to the tenth's rank (kept,
    // so below values.size()).
    const auto rank = static_cast<std::size_t>(percentileRank(n));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank));
    const double scale = 36.0 * grid.side * static_cast<double>(grid.side);
    // Squares below 2^53 convert exactly, and division by one positive scale keeps their order.
    const double tenth =
        static_cast<double>(values[rank]) / scale / percentileOfPureNoise(grid.side);
    // The flattest blocks' mean, added in ascending order: the same sum for any split.
    const auto k = static_cast<std::size_t>(flatCount(n));
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i)
        sum += static_cast<double>(values[i]);
    const double weakest = sum / static_cast<double>(k) / scale / flatMeanOfPureNoise(grid.side);
    // Weighed by the share of blocks that do not clip: where few are left (strong noise, large
    // saturated areas) the flattest of them are too few and too near the clipped ones to trust
    // alone, and the tenth's percentile holds better.
    const double whole = anyWhole ? static_cast<double>(sums.unclippedCount) /
                                        static_cast<double>(sums.unclippedCount + sums.clippedCount)
                                  : 0.0;
    return std::sqrt(whole * weakest + (1.0 - whole) * tenth);
}

double estimateNoiseSigma(const ImageView& image, int threads, const SourceRows& sourceRows) {
    if (image.width < 3 || image.height < 3)
        return 0.0;
    bool failed = false;
    // The calibration on pure noise, made once per process, takes as long as the block sums of
    // a large image: a worker makes it while the others sum blocks or wait for their rows.
    const int side = gridOf(image.width, image.height).side;
    BlockSums sums = blockSums(image, ImageRegion::whole(image.width, image.height), threads,
                               sourceRows, &failed, [side] {
                                   percentileOfPureNoise(side);
                                   flatMeanOfPureNoise(side);
                               });
    if (failed)
        return -1.0;
    return estimateFrom(std::move(sums));
}

} // namespace nlmeans
