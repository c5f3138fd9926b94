// differential_test.cpp - the library against the reference over a table of random jobs.
#include <gtest/gtest.h>

#include "band_case.h"
#include "kernels/weight_table.h"

namespace {

using nlmeans_reference::BandCase;
using nlmeans_reference::BandMode;

class RandomJobs : public ::testing::TestWithParam<BandCase> {};

TEST_P(RandomJobs, EveryByteMatchesTheReference) {
    EXPECT_TRUE(matchesReference(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, RandomJobs,
                         ::testing::ValuesIn(nlmeans_reference::randomCases(20261231u, 300)));

// Hand-picked shapes the random table may miss: single pixels, single rows and columns,
// template as large as the search window, the smallest search window, more bands than
// rows, channel counts without a path, strides that differ from the pixel width.
BandCase shape(int channels, int height, int width, int tws, int sws, int bands, BandMode mode,
               double sigma = 10.0) {
    BandCase c;
    c.channels = channels;
    c.height = height;
    c.width = width;
    c.tws = tws;
    c.sws = sws;
    c.bands = bands;
    c.mode = mode;
    c.sigma = sigma;
    c.seed = static_cast<std::uint32_t>(channels * 1000003 + height * 7919 + width * 131 +
                                        tws * 17 + sws);
    return c;
}

BandCase padded(BandCase c, int rows, int columns, bool strideInBytes) {
    c.extraRows = rows;
    c.extraColumns = columns;
    c.strideInBytes = strideInBytes;
    return c;
}

class Shapes : public ::testing::TestWithParam<BandCase> {};

TEST_P(Shapes, EveryByteMatchesTheReference) {
    EXPECT_TRUE(matchesReference(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Shapes,
    ::testing::Values(shape(3, 1, 1, 1, 2, 1, BandMode::Sequential),
                      shape(1, 1, 1, 1, 2, 3, BandMode::Threaded),
                      shape(3, 1, 1, 9, 25, 1, BandMode::Sequential),
                      shape(1, 1, 9, 3, 5, 4, BandMode::EntryThenThreadedWorker),
                      shape(3, 9, 1, 3, 5, 7, BandMode::Threaded),
                      shape(3, 4, 4, 5, 5, 2, BandMode::EntryThenWorker),
                      shape(1, 3, 3, 9, 9, 3, BandMode::Threaded),
                      shape(3, 5, 4, 2, 2, 3, BandMode::Sequential, 0.2),
                      shape(1, 5, 4, 1, 2, 2, BandMode::EntryThenWorker, 0.2),
                      shape(3, 3, 6, 3, 4, 7, BandMode::Threaded),
                      shape(1, 2, 2, 2, 25, 7, BandMode::EntryThenThreadedWorker),
                      shape(2, 4, 4, 3, 5, 2, BandMode::Threaded),
                      shape(4, 4, 4, 3, 5, 2, BandMode::EntryThenWorker),
                      padded(shape(3, 4, 5, 3, 5, 2, BandMode::Threaded), 2, 3, false),
                      padded(shape(3, 4, 5, 3, 6, 3, BandMode::EntryThenWorker), 0, 0, true),
                      padded(shape(1, 6, 3, 3, 3, 2, BandMode::Sequential), 1, 4, true)));

// Jobs one after another, each cut into bands on four threads, alternating three sigmas and
// both channel counts: every job rebuilds the table while the last job's is released.
TEST(ConcurrentJobs, ReplacedTablesAreReleasedAndNeverReadHalfBuilt) {
    const double sigmas[] = {10.0, 3.5, 27.0};
    for (int job = 0; job < 300; ++job) {
        BandCase c = shape(job % 2 ? 1 : 3, 4, 3, 3, 5, 4, BandMode::Threaded, sigmas[job % 3]);
        c.seed = static_cast<std::uint32_t>(job);
        ASSERT_TRUE(matchesReference(c)) << "job " << job;
        ASSERT_LE(nlmeans::liveWeightTables(), 2) << "job " << job;
    }
}

} // namespace
