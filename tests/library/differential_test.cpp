// differential_test.cpp - the library against the reference over a table of random jobs.
#include <gtest/gtest.h>

#include "band_case.h"

namespace {

using nlmeans_reference::BandCase;
using nlmeans_reference::BandMode;

class RandomJobs : public ::testing::TestWithParam<BandCase> {};

TEST_P(RandomJobs, EveryByteMatchesTheReference) { EXPECT_TRUE(matchesReference(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Table, RandomJobs,
                         ::testing::ValuesIn(nlmeans_reference::randomCases(20261231u, 180)));

} // namespace
