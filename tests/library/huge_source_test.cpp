// huge_source_test.cpp - bordered sources beyond 2 GiB, addressed in 64 bits.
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

#if defined(__linux__)
// A bordered source declared with a stride of millions of bytes, so that the last rows lie
// beyond 2 GiB (and 4 GiB) from its start. Only the pages the band reads are touched.
struct HugeCase {
    int channels;
    int widthIm; // bordered pixels per row
    int heightIm;
};

std::ostream& operator<<(std::ostream& os, const HugeCase& c) {
    return os << c.channels << " channel(s), " << c.heightIm << " rows of " << c.widthIm
              << " pixels";
}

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
