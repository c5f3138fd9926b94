// refused_calls_test.cpp - window sizes in the wrong order, and arguments that would crash
// or reach outside the buffers a call declares. Buffers are exactly the declared size and
// end at an unreadable page, so a call that is not refused and reads one byte too far
// faults.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "nlmeans.h"
#include "reference_nlmeans.h"
#include "test_support.h"

namespace {

using nlmeans_reference::aligningBorder;
using nlmeans_reference::borderedCopy;
using nlmeans_reference::borderedExtent;
using nlmeans_reference::Image;
using nlmeans_test::callEntry;
using nlmeans_test::callWorker;
using nlmeans_test::EntryArgs;
using nlmeans_test::GuardedBuffer;
using nlmeans_test::lineCount;
using nlmeans_test::randomBytes;
using nlmeans_test::stderrOf;
using nlmeans_test::WorkerCall;
using nlmeans_test::workerFor;

// ---- window sizes in the wrong order -------------------------------------------------

struct WrongOrder {
    // Each row of the table has tws greater than sws, which is what the entry must reject.
    int tws, sws;
    // True calls the entry through its _x64 name, so that both names are shown to reject the sizes
    // alike.
    bool x64Name;
};

// GoogleTest prints the parameter with this operator when a case fails.
std::ostream& operator<<(std::ostream& os, const WrongOrder& c) {
    return os << "tws " << c.tws << ", sws " << c.sws << (c.x64Name ? ", _x64 entry" : "");
}

#if defined(_WIN32)
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

// Bytes that a death test's child writes and its parent then reads.
class SharedBytes {
  public:
    // On failure data_ stays null and nothing is thrown; the test asserts on data() before it
    // writes. The object has to exist before the death test starts its child, or there is nothing
    // for the two processes to share.
    explicit SharedBytes(std::size_t n) : n_(n) {
#if defined(_WIN32)
        // The child is a new run of this program: it opens the parent's mapping by the name
        // the parent left in the environment the child inherits.
        char name[64];
        const DWORD inherited = GetEnvironmentVariableA(kVariable, name, sizeof name);
        // The call returns 0 when the variable is not set, and the size it needs when the buffer
        // is too small, so only a result between the two means that name was filled in.
        if (inherited > 0 && inherited < sizeof name) {
            mapping_ = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
        } else {
            // The process id keeps test programs that run at the same time from opening each
            // other's mapping.
            std::snprintf(name, sizeof name, "nlmeans-test-shared-%lu",
                          static_cast<unsigned long>(GetCurrentProcessId()));
            mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(n), name);
            // Only the process that published the name becomes the owner; a child that opened the
            // mapping leaves the variable alone.
            owner_ = mapping_ != nullptr && SetEnvironmentVariableA(kVariable, name);
        }
        if (mapping_)
            data_ =
                static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, n));
#else
        // MAP_SHARED makes a forked child's writes visible to the parent. With a private mapping
        // they would stay in the child, and the check for untouched bytes could not fail.
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            data_ = static_cast<std::uint8_t*>(p);
#endif
    }
    // A second object with the same pointer would unmap the block twice.
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;
    ~SharedBytes() {
#if defined(_WIN32)
        if (data_)
            UnmapViewOfFile(data_);
        if (mapping_)
            CloseHandle(mapping_);
        // Removes the name so that the next SharedBytes in this process creates a new mapping
        // instead of trying to open the one just closed.
        if (owner_)
            SetEnvironmentVariableA(kVariable, nullptr);
#else
        if (data_)
            munmap(data_, n_);
#endif
    }
    std::uint8_t* data() {
        return data_;
    }

  private:
    std::size_t n_;
    std::uint8_t* data_ = nullptr;
#if defined(_WIN32)
    static constexpr const char* kVariable = "NLMEANS_TEST_SHARED_MAPPING";
    HANDLE mapping_ = nullptr;
    bool owner_ = false;
#endif
};

class WindowOrder : public ::testing::TestWithParam<WrongOrder> {};

// The entry itself has to end the child with status 1. If it returns, the child reaches _Exit(0)
// and the expected exit code is not met. The parent then reads the shared destination to see
// whether the child wrote to it before exiting.
TEST_P(WindowOrder, PrintsOnStandardOutputAndExitsWithStatusOne) {
    const WrongOrder c = GetParam();
    // A forked child shares the mapping below; a re-executed one (Windows) opens it by name.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Shared with the child, so that the parent can see the destination stayed as it was.
    const std::size_t n = 6 * 6 * 3;
    SharedBytes shared(n);
    std::uint8_t* dst = shared.data();
    ASSERT_NE(dst, nullptr);
    // A fixed value other than zero, so that cleared bytes would be noticed as well as filtered
    // ones.
    std::fill(dst, dst + n, std::uint8_t{42});
    // The bordered source is 34 rows and columns larger than the 6 x 6 picture, twice the largest
    // tws + sws in the table (9 + 8 = 17), so the order of the window sizes is the one thing wrong
    // with the call.
    std::vector<std::uint8_t> bordered(40 * 40 * 3, 7);
    EntryArgs a;
    a.Resultarr = dst;
    a.borderedArr = bordered.data();
    a.templeteWindowSize = c.tws;
    a.searchWindowSize = c.sws;
    a.hSrc = a.wsrc = 6;
    a.HBroder = a.WBorder = 40;
    // Standard output goes where the death test looks; standard error goes nowhere, so the
    // message is seen only if it was written to standard output. Whatever standard output
    // holds from before is flushed to where it was going.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            const int err = dup(2);
            dup2(err, 1);
            const int devnull = open(kNullDevice, O_WRONLY);
            dup2(devnull, 2);
            callEntry(a, c.x64Name);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1),
        "^searchWindowSize should be larger than templeteWindowSize\n$");
    // Runs in the parent after the child has ended, so it sees what the call left behind.
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(dst[i], 42) << "byte " << i;
}

// Several rows have tws just one above sws, the closest wrong order. In 2, 1 and 1, -4 the search
// window is also too small in itself, yet the message and exit status must still be those of the
// wrong order. Equal sizes do not belong here: ExactBuffers expects 2, 2 and 4, 4 to be accepted,
// whatever the message says about larger.
INSTANTIATE_TEST_SUITE_P(Table, WindowOrder,
                         ::testing::Values(WrongOrder{7, 5, false}, WrongOrder{7, 5, true},
                                           WrongOrder{3, 2, false}, WrongOrder{2, 1, true},
                                           WrongOrder{9, 8, false}, WrongOrder{1, -4, false}));

// A null buffer alone makes the entry return null, as RefusedEntryCall shows. With tws 5 above sws
// 3 as well, the window order has to be checked first, so the process exits with the message. Here
// standard output is simply joined to standard error, where the death test looks.
TEST(WindowOrder, NullBuffersDoNotPreemptTheMessage) {
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            applyFastNLMeansAlgorithmOnImage(0, 1, nullptr, nullptr, 5, 3, 10.0, 3, 1, 1, 3, 1, 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "searchWindowSize should be larger than templeteWindowSize");
}

// ---- refused band-entry calls --------------------------------------------------------

// A valid job in guarded buffers: exact destination, bordered source of exactly the
// extent its band reads.
struct GuardedJob {
    // Holds raw pointers into the two buffers below, so a copy of args is usable only while this
    // GuardedJob lives.
    EntryArgs args;
    std::unique_ptr<GuardedBuffer> dst, bordered;
    std::vector<std::uint8_t> initial;

    // Builds the job without running it. The caller chooses the band and makes the call, so one
    // job can serve several calls through copies of args.
    GuardedJob(int channels, int height, int width, int tws, int sws, double sigma, int bands,
               std::uint32_t seed, bool strideInBytes = false) {
        Image src = nlmeans_reference::randomImage(seed, height, width, channels);
        Image b = borderedCopy(src, aligningBorder(tws, sws));
        bordered = std::make_unique<GuardedBuffer>(b.bytes.size());
        bordered->fill(b.bytes);
        // The destination starts with random bytes, so a row that no band has filtered can be told
        // from a filtered one and is compared too.
        initial = randomBytes(static_cast<std::size_t>(height) * width * channels, seed + 1);
        dst = std::make_unique<GuardedBuffer>(initial.size());
        dst->fill(initial);
        args.Resultarr = dst->data();
        args.borderedArr = bordered->data();
        args.templeteWindowSize = tws;
        args.searchWindowSize = sws;
        args.sigma = sigma;
        args.totalThreadCount = bands;
        args.channelsSrc = channels;
        args.hSrc = height;
        args.wsrc = width;
        // The same bytes can be described in two ways. With 3 channels, width 5, tws 3 and sws 5,
        // a bordered row has 11 pixels: either 3 channels and WBorder 11, or 1 channel and WBorder
        // 33. Both give a stride of 33 bytes.
        args.channelBroder = strideInBytes ? 1 : channels;
        args.HBroder = b.height;
        args.WBorder = strideInBytes ? b.width * channels : b.width;
    }

    // What the destination holds once bands [0, bands) are filtered.
    std::vector<std::uint8_t> expectedAfter(const std::vector<int>& bands) const {
        std::vector<std::uint8_t> expected = initial, full = initial;
        // Filters the whole picture once; the loop then copies just the rows of the listed bands
        // over the initial bytes. Rows of other bands keep their initial values, so a write
        // outside a band shows up as a difference.
        nlmeans_reference::filterRows(nlmeans_test::referenceJob(args), 0, args.hSrc, full.data());
        const std::size_t row = static_cast<std::size_t>(args.wsrc) * args.channelsSrc;
        // bandRows gives a first row and an end row that is not included, so a band without rows
        // copies nothing.
        for (int b : bands) {
            int first, end;
            nlmeans_reference::bandRows(b, args.totalThreadCount, args.hSrc, &first, &end);
            std::copy(full.begin() + first * row, full.begin() + end * row,
                      expected.begin() + first * row);
        }
        return expected;
    }
};

// The job every refused call is made after: band 0 of 2 of a grey picture, so that band 1
// by a later worker call shows which job, buffers and table are current.
struct PreviousJob {
    // Sigma 4 differs from the 25 of the refused jobs, so a weight table replaced by a refused
    // call would change band 1 here.
    GuardedJob job{1, 5, 4, 3, 5, 4.0, 2, 1234};
    PreviousJob() { EXPECT_EQ(callEntry(job.args), job.dst->data()); }
    // Checks the stored destination first, then filters band 1 through the worker, which takes its
    // buffers from the stored job. Bands 0 and 1 are the whole picture, so it can be called once
    // for each PreviousJob.
    void expectStillCurrent() {
        EXPECT_EQ(GetResult(), job.dst->data());
        callWorker(workerFor(job.args, 1));
        EXPECT_EQ(job.dst->bytes(), job.expectedAfter({0, 1}))
            << "a worker call after the refused one no longer continues the previous job";
    }
};

struct RefusedEntry {
    const char* what;
    const char* argument; // named in the message
    const char* value;    // and its value
    // Applied to a copy of a valid job's arguments, so a row states only what is wrong with its
    // call.
    std::function<void(EntryArgs&)> change;
    // Rows that need a grey picture override this as the last initialiser.
    int channels = 3;
};

std::ostream& operator<<(std::ostream& os, const RefusedEntry& r) {
    return os << r.what;
}

// Buffers as large as the changed arguments declare, where that is a sensible size.
std::size_t declaredBytes(long long a, long long b, long long c, std::size_t fallback) {
    // The order of these tests matters. Two int values multiply to less than 2^62 and fit a long
    // long, but three of INT_MAX do not. The test on a * b ends the expression before the triple
    // product is formed. Sizes below 1 or above 2^24 bytes use the fallback.
    if (a < 1 || b < 1 || c < 1 || a * b > (1 << 24) || a * b * c > (1 << 24))
        return fallback;
    return static_cast<std::size_t>(a * b * c);
}

class RefusedEntryCall : public ::testing::TestWithParam<RefusedEntry> {};

// Starts a valid job, makes one refused call with other buffers, and then shows that the refused
// call returned null, left its destination alone, printed one line naming the argument and its
// value, and did not replace the valid job.
TEST_P(RefusedEntryCall, ReturnsNullWritesNothingAndKeepsTheJob) {
    const RefusedEntry& r = GetParam();
    for (bool x64 : {false, true}) {
        // Has to come before the refused call, since it is the job that must survive. The
        // GuardedJob after it only supplies arguments and is not run.
        PreviousJob previous;
        GuardedJob job(r.channels, 4, 5, 3, 5, 25.0, 2, 77);
        EntryArgs a = job.args;
        // Band 1 of 2 is valid until the row changes something. When the row sets the band count
        // to 0 or -2 the index is out of range as well, yet the one line printed must name
        // totalThreadCount.
        a.Thcount = 1;
        r.change(a);
        // Re-home the buffers so that each ends where the changed arguments say it ends.
        GuardedBuffer dst(declaredBytes(a.hSrc, a.wsrc, a.channelsSrc, job.dst->size()));
        GuardedBuffer bordered(
            declaredBytes(a.HBroder, a.WBorder, a.channelBroder, job.bordered->size()));
        const std::vector<std::uint8_t> dstBefore = randomBytes(dst.size(), 5);
        dst.fill(dstBefore);
        bordered.fill(job.bordered->bytes());
        // Only a pointer that is still set is moved to the new buffer; otherwise the two rows that
        // test null would lose their null.
        if (a.Resultarr)
            a.Resultarr = dst.data();
        if (a.borderedArr)
            a.borderedArr = bordered.data();

        // Starts as a value other than null, so the null checked below can only have come from the
        // call. It is not dereferenced.
        unsigned char* result = reinterpret_cast<unsigned char*>(1);
        const std::string err = stderrOf([&] { result = callEntry(a, x64); });
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(dst.bytes(), dstBefore);
        // Exactly one line: a call with several faults must report one of them and stop.
        EXPECT_EQ(lineCount(err), 1) << err;
        EXPECT_NE(err.find(std::string(r.argument) + " = " + r.value), std::string::npos) << err;
        previous.expectStillCurrent();
    }
}

// The 4 x 5 picture therefore needs 10 bordered rows and 11 columns, and the rows below that are
// one short pass 9 or 10.
const int extent35 = borderedExtent(3, 5); // 6

// Each row breaks a valid call: 4 x 5 pixels, tws 3, sws 5, sigma 25, band 1 of 2. Where more than
// one argument changes, the extra changes keep another check from answering first or make the
// sizes large enough. The search window 46341 is the smallest whose square, 2147488281, exceeds
// INT_MAX; 46340 squared is 2147395600 and fits.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedEntryCall,
    ::testing::Values(RefusedEntry{"no bands", "totalThreadCount", "0",
                                   [](EntryArgs& a) { a.totalThreadCount = 0; }},
                      RefusedEntry{"negative band count", "totalThreadCount", "-2",
                                   [](EntryArgs& a) { a.totalThreadCount = -2; }},
                      RefusedEntry{"band index below 0", "Thcount", "-1",
                                   [](EntryArgs& a) { a.Thcount = -1; }},
                      RefusedEntry{"band index = band count", "Thcount", "2",
                                   [](EntryArgs& a) { a.Thcount = 2; }},
                      RefusedEntry{"template 0", "templeteWindowSize", "0",
                                   [](EntryArgs& a) { a.templeteWindowSize = 0; }},
                      RefusedEntry{"template -1", "templeteWindowSize", "-1",
                                   [](EntryArgs& a) { a.templeteWindowSize = -1; }},
                      RefusedEntry{"search window 1", "searchWindowSize", "1",
                                   [](EntryArgs& a) {
                                       // The template shrinks too. With tws 3 above sws 1 the
                                       // entry would take the wrong-order path and end the whole
                                       // test program.
                                       a.templeteWindowSize = 1;
                                       a.searchWindowSize = 1;
                                   }},
                      RefusedEntry{"search window whose square overflows", "searchWindowSize",
                                   "46341", [](EntryArgs& a) { a.searchWindowSize = 46341; }},
                      RefusedEntry{"null destination", "Resultarr", "NULL",
                                   [](EntryArgs& a) { a.Resultarr = nullptr; }},
                      RefusedEntry{"null bordered source", "borderedArr", "NULL",
                                   [](EntryArgs& a) { a.borderedArr = nullptr; }},
                      RefusedEntry{"channels 0", "channelsSrc", "0",
                                   [](EntryArgs& a) { a.channelsSrc = 0; }},
                      RefusedEntry{"channels -3", "channelsSrc", "-3",
                                   [](EntryArgs& a) { a.channelsSrc = -3; }},
                      RefusedEntry{"height 0", "hSrc", "0", [](EntryArgs& a) { a.hSrc = 0; }},
                      RefusedEntry{"width -5", "wsrc", "-5", [](EntryArgs& a) { a.wsrc = -5; }},
                      RefusedEntry{"bordered channels 0", "channelBroder", "0",
                                   [](EntryArgs& a) { a.channelBroder = 0; }},
                      RefusedEntry{"bordered rows 0", "HBroder", "0",
                                   [](EntryArgs& a) { a.HBroder = 0; }},
                      RefusedEntry{"bordered width 0", "WBorder", "0",
                                   [](EntryArgs& a) { a.WBorder = 0; }},
                      RefusedEntry{
                          "sigma NaN", "sigma", "nan",
                          [](EntryArgs& a) { a.sigma = std::numeric_limits<double>::quiet_NaN(); }},
                      RefusedEntry{"one bordered row short", "HBroder", "9",
                                   [](EntryArgs& a) { a.HBroder = a.hSrc + extent35 - 1; }},
                      RefusedEntry{"one bordered column short", "WBorder", "10",
                                   [](EntryArgs& a) { a.WBorder = a.wsrc + extent35 - 1; }},
                      RefusedEntry{"one bordered row short, grey", "HBroder", "9",
                                   [](EntryArgs& a) { a.HBroder = a.hSrc + extent35 - 1; }, 1},
                      RefusedEntry{"row length in bytes one short", "WBorder", "32",
                                   [](EntryArgs& a) {
                                       // The row is now described in bytes: 3 x (5 + 6) = 33 are
                                       // needed and 32 are given.
                                       a.channelBroder = 1;
                                       a.WBorder = 3 * (a.wsrc + extent35) - 1;
                                   }},
                      RefusedEntry{"row length of a grey row one short", "WBorder", "10",
                                   [](EntryArgs& a) { a.WBorder = a.wsrc + extent35 - 1; }, 1},
                      // sws 2 reads down to sr + tws - 1, one further than sws + tws - 2.
                      RefusedEntry{"search window 2 with the smaller border", "HBroder", "6",
                                   [](EntryArgs& a) {
                                       // With both windows at 2 the job needs 3 extra rows, 4 + 3
                                       // = 7, and gets 6. The width, 5 + 3 = 8, is sufficient, so
                                       // the message has to name HBroder.
                                       a.templeteWindowSize = 2;
                                       a.searchWindowSize = 2;
                                       a.HBroder = a.hSrc + 2;
                                       a.WBorder = a.wsrc + 3;
                                   }},
                      RefusedEntry{"destination beyond the address space", "hSrc", "2147483647",
                                   [](EntryArgs& a) {
                                       // Each factor fits an int, but rows x width x 3 channels is
                                       // about 1.4 x 10^19, more than a signed 64-bit integer
                                       // holds. The bordered source is too small for this picture
                                       // as well, but hSrc must be the argument reported.
                                       a.hSrc = INT_MAX;
                                       a.wsrc = INT_MAX;
                                   }},
                      RefusedEntry{"bordered source beyond the address space", "HBroder",
                                   "2147483647", [](EntryArgs& a) {
                                       // Three factors of INT_MAX multiply to nearly 2^93, so a
                                       // size computed in 64 bits without a check would wrap.
                                       a.HBroder = INT_MAX;
                                       a.WBorder = INT_MAX;
                                       a.channelBroder = INT_MAX;
                                   }}));

// ---- refused worker calls ------------------------------------------------------------

struct RefusedWorker {
    const char* what;
    const char* argument;
    const char* value;
    // Changes a copy of the arguments of a valid band 1 call; the buffers are not among them, as
    // the worker takes those from the entry's job.
    std::function<void(WorkerCall&)> change;
};

std::ostream& operator<<(std::ostream& os, const RefusedWorker& r) {
    return os << r.what;
}

class RefusedWorkerCall : public ::testing::TestWithParam<RefusedWorker> {};

// The worker returns nothing, so a refusal shows only as one line on standard error and an
// unchanged destination. The same band is then filtered with valid arguments, to show that the
// refused call did not damage the stored job.
TEST_P(RefusedWorkerCall, WritesNothingAndLeavesTheJobUsable) {
    const RefusedWorker& r = GetParam();
    // Colour, 6 x 5, tws 3, sws 5: D 25, sr 3, tr 1, H 13; bordered 12 x 11.
    GuardedJob job(3, 6, 5, 3, 5, 10.0, 3, 4321);
    // Filters band 0 of 3 and stores the job that the worker calls continue.
    ASSERT_EQ(callEntry(job.args), job.dst->data());
    // Taken after the entry call, because band 0 has already replaced some of the initial bytes.
    const std::vector<std::uint8_t> afterEntry = job.dst->bytes();
    WorkerCall w = workerFor(job.args, 1);
    r.change(w);
    const std::string err = stderrOf([&] { callWorker(w); });
    EXPECT_EQ(job.dst->bytes(), afterEntry);
    EXPECT_EQ(lineCount(err), 1) << err;
    EXPECT_NE(err.find(std::string(r.argument) + " = " + r.value), std::string::npos) << err;
    EXPECT_EQ(GetResult(), job.dst->data());
    callWorker(workerFor(job.args, 1));
    // Band 2 is not run, so its rows must still hold their initial bytes.
    EXPECT_EQ(job.dst->bytes(), job.expectedAfter({0, 1}));
}

// The worker is given derived values that the entry would compute itself, so the rows also break
// those: D has to be sws squared (25, not 26 or 16), H has to lie from 0 to D - 1, and tdiv must
// not be negative, NaN or so large that it indexes past the weight table.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedWorkerCall,
    ::testing::Values(
        RefusedWorker{"band index below 0", "count", "-1", [](WorkerCall& w) { w.count = -1; }},
        RefusedWorker{"band index = band count", "count", "3", [](WorkerCall& w) { w.count = 3; }},
        RefusedWorker{"no bands", "totalThreadCount", "0",
                      [](WorkerCall& w) { w.totalThreadCount = 0; }},
        RefusedWorker{"template 0", "templeteWindowSize", "0", [](WorkerCall& w) { w.tws = 0; }},
        RefusedWorker{"search window 1", "searchWindowSize", "1",
                      [](WorkerCall& w) {
                          // D and H follow sws, 1 squared being 1 and H staying below D, so that
                          // the window size is the only thing left to refuse.
                          w.sws = 1;
                          w.D = 1;
                          w.H = 0;
                      }},
        RefusedWorker{"D not sws squared", "D", "26", [](WorkerCall& w) { w.D = 26; }},
        RefusedWorker{"D of a smaller window", "D", "16", [](WorkerCall& w) { w.D = 16; }},
        RefusedWorker{"H below 0", "H", "-1", [](WorkerCall& w) { w.H = -1; }},
        RefusedWorker{"H = D", "H", "25", [](WorkerCall& w) { w.H = 25; }},
        RefusedWorker{"destination width 0", "widthDest", "0",
                      [](WorkerCall& w) { w.widthDest = 0; }},
        RefusedWorker{"destination height 0", "heightDest", "0",
                      [](WorkerCall& w) { w.heightDest = 0; }},
        RefusedWorker{"destination channels 0", "channelsDest", "0",
                      [](WorkerCall& w) { w.channelsDest = 0; }},
        RefusedWorker{"bordered width 0", "widthIm", "0", [](WorkerCall& w) { w.widthIm = 0; }},
        RefusedWorker{"bordered height -1", "heightIm", "-1",
                      [](WorkerCall& w) { w.heightIm = -1; }},
        RefusedWorker{"bordered channels 0", "channelsIm", "0",
                      [](WorkerCall& w) { w.channelsIm = 0; }},
        RefusedWorker{"filtered width 0", "widthSrc", "0", [](WorkerCall& w) { w.widthSrc = 0; }},
        RefusedWorker{"filtered height 0", "heightSrc", "0",
                      [](WorkerCall& w) { w.heightSrc = 0; }},
        RefusedWorker{"grey against the colour table", "channelsSrc", "1",
                      [](WorkerCall& w) {
                          // All three channel counts become 1 and the bordered width grows from 11
                          // to 33, so a row keeps its 33 bytes and the sizes still agree. What
                          // remains wrong is a grey call against the table the entry built for
                          // colour.
                          w.channelsSrc = 1;
                          w.channelsDest = 1;
                          w.channelsIm = 1;
                          w.widthIm *= 3;
                      }},
        RefusedWorker{"channels 0", "channelsSrc", "0", [](WorkerCall& w) { w.channelsSrc = 0; }},
        RefusedWorker{"tdiv indexing past the table", "tdiv", "1",
                      [](WorkerCall& w) { w.tdiv = 1.0; }},
        RefusedWorker{"tdiv NaN", "tdiv", "nan",
                      [](WorkerCall& w) { w.tdiv = std::numeric_limits<double>::quiet_NaN(); }},
        RefusedWorker{"tdiv negative", "tdiv", "-0.5", [](WorkerCall& w) { w.tdiv = -0.5; }},
        RefusedWorker{"sr below 0", "sr", "-1", [](WorkerCall& w) { w.sr = -1; }},
        RefusedWorker{"tr below 0", "tr", "-1", [](WorkerCall& w) { w.tr = -1; }},
        RefusedWorker{"sr reading below the bordered rows", "heightIm", "12",
                      [](WorkerCall& w) { w.sr = 6; }},
        RefusedWorker{"tr reading past the bordered rows", "heightIm", "12",
                      [](WorkerCall& w) { w.tr = 4; }},
        // Its reach, sr + tws - 1, is beyond an int.
        RefusedWorker{"sr near the largest int", "heightIm", "12",
                      [](WorkerCall& w) { w.sr = INT_MAX - 1; }},
        RefusedWorker{"one row more than the bordered source holds", "heightIm", "12",
                      [](WorkerCall& w) {
                          // Seven rows need 7 + 6 = 13 bordered rows and there are 12. The
                          // destination height rises too, so that it is not the argument refused.
                          w.heightSrc = 7;
                          w.heightDest = 7;
                      }},
        RefusedWorker{"one bordered row short", "heightIm", "11",
                      [](WorkerCall& w) { w.heightIm = 11; }},
        RefusedWorker{"one pixel more than a bordered row holds", "widthIm", "11",
                      [](WorkerCall& w) {
                          // Six pixels need 6 + 6 = 12 bordered columns and there are 11; the
                          // destination width is raised for the same reason as the height above.
                          w.widthSrc = 6;
                          w.widthDest = 6;
                      }},
        RefusedWorker{"one bordered column short", "widthIm", "10",
                      [](WorkerCall& w) { w.widthIm = 10; }},
        RefusedWorker{"more rows than the destination", "heightDest", "5",
                      [](WorkerCall& w) { w.heightDest = 5; }},
        RefusedWorker{"destination row too short", "widthDest", "4",
                      [](WorkerCall& w) { w.widthDest = 4; }},
        RefusedWorker{"two destination channels for a colour row", "widthDest", "5",
                      [](WorkerCall& w) { w.channelsDest = 2; }},
        // Sizes that agree with each other but not with the buffers the band entry declared
        // (6 x 5 x 3 destination bytes, 12 x 11 x 3 bordered): the last band would write or
        // read past them.
        RefusedWorker{"last band writes past the declared destination", "heightDest", "7",
                      [](WorkerCall& w) {
                          // Count 2 is the last of the 3 bands, the one that reaches the end of
                          // the buffers. Seven rows of 15 bytes make 105, against the 90 declared.
                          // A heightIm of 13 keeps the arguments consistent with each other, so
                          // only a comparison with the entry's job can find the error.
                          w.count = 2;
                          w.heightSrc = w.heightDest = 7;
                          w.heightIm = 13;
                      }},
        RefusedWorker{"destination stride wider than the declared destination", "widthDest", "6",
                      [](WorkerCall& w) {
                          // A stride of 6 x 3 = 18 bytes puts the sixth row at 5 x 18 = 90, just
                          // past the 90 declared bytes.
                          w.count = 2;
                          w.widthDest = 6;
                      }},
        RefusedWorker{"bordered stride wider than the declared source", "widthIm", "12",
                      [](WorkerCall& w) {
                          // A stride of 12 x 3 = 36 bytes puts the twelfth bordered row at 11 x 36
                          // = 396, which is exactly the declared size of 12 x 11 x 3.
                          w.count = 2;
                          w.widthIm = 12;
                      }},
        RefusedWorker{"bordered source beyond the address space", "heightIm", "2147483647",
                      [](WorkerCall& w) {
                          w.heightIm = INT_MAX;
                          w.widthIm = INT_MAX;
                          w.channelsIm = INT_MAX;
                      }}));

// ---- accepted calls over exactly sized buffers ----------------------------------------

struct ExactCase {
    // The order matters: the table fills these by position, height before width and tws before
    // sws.
    int channels, height, width, tws, sws;
    bool strideInBytes;
};

std::ostream& operator<<(std::ostream& os, const ExactCase& c) {
    return os << c.channels << " channel(s), " << c.height << "x" << c.width << ", tws " << c.tws
              << ", sws " << c.sws << (c.strideInBytes ? ", stride in bytes" : "");
}

class ExactBuffers : public ::testing::TestWithParam<ExactCase> {};

// Filters the bands out of order and by different routes: band 2 through the entry, band 0 through
// the worker, band 1 through the _x64 entry. The result must not depend on either, and the guarded
// buffers turn an access past the end into a fault.
TEST_P(ExactBuffers, AcceptedCallsStayInsideAndMatchTheReference) {
    const ExactCase c = GetParam();
    GuardedJob job(c.channels, c.height, c.width, c.tws, c.sws, 12.0, 3, 99, c.strideInBytes);
    // Proves that the bordered source has no spare rows. With one to spare, a read one row too far
    // would stay inside the buffer and go unnoticed.
    ASSERT_EQ(job.args.HBroder, c.height + borderedExtent(c.tws, c.sws));
    EntryArgs a = job.args;
    a.Thcount = 2;
    ASSERT_EQ(callEntry(a), job.dst->data());
    // Depends on the job stored by the band 2 call above; the band number passed here is the
    // worker's own.
    callWorker(workerFor(job.args, 0));
    a.Thcount = 1;
    ASSERT_EQ(callEntry(a, true), job.dst->data());
    // All three bands together are the whole picture, so no initial byte may remain.
    EXPECT_EQ(job.dst->bytes(), job.expectedAfter({0, 1, 2}));
}

// The small pictures test the limits: 1 x 1 has one row for three bands, so at least two of them
// have nothing to filter and must still be accepted. Windows of 2 and 2 are the smallest equal
// pair accepted here. With one channel the stride flag changes nothing, since width x 1 is the
// same number.
INSTANTIATE_TEST_SUITE_P(
    Table, ExactBuffers,
    ::testing::Values(ExactCase{3, 4, 5, 3, 5, false}, ExactCase{1, 4, 5, 3, 5, false},
                      ExactCase{3, 3, 4, 1, 2, false}, ExactCase{1, 3, 4, 2, 2, false},
                      ExactCase{3, 2, 3, 2, 2, true}, ExactCase{1, 5, 4, 7, 8, false},
                      ExactCase{3, 1, 1, 1, 3, false}, ExactCase{3, 3, 2, 4, 4, true},
                      // Rows long enough for every vector width.
                      ExactCase{3, 3, 41, 3, 5, false}, ExactCase{1, 3, 77, 5, 7, false},
                      ExactCase{1, 2, 67, 1, 2, false}, ExactCase{3, 2, 35, 7, 9, true},
                      ExactCase{1, 4, 130, 3, 4, true}));

} // namespace
