// patch_sum_test.cpp - patch sums beyond 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nlmeans.h"
#include "reference_nlmeans.h"
#include "test_support.h"

namespace {

using nlmeans_test::callEntry;
using nlmeans_test::EntryArgs;

// tws 105, colour: half the candidates of a checkerboard differ from the reference patch in
// every sample, a patch sum of 3 x 255^2 x 105^2 = 2150701875, just past 2^31 - 1. Sigma 200
// keeps that distance's weight well above zero, so a wrapped sum changes the output.
TEST(LargeSizes, PatchSumsBeyondThirtyTwoBits) {
    const int tws = 105, sws = 105, channels = 3;
    const int ext = nlmeans_reference::borderedExtent(tws, sws);
    const int side = 1 + ext;
    std::vector<std::uint8_t> bordered(static_cast<std::size_t>(side) * side * channels);
    for (int R = 0; R < side; ++R)
        for (int C = 0; C < side; ++C)
            for (int ch = 0; ch < channels; ++ch)
                bordered[(static_cast<std::size_t>(R) * side + C) * channels + ch] =
                    (R + C) % 2 ? 255 : 0;
    std::vector<std::uint8_t> dst(channels, 1), expected(channels, 1);
    EntryArgs a;
    a.Resultarr = dst.data();
    a.borderedArr = bordered.data();
    a.templeteWindowSize = tws;
    a.searchWindowSize = sws;
    a.sigma = 200.0;
    a.channelsSrc = a.channelBroder = channels;
    a.hSrc = a.wsrc = 1;
    a.HBroder = a.WBorder = side;
    ASSERT_EQ(callEntry(a), dst.data());
    nlmeans_reference::filterRows(nlmeans_test::referenceJob(a), 0, 1, expected.data());
    EXPECT_EQ(dst, expected);
    // Both kinds of candidate count: the result is neither of the two pixel values.
    EXPECT_GT(dst[0], 0);
    EXPECT_LT(dst[0], 255);
}

} // namespace
