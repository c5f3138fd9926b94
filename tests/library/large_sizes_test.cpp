// large_sizes_test.cpp - patch sums beyond 32 bits and bordered sources beyond 2 GiB.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nlmeans.h"
#include "reference_nlmeans.h"
#include "test_support.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using nlmeans_test::callEntry;
using nlmeans_test::callWorker;
using nlmeans_test::EntryArgs;
using nlmeans_test::randomBytes;
using nlmeans_test::workerFor;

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

#if defined(__linux__)
// A bordered source declared with a stride of millions of bytes, so that the last rows lie
// beyond 2 GiB (and 4 GiB) from its start. Only the pages the band reads are touched.
struct HugeCase {
    int channels;
    int widthIm; // bordered pixels per row
    int heightIm;
};

class HugeBorderedSource : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeBorderedSource, LastRowsAreAddressedWithPointerSizedOffsets) {
    if (sizeof(void*) < 8)
        GTEST_SKIP() << "needs a 64-bit address space";
    const HugeCase c = GetParam();
    const int tws = 3, sws = 5, ext = nlmeans_reference::borderedExtent(tws, sws);
    const int heightSrc = c.heightIm - ext, widthSrc = 3;
    const std::size_t stride = static_cast<std::size_t>(c.widthIm) * c.channels;
    const std::size_t bytes = stride * c.heightIm;
    ASSERT_GT(bytes, std::size_t{1} << 31);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        GTEST_SKIP() << "cannot reserve " << bytes << " bytes of address space";
    auto* bordered = static_cast<std::uint8_t*>(p);
    // The rows the last two bands read: random samples in the columns they reach.
    const std::vector<std::uint8_t> samples = randomBytes((ext + 2) * (widthSrc + ext) * 3, 8);
    std::size_t next = 0;
    for (int R = heightSrc - 2; R < c.heightIm; ++R)
        for (int i = 0; i < (widthSrc + ext) * c.channels; ++i)
            bordered[R * stride + i] = samples[next++];

    const std::vector<std::uint8_t> initial =
        randomBytes(static_cast<std::size_t>(heightSrc) * widthSrc * c.channels, 4);
    std::vector<std::uint8_t> dst = initial, expected = initial;
    EntryArgs a;
    a.Resultarr = dst.data();
    a.borderedArr = bordered;
    a.templeteWindowSize = tws;
    a.searchWindowSize = sws;
    a.sigma = 15.0;
    a.channelsSrc = a.channelBroder = c.channels;
    a.hSrc = heightSrc;
    a.wsrc = widthSrc;
    a.HBroder = c.heightIm;
    a.WBorder = c.widthIm;
    a.totalThreadCount = heightSrc; // one row per band
    a.Thcount = heightSrc - 1;
    EXPECT_EQ(callEntry(a), dst.data());
    callWorker(workerFor(a, heightSrc - 2));
    nlmeans_reference::filterRows(nlmeans_test::referenceJob(a), heightSrc - 2, heightSrc,
                                  expected.data());
    EXPECT_EQ(dst, expected);
    munmap(p, bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, HugeBorderedSource,
                         ::testing::Values(HugeCase{3, 1 << 20, 1000},  // 3 GiB
                                           HugeCase{1, 1 << 22, 1100},  // 4.3 GiB
                                           HugeCase{3, 700000, 1100})); // 2.2 GiB
#endif

} // namespace
