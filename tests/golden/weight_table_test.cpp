// The weight table's fixed points: the flat top up to 2 sigma^2, where the tail turns to
// zero, and the sign of sigma not mattering.
#include <gtest/gtest.h>

#include <cstring>

#include "kernels/weight_table.h"

namespace {

TEST(WeightTable, OneUpToTwiceSigmaSquared) {
    for (double sigma : {0.5, 3.0, 10.0, 25.0, 100.0}) {
        for (int channels : {1, 3}) {
            const auto table = nlmeans::buildWeightTable(sigma, channels);
            // The cast truncates, so sigma 0.5 gives 0.5 and then 0: only entry 0 is flat, and
            // entry 1 already has to be below one.
            const std::size_t flat = static_cast<std::size_t>(2.0 * sigma * sigma);
            for (std::size_t i = 0; i <= flat; ++i)
                ASSERT_EQ(table->entries[i], 1.0) << "sigma " << sigma << " entry " << i;
            EXPECT_LT(table->entries[flat + 1], 1.0) << "sigma " << sigma;
        }
    }
}

TEST(WeightTable, TailIsZeroFromTheFirstValueBelowOneThousandth) {
    // Each firstZero follows from 2 sigma^2 + channels * sigma^2 * ln(1000), rounded up: for sigma
    // 10 and three channels, 200 + 300 * 6.9078 = 2272.3, so 2273.
    const struct {
        double sigma;
        int channels;
        std::size_t firstZero;
    } cases[] = {{10.0, 3, 2273}, {5.0, 3, 569}, {25.0, 1, 5568}, {-10.0, 3, 2273}};
    for (const auto& c : cases) {
        const auto table = nlmeans::buildWeightTable(c.sigma, c.channels);
        ASSERT_EQ(table->size, static_cast<std::size_t>(c.channels) * 65536u);
        EXPECT_EQ(table->cutoff, c.firstZero) << "sigma " << c.sigma;
        // The last entry kept must still reach the threshold; together with the zeros checked
        // below, this pins the cut-off from both sides.
        EXPECT_GE(table->entries[c.firstZero - 1], 0.001) << "sigma " << c.sigma;
        for (std::size_t i = c.firstZero; i < table->size; ++i)
            ASSERT_EQ(table->entries[i], 0.0) << "sigma " << c.sigma << " entry " << i;
    }
}

TEST(WeightTable, LargeSigmaKeepsEveryEntry) {
    // sigma 100, one channel: exp(-(65535 - 20000) / 10000) = 0.01053 at the last entry.
    const auto table = nlmeans::buildWeightTable(100.0, 1);
    // With no entry under 0.001 the cut-off is never met inside the table, so it equals the size.
    EXPECT_EQ(table->cutoff, table->size);
    EXPECT_NEAR(table->entries[table->size - 1], 0.0105303, 1e-6);
    // Equality is allowed because the flat top repeats 1.0 up to entry 20000.
    for (std::size_t i = 1; i < table->size; ++i)
        ASSERT_LE(table->entries[i], table->entries[i - 1]) << "entry " << i;
}

TEST(WeightTable, NegativeSigmaBuildsTheSameTable) {
    for (double sigma : {0.75, 10.0, 33.3}) {
        for (int channels : {1, 3}) {
            const auto plus = nlmeans::buildWeightTable(sigma, channels);
            const auto minus = nlmeans::buildWeightTable(-sigma, channels);
            // Comparing bytes is stricter than comparing values: even 0.0 against -0.0 would fail.
            EXPECT_EQ(std::memcmp(plus->entries.get(), minus->entries.get(),
                                  plus->size * sizeof(double)),
                      0)
                << "sigma " << sigma << ", " << channels << " channel(s)";
        }
    }
}

} // namespace
