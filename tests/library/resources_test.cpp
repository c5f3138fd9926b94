// resources_test.cpp - weight tables are shared, reused and released; allocation failures
// leave the band unwritten and the library usable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "interface/job_state.h"
#include "kernels/allocation.h"
#include "kernels/weight_table.h"
#include "nlmeans.h"
#include "reference_nlmeans.h"
#include "test_support.h"

#if defined(_WIN32)
#include <psapi.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define NLMEANS_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NLMEANS_TEST_SANITIZED 1
#endif

namespace {

using nlmeans_reference::aligningBorder;
using nlmeans_reference::borderedCopy;
using nlmeans_reference::Image;
using nlmeans_test::callEntry;
using nlmeans_test::callWorker;
using nlmeans_test::EntryArgs;
using nlmeans_test::randomBytes;
using nlmeans_test::stderrOf;
using nlmeans_test::workerFor;

// A job over a random picture with the aligning border, and its reference result.
struct SmallJob {
    Image bordered;
    std::vector<std::uint8_t> dst, initial, expected;
    EntryArgs args;

    SmallJob(int channels, int height, int width, double sigma, int bands = 1,
             std::uint32_t seed = 1, int tws = 3, int sws = 5) {
        Image src = nlmeans_reference::randomImage(seed, height, width, channels);
        bordered = borderedCopy(src, aligningBorder(tws, sws));
        initial = randomBytes(src.bytes.size(), seed + 9);
        dst = initial;
        args.Resultarr = dst.data();
        args.borderedArr = bordered.data();
        args.templeteWindowSize = tws;
        args.searchWindowSize = sws;
        args.sigma = sigma;
        args.totalThreadCount = bands;
        args.channelsSrc = args.channelBroder = channels;
        args.hSrc = height;
        args.wsrc = width;
        args.HBroder = bordered.height;
        args.WBorder = bordered.width;
        expected = initial;
        nlmeans_reference::filterRows(nlmeans_test::referenceJob(args), 0, height, expected.data());
    }
};

long residentKiB() {
#if defined(__linux__)
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
#elif defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<long>(counters.WorkingSetSize / 1024);
#else
    return 0;
#endif
}

TEST(WeightTables, SameSigmaSquaredAndChannelsReuseTheCurrentTable) {
    SmallJob colour(3, 2, 2, 10.0), grey(1, 2, 2, 10.0);
    ASSERT_NE(callEntry(colour.args), nullptr);
    const nlmeans::WeightTable* first = nlmeans::currentJob().weight.get();
    colour.args.sigma = -10.0;
    ASSERT_NE(callEntry(colour.args), nullptr);
    EXPECT_EQ(nlmeans::currentJob().weight.get(), first);
    ASSERT_NE(callEntry(grey.args), nullptr);
    EXPECT_NE(nlmeans::currentJob().weight.get(), first);
    EXPECT_EQ(nlmeans::currentJob().weight->channels, 1);
    EXPECT_EQ(nlmeans::liveWeightTables(), 1);
}

// No path reads a table for other channel counts, so none is built: a band call with
// thousands of channels costs nothing (it used to zero-fill channels x 512 KiB), and the
// current table is released.
TEST(WeightTables, ChannelCountsWithoutAPathBuildNoTable) {
    for (int channels : {2, 4, 4000}) {
        SmallJob colour(3, 2, 2, 10.0);
        ASSERT_NE(callEntry(colour.args), nullptr);
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(channels), 7);
        std::vector<std::uint8_t> bordered(dst.size(), 9);
        EntryArgs a;
        a.Resultarr = dst.data();
        a.borderedArr = bordered.data();
        a.channelsSrc = a.channelBroder = channels;
        const std::string err = stderrOf([&] { EXPECT_EQ(callEntry(a), dst.data()); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(dst, std::vector<std::uint8_t>(dst.size(), 7));
        EXPECT_EQ(nlmeans::currentJob().weight, nullptr) << channels << " channels";
        EXPECT_EQ(nlmeans::liveWeightTables(), 0) << channels << " channels";
        callWorker(workerFor(a, 0)); // accepted, writes nothing
        EXPECT_EQ(dst, std::vector<std::uint8_t>(dst.size(), 7));
    }
}

// A host filtering video makes band calls without end; tables must not pile up.
TEST(WeightTables, TenThousandJobsKeepAtMostTwoTablesAlive) {
    const double sigmas[] = {10.0, 3.5, 27.0};
    SmallJob jobs[6] = {{3, 1, 1, 10.0, 1, 1}, {1, 1, 1, 3.5, 1, 2}, {3, 1, 1, 27.0, 1, 3},
                        {1, 1, 1, 10.0, 1, 4}, {3, 1, 1, 3.5, 1, 5}, {1, 1, 1, 27.0, 1, 6}};
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(jobs[i].args.sigma, sigmas[i % 3]);
    long residentAfterWarmUp = 0;
    const int calls = 10002;
    for (int i = 0; i < calls; ++i) {
        SmallJob& job = jobs[i % 6]; // every call changes sigma and channel count
        job.dst = job.initial;
        ASSERT_EQ(callEntry(job.args, i % 2 == 1), job.dst.data()) << "call " << i;
        ASSERT_EQ(job.dst, job.expected) << "call " << i;
        const long live = nlmeans::liveWeightTables();
        ASSERT_GE(live, 1) << "call " << i;
        ASSERT_LE(live, 2) << "call " << i;
        if (i == 99)
            residentAfterWarmUp = residentKiB();
    }
#if (defined(__linux__) || defined(_WIN32)) && !defined(NLMEANS_TEST_SANITIZED)
    // A colour table is 1.5 MiB; growth beyond a few of them means tables are kept.
    ASSERT_GT(residentAfterWarmUp, 0) << "resident memory could not be measured";
    const long grown = residentKiB() - residentAfterWarmUp;
    EXPECT_LT(grown, 6 * 1024) << "resident memory grew by " << grown << " KiB";
#endif
}

// ---- allocation failures ---------------------------------------------------------------

// Disarms the failure hook whatever the test does.
struct FailAfter {
    explicit FailAfter(int n) { nlmeans::failAllocationAfter(n); }
    ~FailAfter() { nlmeans::failAllocationAfter(-1); }
};

struct FailureCase {
    const char* what;
    int channels;
    bool tableIsNew;    // the call must build a table (its first allocation)
    int successesFirst; // allocations that succeed before the failing one
    bool viaWorker;     // the failing call is a direct worker call
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.what;
}

class AllocationFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AllocationFailure, ReportedOnStandardErrorNoRowWrittenLaterCallsWork) {
    const FailureCase c = GetParam();
    SmallJob job(c.channels, 5, 4, c.tableIsNew ? 6.5 : 8.0, 2, 31);
    // Leave the job's table current unless the failing call has to build it.
    SmallJob other(c.channels == 3 ? 1 : 3, 2, 2, 8.0);
    SmallJob& setup = c.tableIsNew ? other : job;
    EntryArgs first = setup.args;
    first.Thcount = 0;
    first.totalThreadCount = setup.args.hSrc + 1; // an empty band: stores the job only
    ASSERT_NE(callEntry(first), nullptr);
    if (c.viaWorker) {
        // The worker needs the job stored; build its table with an empty band too.
        EntryArgs store = job.args;
        store.totalThreadCount = job.args.hSrc + 1;
        ASSERT_EQ(callEntry(store), job.dst.data());
    }

    unsigned char* result = reinterpret_cast<unsigned char*>(1);
    const std::string err = stderrOf([&] {
        FailAfter failing(c.successesFirst);
        if (c.viaWorker)
            callWorker(workerFor(job.args, 1));
        else
            result = callEntry([&] {
                EntryArgs a = job.args;
                a.Thcount = 1;
                return a;
            }());
    });
    EXPECT_TRUE(std::regex_match(err, std::regex("bad_alloc caught: [^\n]+\n"))) << err;
    if (!c.viaWorker)
        EXPECT_EQ(result, nullptr);
    EXPECT_EQ(job.dst, job.initial) << "a row of the failed band was written";

    // Nothing is left broken: the same job now filters both bands.
    EntryArgs again = job.args;
    for (int band = 0; band < 2; ++band) {
        again.Thcount = band;
        ASSERT_EQ(callEntry(again), job.dst.data());
    }
    EXPECT_EQ(job.dst, job.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllocationFailure,
    ::testing::Values(FailureCase{"colour table", 3, true, 0, false},
                      FailureCase{"grey table", 1, true, 0, false},
                      FailureCase{"colour scratch after a new table", 3, true, 1, false},
                      FailureCase{"grey scratch after a new table", 1, true, 1, false},
                      FailureCase{"colour scratch with the table reused", 3, false, 0, false},
                      FailureCase{"grey scratch with the table reused", 1, false, 0, false},
                      FailureCase{"colour worker scratch", 3, false, 0, true},
                      FailureCase{"grey worker scratch", 1, false, 0, true}));

} // namespace
