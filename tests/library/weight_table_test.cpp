// weight_table_test.cpp - the distance-to-weight table, entry by entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/weight_table.h"
#include "reference_nlmeans.h"

namespace {

// Checks the library's weight table against the reference implementation and against properties
// that need no reference. Each parameter set gives a sigma, a channel count and the index where
// zeros should begin; one test compares bits, another checks the plateau, the descent and the
// recorded cut-off. Separate tests cover the sign of sigma and the tail for a large sigma. Every
// table is built afresh, so the tests share no state.
struct TableCase {
    double sigma;
    int channels;
    long firstZero; // -1: no entry is cleared
};

// GoogleTest finds this by argument-dependent lookup when it prints a failing parameter, so it
// must stay in TableCase's namespace.
std::ostream& operator<<(std::ostream& os, const TableCase& c) {
    return os << "sigma " << c.sigma << ", " << c.channels << " channel(s)";
}

// Copies the entries, so the result stays valid after the table is released on return.
std::vector<double> libraryTable(double sigma, int channels) {
    auto t = nlmeans::buildWeightTable(sigma, channels);
    return std::vector<double>(t->entries.get(), t->entries.get() + t->size);
}

class WeightTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(WeightTable, MatchesTheReferenceBitForBit) {
    const TableCase c = GetParam();
    const std::vector<double> lib = libraryTable(c.sigma, c.channels);
    const std::vector<double> ref = nlmeans_reference::weightTable(c.sigma, c.channels);
    // There are 65536 entries per channel, 196608 for three. Sizes are asserted first because the
    // loop indexes both vectors.
    ASSERT_EQ(lib.size(), static_cast<std::size_t>(c.channels) * 65536u);
    ASSERT_EQ(ref.size(), lib.size());
    for (std::size_t i = 0; i < lib.size(); ++i)
        ASSERT_EQ(std::memcmp(&lib[i], &ref[i], sizeof(double)), 0)
            << "entry " << i << ": " << lib[i] << " vs " << ref[i];
}

TEST_P(WeightTable, OneUpToTwoSigmaSquaredThenFallingToTheCutOff) {
    const TableCase c = GetParam();
    const std::vector<double> t = libraryTable(c.sigma, c.channels);
    // Sigma 10 gives 200, so entries 0 to 200 must be exactly 1.
    const double plateau = 2.0 * c.sigma * c.sigma;
    for (std::size_t i = 0; i < t.size(); ++i) {
        ASSERT_FALSE(std::isnan(t[i])) << "entry " << i;
        if (static_cast<double>(i) <= plateau)
            ASSERT_EQ(t[i], 1.0) << "entry " << i;
        if (i > 0)
            ASSERT_LE(t[i], t[i - 1]) << "entry " << i;
    }
    // The kernels clamp indexes at the recorded cut-off, so it must be the first zero.
    const std::size_t cutoff = nlmeans::buildWeightTable(c.sigma, c.channels)->cutoff;
    // A table without zeros records its own size as the cut-off.
    EXPECT_EQ(cutoff, c.firstZero < 0 ? t.size() : static_cast<std::size_t>(c.firstZero));
    if (c.firstZero < 0) {
        EXPECT_GT(t.back(), 0.0);
    } else {
        ASSERT_LT(static_cast<std::size_t>(c.firstZero), t.size());
        // firstZero is at least 1 in the cases below, so this index is valid.
        EXPECT_GE(t[c.firstZero - 1], 0.001);
        for (std::size_t i = c.firstZero; i < t.size(); ++i)
            ASSERT_EQ(t[i], 0.0) << "entry " << i;
    }
}

// Squaring 1e-170 underflows to 0, so it expects the same table shape as sigma 0: entry 0 is 1 and
// zeros start at entry 1.
INSTANTIATE_TEST_SUITE_P(
    Table, WeightTable,
    ::testing::Values(TableCase{10.0, 3, 2273}, TableCase{5.0, 3, 569}, TableCase{25.0, 1, 5568},
                      TableCase{-10.0, 3, 2273}, TableCase{100.0, 1, -1}, TableCase{0.0, 1, 1},
                      TableCase{0.0, 3, 1}, TableCase{-0.0, 3, 1}, TableCase{1e-170, 1, 1},
                      TableCase{0.5, 1, 3}, TableCase{1e6, 3, -1},
                      TableCase{std::numeric_limits<double>::infinity(), 1, -1}));

TEST(WeightTable, NegativeSigmaBuildsTheTableOfItsMagnitude) {
    for (int channels : {1, 3})
        for (double sigma : {10.0, 2.5, 40.0})
            EXPECT_EQ(libraryTable(-sigma, channels), libraryTable(sigma, channels))
                << "sigma " << sigma << ", channels " << channels;
}

// The plateau ends at 20000, and the last index, 65535, is still short of the cut-off.
TEST(WeightTable, LargeSigmaDecaysToAboutOneHundredth) {
    const std::vector<double> t = libraryTable(100.0, 1);
    EXPECT_GT(t.back(), 0.005);
    EXPECT_LT(t.back(), 0.02);
}

} // namespace
