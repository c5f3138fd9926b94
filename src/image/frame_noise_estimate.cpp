// frame_noise_estimate.cpp - noise from the differences between neighbouring frames, in
// integers, a row of regions at a time.
#include "frame_noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include "band_runner.h"
#include "gaussian.h"
#include "noise_estimate.h"

namespace nlmeans {
namespace {

constexpr int kBlock = 8;           // pixels per block side
constexpr int kRegionBlocks = 4;    // blocks per region side: a region shares one shift
constexpr int kShift = 3;           // the largest shift tried, either way, in both directions
constexpr double kFlatShare = 0.05; // the flattest twentieth of the blocks is read
constexpr double kFloor = 0.5;      // the frame-difference estimate lowers the still one this far
constexpr int kRegion = kBlock * kRegionBlocks;
constexpr int kShifts = (2 * kShift + 1) * (2 * kShift + 1);

// One channel of one block of `current` against `other` at its region's shift.
struct BlockDifference {
    std::int64_t squares; // the sum of squared differences
    bool clipped;         // some sample of either block is 0 or the largest
};

// The regions of a frame: they start kShift pixels in, so that every shift stays inside.
struct RegionGrid {
    int rx, ry;
};

RegionGrid gridOf(int width, int height) {
    if (width < kRegion + 2 * kShift || height < kRegion + 2 * kShift)
        return RegionGrid{0, 0};
    return RegionGrid{(width - 2 * kShift) / kRegion, (height - 2 * kShift) / kRegion};
}

// 8- and 16-bit samples clip at 0 and their largest value; the calibration's signed noise
// never does.
template <class S> bool isClipped(S s) {
    if constexpr (std::is_signed_v<S>)
        return false;
    else
        return s == 0 || s == std::numeric_limits<S>::max();
}

template <class S> const S* sampleAt(const ImageView& v, int x, int y, int ch) {
    return reinterpret_cast<const S*>(v.row(y)) + static_cast<std::ptrdiff_t>(x) * v.channels + ch;
}

// The blocks of region (gx, gy) at the shift whose sum over the region (all `c` channels) is
// smallest (the first in the order of the loops among equal ones), into out: block rows, then
// blocks, then channels. |difference| <= 65535, so a region's sum stays far below 2^63.
template <class S>
void regionDifferences(const ImageView& current, const ImageView& other, int c, int gx, int gy,
                       BlockDifference* out) {
    constexpr int kValues = kRegionBlocks * kRegionBlocks;
    std::int64_t best[kValues * 3] = {}, sums[kValues * 3];
    std::int64_t bestTotal = std::numeric_limits<std::int64_t>::max();
    int bestDx = 0, bestDy = 0;
    const int x0 = kShift + gx * kRegion, y0 = kShift + gy * kRegion;
    for (int dy = -kShift; dy <= kShift; ++dy)
        for (int dx = -kShift; dx <= kShift; ++dx) {
            std::fill(sums, sums + kValues * c, 0);
            for (int y = 0; y < kRegion; ++y)
                for (int ch = 0; ch < c; ++ch) {
                    const S* a = sampleAt<S>(current, x0, y0 + y, ch);
                    const S* b = sampleAt<S>(other, x0 + dx, y0 + y + dy, ch);
                    std::int64_t* blockRow = sums + (y / kBlock) * kRegionBlocks * c + ch;
                    for (int x = 0; x < kRegion; ++x) {
                        const std::int64_t d = std::int64_t{a[x * current.channels]} -
                                               std::int64_t{b[x * other.channels]};
                        blockRow[(x / kBlock) * c] += d * d;
                    }
                }
            std::int64_t total = 0;
            for (int i = 0; i < kValues * c; ++i)
                total += sums[i];
            if (total < bestTotal) {
                bestTotal = total;
                bestDx = dx;
                bestDy = dy;
                std::copy(sums, sums + kValues * c, best);
            }
        }
    for (int by = 0; by < kRegionBlocks; ++by)
        for (int bx = 0; bx < kRegionBlocks; ++bx)
            for (int ch = 0; ch < c; ++ch) {
                bool clipped = false;
                for (int y = 0; y < kBlock; ++y) {
                    const int ya = y0 + by * kBlock + y, xa = x0 + bx * kBlock;
                    const S* a = sampleAt<S>(current, xa, ya, ch);
                    const S* b = sampleAt<S>(other, xa + bestDx, ya + bestDy, ch);
                    for (int x = 0; x < kBlock; ++x)
                        clipped = clipped || isClipped(a[x * current.channels]) ||
                                  isClipped(b[x * other.channels]);
                }
                const int i = (by * kRegionBlocks + bx) * c + ch;
                *out++ = BlockDifference{best[i], clipped};
            }
}

// Every region's blocks, a row of regions per task.
template <class S>
std::vector<BlockDifference> blockDifferences(const ImageView& current, const ImageView& other,
                                              int threads) {
    const RegionGrid grid = gridOf(current.width, current.height);
    const int c = filteredChannels(current.channels);
    const std::size_t perRegion = static_cast<std::size_t>(kRegionBlocks) * kRegionBlocks * c;
    std::vector<BlockDifference> blocks(perRegion * static_cast<std::size_t>(grid.rx) *
                                        static_cast<std::size_t>(grid.ry));
    runTasks(grid.ry, threads, [&](int gy, int) {
        for (int gx = 0; gx < grid.rx; ++gx)
            regionDifferences<S>(current, other, c, gx, gy,
                                 blocks.data() +
                                     (static_cast<std::size_t>(gy) * grid.rx + gx) * perRegion);
    });
    return blocks;
}

// The mean squared difference per pixel of the flattest blocks that touch no clipped sample,
// added in ascending order; negative without such blocks.
double flatMeanSquare(const std::vector<BlockDifference>& blocks) {
    std::vector<std::int64_t> values;
    for (const BlockDifference& b : blocks)
        if (!b.clipped)
            values.push_back(b.squares);
    if (values.empty())
        return -1.0;
    const std::size_t k =
        static_cast<std::size_t>(kFlatShare * static_cast<double>(values.size() - 1)) + 1;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k - 1),
                     values.end());
    std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k));
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i)
        sum += static_cast<double>(values[i]);
    return sum / static_cast<double>(k) / (kBlock * kBlock);
}

// What flatMeanSquare gives for two frames of pure noise of unit variance: below 2 (the
// variance of a difference of two such samples), since the shift of each region is chosen
// for its smallest sum and the flattest blocks are the ones read. Noise of standard
// deviation 1000, rounded, stands for it (the rounding adds 1/12 to a variance of 10^6).
double computeFlatMeanOfPureNoise() {
    constexpr int kSide = 24 * kRegion + 2 * kShift;
    constexpr double kScale = 1000.0;
    std::vector<std::int32_t> frames[2];
    GaussianSource source(0x6672616d6573ull);
    for (std::vector<std::int32_t>& f : frames) {
        f.resize(static_cast<std::size_t>(kSide) * kSide);
        for (std::int32_t& s : f)
            s = static_cast<std::int32_t>(std::lround(kScale * source.next()));
    }
    const auto view = [](const std::vector<std::int32_t>& f) {
        return ImageView{reinterpret_cast<const std::uint8_t*>(f.data()),
                         static_cast<std::ptrdiff_t>(kSide * sizeof(std::int32_t)),
                         kSide,
                         kSide,
                         1,
                         static_cast<int>(sizeof(std::int32_t))};
    };
    return flatMeanSquare(blockDifferences<std::int32_t>(view(frames[0]), view(frames[1]), 1)) /
           (kScale * kScale);
}

double flatMeanOfPureNoise() {
    static std::once_flag once;
    static double value;
    std::call_once(once, [] { value = computeFlatMeanOfPureNoise(); });
    return value;
}

} // namespace

double frameDifferenceSigma(const ImageView& current, const ImageView& other, int threads) {
    const RegionGrid grid = gridOf(current.width, current.height);
    if (grid.rx == 0 || grid.ry == 0)
        return -1.0;
    const double mean = flatMeanSquare(
        current.sampleBytes == 2 ? blockDifferences<std::uint16_t>(current, other, threads)
                                 : blockDifferences<std::uint8_t>(current, other, threads));
    return mean < 0.0 ? -1.0 : std::sqrt(mean / flatMeanOfPureNoise());
}

double frameNoiseSigma(const std::vector<ImageView>& frames, int current, int threads) {
    const ImageView& frame = frames[static_cast<std::size_t>(current)];
    const double still = estimateNoiseSigma(frame, threads);
    double moving = -1.0;
    for (const int neighbour : {current - 1, current + 1})
        if (neighbour >= 0 && neighbour < static_cast<int>(frames.size()))
            moving = std::max(
                moving,
                frameDifferenceSigma(frame, frames[static_cast<std::size_t>(neighbour)], threads));
    if (moving < 0.0)
        return still;
    return std::min(still, std::max(moving, kFloor * still));
}

} // namespace nlmeans
