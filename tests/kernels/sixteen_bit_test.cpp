// sixteen_bit_test.cpp - the 16-bit filter: its table stays bounded for every sigma, and
// every kernel path (the straightforward one included) gives the plain reference's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "kernels/allocation.h"
#include "kernels/band_job16.h"
#include "kernels/dispatch.h"
#include "kernels/geometry.h"
#include "kernels/weight_table16.h"
#include "reference_nlmeans16.h"

namespace {

using nlmeans::Band16Job;
using nlmeans::Band16Kernel;
using nlmeans_reference::Image16;
using nlmeans_reference::Table16;

// The sigmas of the table tests, in 16-bit levels: zero, weak noise of a few levels, 8-bit
// sigmas times 257, the largest sample, and far beyond.
const double kSigmas[] = {0.0, 0.3, 2.0, 7.5, 257.0, 2570.0, 12850.0, 65535.0, 1e6, 1e200};

TEST(Table16, BoundedWithTheLastEntryZeroAndAsFineAsPromised) {
    for (int channels : {1, 3})
        for (int tws : {1, 3, 7, 51})
            for (double sigma : kSigmas) {
                SCOPED_TRACE(::testing::Message()
                             << "channels " << channels << " tws " << tws << " sigma " << sigma);
                const auto table = nlmeans::buildWeightTable16(sigma, channels, tws);
                ASSERT_GE(table->size, 1u);
                ASSERT_LE(table->size, nlmeans::largestTable16(channels));
                EXPECT_EQ(table->entries[table->size - 1], 0.0);
                const Table16 ref = nlmeans_reference::weightTable16(sigma, channels, tws);
                ASSERT_EQ(table->shift, ref.shift);
                ASSERT_EQ(table->size, ref.weights.size());
                for (std::size_t i = 0; i < table->size; ++i)
                    ASSERT_EQ(table->entries[i], ref.weights[i]) << "entry " << i;
                // One shift less would not reach the cut-off distance, and a pixel's distance
                // is resolved in steps of at most sigma^2 / 3600 (below the largest shift).
                const double reach = (2.0 + 7.0 * channels) * sigma * sigma;
                const double last = static_cast<double>(nlmeans::largestTable16(channels) - 1);
                if (table->shift > 0 && table->shift < 62) {
                    EXPECT_LT(last * std::ldexp(1.0, table->shift - 1) / (tws * tws), reach);
                    EXPECT_LE(std::ldexp(1.0, table->shift) / (tws * tws), sigma * sigma / 3600.0);
                }
                if (sigma > 0.0 && std::isfinite(reach))
                    EXPECT_LT(table->size, nlmeans::largestTable16(channels))
                        << "the cut-off lies inside the table";
            }
}

// A 16-bit picture: a ramp across the full range, a flat block, a disc of fine texture and
// noise of `noise` levels; kind 1 is the all-0 / all-65535 checkerboard (the largest sums),
// kind 2 an 8-bit picture promoted by 257.
Image16 picture16(int kind, int height, int width, int channels, std::uint32_t seed, double noise) {
    Image16 img;
    img.height = height;
    img.width = width;
    img.channels = channels;
    img.samples.resize(static_cast<std::size_t>(height) * width * channels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, noise);
    std::size_t p = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                double v;
                if (kind == 1) {
                    v = (x + y + ch) % 2 ? 65535.0 : 0.0;
                } else {
                    v = 20000.0 + 900.0 * x - 700.0 * y + 5000.0 * ch;
                    if (x > width / 2 && y < height / 3)
                        v = 40000.0;
                    if ((x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) <
                        width * height / 16)
                        v = 30000.0 + 300.0 * ((x * 7 + y * 3) % 5);
                    v += n(rng);
                    if (kind == 2)
                        v = 257.0 * std::round(std::clamp(v, 0.0, 65535.0) / 257.0);
                }
                img.samples[p++] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
            }
    return img;
}

struct Case16 {
    int channels, height, width, tws, sws;
    double sigma;
    int bands;
    int kind = 0;
    double noise = 2000.0;
    bool nearest = true;
};

std::ostream& operator<<(std::ostream& os, const Case16& c) {
    return os << "{channels " << c.channels << ", " << c.height << "x" << c.width << ", tws "
              << c.tws << ", sws " << c.sws << ", sigma " << c.sigma << ", " << c.bands
              << " bands, picture " << c.kind << ", noise " << c.noise
              << (c.nearest ? ", nearest" : ", truncated") << "}";
}

// The bordered picture of a case: its rows and columns carry every read of every output.
Image16 borderedOf(const Case16& c) {
    const int reach = static_cast<int>(nlmeans::borderedReach(c.tws, c.sws));
    return picture16(c.kind, c.height + reach, c.width + reach, c.channels,
                     static_cast<std::uint32_t>(c.height * 131 + c.width * 7 + c.tws), c.noise);
}

std::vector<std::uint16_t> referenceOf(const Case16& c, const Image16& bordered) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(c.height) * c.width * c.channels);
    nlmeans_reference::filterRows16(bordered, c.width, c.tws, c.sws,
                                    nlmeans_reference::weightTable16(c.sigma, c.channels, c.tws),
                                    c.nearest, 0, c.height, out.data());
    return out;
}

// The job of rows [first, end) of a case, writing dst with rows dstStride bytes apart.
Band16Job jobOf(const Case16& c, const Image16& bordered, const nlmeans::WeightTable16& table,
                std::uint16_t* dst, std::ptrdiff_t dstStride, int first, int end) {
    Band16Job job{};
    job.bordered = bordered.samples.data();
    job.srcStride = static_cast<std::ptrdiff_t>(bordered.width) * c.channels * 2;
    job.dst = dst;
    job.dstStride = dstStride;
    job.firstRow = first;
    job.endRow = end;
    job.width = c.width;
    job.tws = c.tws;
    job.sws = c.sws;
    job.sr = nlmeans::referenceOffset(c.sws);
    job.tr = nlmeans::templateRadius(c.tws);
    job.D = nlmeans::searchPositions(c.sws);
    job.H = nlmeans::fallbackPosition(job.D);
    job.shift = table.shift;
    job.table = table.entries.get();
    job.tableSize = static_cast<int>(table.size);
    job.nearest = c.nearest;
    return job;
}

// The kernel's output, band by band, into a destination whose rows have 3 samples of
// padding that must survive.
std::vector<std::uint16_t> kernelOf(const Case16& c, const Image16& bordered, Band16Kernel kernel) {
    const auto table = nlmeans::buildWeightTable16(c.sigma, c.channels, c.tws);
    const std::ptrdiff_t rowSamples = static_cast<std::ptrdiff_t>(c.width) * c.channels;
    std::vector<std::uint16_t> dst(static_cast<std::size_t>(c.height) * (rowSamples + 3), 0x5a5a);
    for (int b = c.bands - 1; b >= 0; --b)
        kernel(jobOf(c, bordered, *table, dst.data(), (rowSamples + 3) * 2,
                     static_cast<int>(static_cast<long long>(b) * c.height / c.bands),
                     static_cast<int>(static_cast<long long>(b + 1) * c.height / c.bands)));
    std::vector<std::uint16_t> out;
    for (int y = 0; y < c.height; ++y) {
        const auto row = dst.begin() + y * (rowSamples + 3);
        out.insert(out.end(), row, row + rowSamples);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(row[rowSamples + j], 0x5a5a) << "padding of row " << y << " written";
    }
    return out;
}

::testing::AssertionResult sameSamples(const std::vector<std::uint16_t>& got,
                                       const std::vector<std::uint16_t>& want, const Case16& c) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << c << ": sample " << i << " (row " << i / (c.width * c.channels) << ") is "
                   << got[i] << ", expected " << want[i];
    return ::testing::AssertionSuccess();
}

std::vector<std::string> allPathNames() {
    std::size_t n = 0;
    const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i)
        names.emplace_back(paths[i].kernels.name);
    return names;
}

class Kernel16Test : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        std::size_t n = 0;
        const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
        for (std::size_t i = 0; i < n; ++i)
            if (GetParam() == paths[i].kernels.name) {
                if (!paths[i].supported)
                    GTEST_SKIP() << GetParam() << " is not supported by this CPU";
                kernels_ = paths[i].kernels;
                return;
            }
        FAIL() << "no path " << GetParam();
    }
    Band16Kernel kernelFor(const Case16& c) const {
        return c.channels == 3 ? kernels_.colour16 : kernels_.grey16;
    }
    ::testing::AssertionResult matches(const Case16& c) const {
        const Image16 bordered = borderedOf(c);
        return sameSamples(kernelOf(c, bordered, kernelFor(c)), referenceOf(c, bordered), c);
    }
    nlmeans::KernelSet kernels_{};
};

// Random windows, shapes, sigmas in 16-bit levels, noise levels and both roundings.
TEST_P(Kernel16Test, MatchesReferenceOnRandomCases) {
    const double sigmas[] = {0.0, 3.0, 40.0, 900.0, 2570.0, 6000.0, 65535.0};
    const double noises[] = {0.0, 5.0, 600.0, 3000.0};
    std::mt19937 rng(0x16b17u);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int n = 0; n < 120; ++n) {
        Case16 c;
        c.tws = 1 + 2 * (n % 5);
        c.sws = std::max(3, c.tws + 2 * uniform(0, 5));
        c.channels = uniform(0, 2) == 0 ? 3 : 1;
        const double perPixel = static_cast<double>(c.sws) * c.sws * c.tws * c.tws * c.channels;
        const int side = std::clamp(static_cast<int>(std::sqrt(6e5 / perPixel)), 1, 40);
        c.height = uniform(1, side);
        c.width = uniform(1, side);
        c.sigma = sigmas[uniform(0, 6)];
        c.noise = noises[uniform(0, 3)];
        c.bands = uniform(1, 4);
        c.nearest = n % 2 == 0;
        ASSERT_TRUE(matches(c));
    }
}

// The edges: strip edges (the strip width follows the search window), one-pixel images,
// pixels whose weights are all zero, indexes at the table's cut-off, and the largest sums
// (the all-0 / all-65535 checkerboard with the largest template).
TEST_P(Kernel16Test, MatchesReferenceOnEdgeCases) {
    std::vector<Case16> cases = {
        {3, 1, 1, 3, 5, 500.0, 1},
        {1, 3, 1, 1, 3, 500.0, 1},
        {1, 4, 300, 3, 5, 2000.0, 2},                 // several strips, a tail
        {3, 3, 79, 3, 21, 2000.0, 1},                 // strips of 72 or 64 and a tail
        {1, 5, 145, 5, 11, 1500.0, 2},                // strips of 256 or 264 (D 121)
        {3, 6, 17, 3, 7, 0.0, 3, 0, 3000.0},          // sigma 0: only identical patches
        {1, 6, 23, 5, 9, 1.0, 2, 0, 3000.0},          // weights vanish: every pixel falls back
        {3, 5, 19, 3, 9, 4000.0, 2, 0, 9000.0},       // many indexes past the cut-off
        {3, 3, 6, 51, 51, 20000.0, 1, 1},             // largest sums, largest template
        {1, 3, 7, 51, 53, 65535.0, 1, 1, 0.0, false}, // the same, grey, truncated
        {3, 4, 9, 7, 9, 65535.0 * 40, 2, 1},          // every weight 1 on the checkerboard
        {1, 9, 40, 7, 21, 2570.0, 3, 2, 2570.0},      // an 8-bit picture times 257
    };
    for (const Case16& c : cases)
        ASSERT_TRUE(matches(c));
}

// Each allocation a kernel makes may fail in turn; every failure comes before the first
// destination sample is written.
TEST_P(Kernel16Test, AllocationFailureLeavesBandUntouched) {
    for (int channels : {3, 1}) {
        const Case16 c{channels, 4, 40, 3, 5, 1000.0, 1};
        const Image16 bordered = borderedOf(c);
        const auto table = nlmeans::buildWeightTable16(c.sigma, channels, c.tws);
        const std::vector<std::uint16_t> before(
            static_cast<std::size_t>(c.height) * c.width * channels, 0x5a5a);
        std::vector<std::uint16_t> dst = before;
        const Band16Job job =
            jobOf(c, bordered, *table, dst.data(),
                  static_cast<std::ptrdiff_t>(c.width) * channels * 2, 0, c.height);
        int failing = 0;
        for (;; ++failing) {
            ASSERT_LT(failing, 100);
            nlmeans::failAllocationAfter(failing);
            bool threw = false;
            try {
                kernelFor(c)(job);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            nlmeans::failAllocationAfter(-1);
            if (!threw)
                break;
            ASSERT_EQ(dst, before) << "allocation " << failing << " failed after a row was written";
        }
        EXPECT_GT(failing, 0) << "the kernel obtained no scratch through allocateArray";
        EXPECT_NE(dst, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Kernel16Test, ::testing::ValuesIn(allPathNames()),
                         [](const auto& info) { return info.param; });

} // namespace
