// kernel_paths_test.cpp - every band kernel path this CPU runs gives the straightforward bytes.
//
// Each path is called directly (all paths in one process); the dispatcher's choice and
// NLMEANS_KERNEL are tested at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "band_case.h"
#include "kernels/allocation.h"
#include "kernels/band_job.h"
#include "kernels/dispatch.h"
#include "kernels/fast_band_layout.h"
#include "kernels/weight_table.h"
#include "kernels/x86/cpu_features.h"

namespace {

using nlmeans::BandJob;
using nlmeans::BandKernel;
using nlmeans::KernelSet;
using nlmeans_reference::BandCase;
using nlmeans_reference::BandMode;

// Every path but the straightforward one, which is what they are compared with.
std::vector<std::string> fastPathNames() {
    // Unsupported paths stay in the list, so their tests are reported as skipped instead of
    // vanishing from the run.
    std::size_t n = 0;
    const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i)
        if (std::string(paths[i].kernels.name) != "straightforward")
            names.emplace_back(paths[i].kernels.name);
    return names;
}

// The result points into the list that kernelPaths returns. It is null when no path has exactly
// this name, case included, so callers test it before use.
const nlmeans::KernelPath* findPath(const std::string& name) {
    std::size_t n = 0;
    const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
    for (std::size_t i = 0; i < n; ++i)
        if (name == paths[i].kernels.name)
            return &paths[i];
    return nullptr;
}

using nlmeans::StripWidth;

class KernelPathTest : public ::testing::TestWithParam<std::string> {
  protected:
    // A fatal failure or a skip in SetUp keeps the test body from running, so the kernels are not
    // called on a CPU that lacks their instructions.
    void SetUp() override {
        const nlmeans::KernelPath* p = findPath(GetParam());
        ASSERT_NE(p, nullptr);
        if (!p->supported)
            GTEST_SKIP() << GetParam() << " is not supported by this CPU";
        kernels_ = p->kernels;
    }
    ::testing::AssertionResult matches(const BandCase& c) const {
        return nlmeans_reference::kernelMatchesReference(c, kernels_.colour, kernels_.grey);
    }
    KernelSet kernels_{};
};

// The library tests' random table: every tws 1-9, sws up to 25, both channel counts,
// sigmas from 0 to 1500 and negative, 1-7 bands, threaded and sequential; every other case
// rounds to nearest.
TEST_P(KernelPathTest, MatchesReferenceOnRandomTable) {
    bool nearest = false;
    for (BandCase c : nlmeans_reference::randomCases(0x6b3a9u, 250)) {
        // Flipped before use: the first case rounds to nearest, the second truncates.
        c.nearest = nearest = !nearest;
        ASSERT_TRUE(matches(c));
    }
}

// Strip edges at every offset: narrow strips, every width from 1 to three strips and one
// pixel, bands that start and end inside the image.
TEST_P(KernelPathTest, EveryWidthAcrossStrips) {
    const int strip = nlmeans::kPixelBlock;
    // Not used by name: it sets the strip width for as long as it lives, so it has to enclose the
    // loops.
    StripWidth narrow(strip);
    struct Windows {
        int tws, sws;
    };
    for (const Windows win : {Windows{3, 7}, Windows{5, 5}, Windows{1, 2}}) {
        for (int channels : {3, 1}) {
            // Tails of every length from 1 pixel to a whole strip occur after zero, one and two
            // full strips, and a tail of 1 after three.
            for (int width = 1; width <= 3 * strip + 1; ++width) {
                BandCase c;
                c.channels = channels;
                c.width = width;
                c.height = 5;
                c.tws = win.tws;
                c.sws = win.sws;
                c.bands = 3;
                // Distinct for each width and channel count, as a step in width adds 7 and the two
                // channel counts differ by 2.
                c.seed = static_cast<std::uint32_t>(width * 7 + channels);
                c.nearest = width % 2 == 0;
                ASSERT_TRUE(matches(c));
            }
        }
    }
}

// Template and search sizes with the automatic strip width, which depends on them.
TEST_P(KernelPathTest, WindowGrid) {
    for (int tws = 1; tws <= 9; ++tws) {
        for (int sws : {2, 3, 4, 5, 6, 7, 9, 12, 16, 21, 27, 35}) {
            // Templates wider than the search are covered by kDirectCases instead.
            if (sws < tws)
                continue;
            for (int channels : {3, 1}) {
                BandCase c;
                c.channels = channels;
                c.tws = tws;
                c.sws = sws;
                c.height = 7;
                // The work per pixel grows with the square of sws, so the large searches get a
                // narrow image.
                c.width = sws > 16 ? 9 : 23;
                c.bands = 2;
                // Sigma and rounding both follow tws + sws: 3 and 3 give 6, hence 4.0 and
                // truncated, while 3 and 4 give 7, hence 15.0 and nearest.
                c.sigma = (tws + sws) % 3 == 0 ? 4.0 : 15.0;
                c.seed = static_cast<std::uint32_t>(tws * 100 + sws + channels);
                c.nearest = (tws + sws) % 2 == 1;
                ASSERT_TRUE(matches(c));
            }
        }
    }
}

// Jobs the exported worker accepts although no band entry would derive them: every field
// of BandJob set directly, compared with the straightforward path.
struct DirectCase {
    const char* what;
    int channels, tws, sws, sr, tr, H;
    double tdivScale; // tdiv = tdivScale / (tws * tws)
    double sigma;
    int width, height, firstRow, endRow;
    int strip;   // 0: automatic
    int picture; // 0 textured, 1 extremes (0 and 255), 2 flat 5, 3 runs of 5 between extremes
    bool ownTable = false; // a table no sigma gives: zero runs between non-zero entries
};

std::ostream& operator<<(std::ostream& os, const DirectCase& c) {
    return os << c.what << " (channels " << c.channels << ", tws " << c.tws << ", sws " << c.sws
              << ", sr " << c.sr << ", tr " << c.tr << ", H " << c.H << ", tdiv x" << c.tdivScale
              << ", sigma " << c.sigma << ", " << c.width << "x" << c.height << ", rows "
              << c.firstRow << "-" << c.endRow << ", strip " << c.strip << ")";
}

// Templates 104/105 (colour) and 181/182 (grey) straddle the signed 32-bit limit of 2147483647. A
// patch sum is at most channels * tws * tws * 255 * 255: 2109931200 at 104 and 2150701875 at 105
// for colour, 2130284025 at 181 and 2153888100 at 182 for grey. Widths of 33, 34 and 37 with
// strips of 32 leave tails of 1, 2 and 5 pixels.
const DirectCase kDirectCases[] = {
    {"reference patch at the origin", 3, 3, 5, 0, 1, 12, 1.0, 10.0, 40, 6, 0, 6, 32, 0},
    {"reference patch outside the search window", 3, 3, 4, 6, 1, 5, 1.0, 6.0, 37, 5, 1, 4, 32, 0},
    {"no weights at all: every pixel falls back", 3, 3, 4, 6, 0, 0, 1.0, 0.0, 35, 4, 0, 4, 32, 0},
    {"grey fallback at the last position", 1, 2, 3, 5, 2, 8, 1.0, 0.0, 33, 4, 0, 4, 32, 0},
    {"averaged pixel outside the template", 3, 3, 5, 3, 6, 0, 1.0, 10.0, 34, 5, 0, 5, 32, 0},
    {"grey averaged pixel far out", 1, 1, 6, 1, 9, 35, 1.0, 10.0, 66, 6, 2, 5, 32, 0},
    {"template wider than the search", 3, 9, 3, 2, 4, 4, 1.0, 30.0, 20, 4, 0, 4, 0, 0},
    {"grey template wider than the search", 1, 11, 2, 1, 5, 3, 1.0, 20.0, 45, 3, 0, 3, 32, 0},
    {"tdiv zero: every index 0", 3, 3, 5, 3, 1, 13, 0.0, 10.0, 33, 3, 0, 3, 32, 0},
    {"coarse tdiv", 1, 5, 5, 3, 2, 13, 1.005, 10.0, 40, 4, 0, 4, 32, 0},
    {"fine tdiv", 3, 4, 6, 4, 2, 19, 0.25, 10.0, 33, 4, 1, 3, 32, 0},
    {"largest colour template with 32-bit sums", 3, 104, 2, 1, 52, 3, 0.25, 10.0, 3, 2, 0, 2, 0, 1},
    {"colour template past 32-bit sums", 3, 105, 2, 1, 52, 3, 0.25, 10.0, 2, 2, 0, 2, 0, 1},
    {"largest grey template with 32-bit sums", 1, 181, 2, 1, 90, 1, 1.0, 10.0, 3, 2, 0, 2, 0, 1},
    {"grey template past 32-bit sums", 1, 182, 2, 1, 90, 1, 1.0, 10.0, 2, 2, 0, 2, 0, 1},
    {"widest template summed by vectors", 3, 32, 2, 1, 16, 0, 1.0, 60.0, 40, 2, 0, 2, 32, 0},
    {"wide template, sliding row sums", 3, 40, 3, 2, 20, 5, 1.0, 40.0, 70, 2, 0, 2, 32, 0},
    {"grey wide template, sliding row sums", 1, 37, 4, 2, 18, 9, 1.0, 25.0, 65, 3, 1, 3, 32, 1},
    {"flat region: 5 becomes 4 with sws 3", 3, 3, 3, 2, 1, 5, 1.0, 10.0, 33, 3, 0, 3, 32, 2},
    {"grey flat region", 1, 3, 3, 2, 1, 5, 1.0, 10.0, 34, 3, 0, 3, 32, 2},
    {"band starting and ending inside, automatic strip", 3, 7, 21, 11, 3, 221, 1.0, 10.0, 45, 9, 3,
     7, 0, 0},
    {"empty band below the last row", 3, 3, 5, 3, 1, 13, 1.0, 10.0, 33, 3, 3, 3, 32, 0},
    {"one pixel", 1, 7, 21, 11, 3, 221, 1.0, 10.0, 1, 1, 0, 1, 0, 0},
    {"large search", 1, 3, 41, 21, 1, 841, 1.0, 10.0, 36, 3, 0, 3, 0, 0},
    {"search too large for the scratch bound", 1, 1, 1700, 851, 0, 1445001, 1.0, 10.0, 2, 1, 0, 1,
     0, 0},
    {"grey, automatic strips of 64 and a tail of 2", 1, 3, 35, 18, 1, 613, 1.0, 10.0, 130, 2, 0, 2,
     0, 0},
    {"colour, automatic strips of 96 and a tail of 8", 3, 5, 27, 14, 2, 365, 1.0, 10.0, 200, 3, 1,
     3, 0, 0},
    {"colour table with zero runs", 3, 3, 5, 3, 1, 13, 1.0, 10.0, 40, 4, 0, 4, 32, 0, true},
    {"grey table with zero runs", 1, 2, 4, 3, 1, 9, 1.0, 10.0, 37, 4, 0, 4, 32, 1, true},
    // Flat runs give weight 1, extremes mostly weight 0: within one vector of pixels some
    // positions weigh nothing in every lane and others do in a few, and pixels with no
    // weight at all (no self match, sr being outside) sit beside weighted ones.
    {"zero-weight positions beside weighted ones, fallback pixels", 3, 2, 5, 6, 1, 7, 1.0, 3.0, 70,
     5, 0, 5, 32, 3},
    {"grey zero-weight positions beside weighted ones, fallback pixels", 1, 3, 5, 6, 1, 7, 1.0, 3.0,
     75, 5, 1, 5, 0, 3},
};

// The mt19937 sequence is fixed by the C++ standard, so a kind, size and seed give the same draws
// on each platform and a failing case can be repeated.
std::vector<std::uint8_t> picture(int kind, std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> p(bytes);
    std::mt19937 rng(seed);
    // The index counts bytes and not pixels. Kind 3 is made of runs of 15 bytes, which is 5 colour
    // or 15 grey pixels, and every third run is flat. The textured kind keeps one base for 3
    // bytes, a whole colour pixel, and reaches at most 16 * 9 + 23 = 167, so it does not wrap.
    for (std::size_t i = 0; i < bytes; ++i) {
        if (kind == 1)
            p[i] = rng() % 2 ? 255 : 0;
        else if (kind == 2)
            p[i] = 5;
        else if (kind == 3)
            p[i] = (i / 15) % 3 == 0 ? 5 : rng() % 2 ? 255 : 0;
        else
            p[i] = static_cast<std::uint8_t>(((i / 3) % 17) * 9 + rng() % 24);
    }
    return p;
}

// There is no fixture state here; the tests look up their path and skip by themselves.
class DirectJobTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DirectJobTest, MatchesStraightforward) {
    const nlmeans::KernelPath* path = findPath(GetParam());
    ASSERT_NE(path, nullptr);
    if (!path->supported)
        GTEST_SKIP() << GetParam() << " is not supported by this CPU";
    for (const DirectCase& c : kDirectCases) {
        SCOPED_TRACE(::testing::Message() << c);
        // Has to live to the end of the iteration, since it governs both rounding passes below.
        StripWidth strip(c.strip);
        // Exactly as many bordered rows and columns as the worker's argument check demands,
        // so that a read past them leaves the buffer (and AddressSanitizer notices).
        const int ext = std::max({c.sws - 1 + c.tws - 1, c.sr + c.tws - 1, c.sws - 1 + c.tr});
        // Each term of ext can be the largest. The first case gives max(6, 2, 5) = 6, hence 12
        // rows and 46 columns; the patch outside the search gives max(5, 8, 4) = 8 through sr; the
        // grey pixel far out gives max(5, 1, 14) = 14 through tr.
        const int rows = c.height + ext, cols = c.width + ext;
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(cols) * c.channels;
        const std::vector<std::uint8_t> bordered =
            picture(c.picture, static_cast<std::size_t>(rows) * stride, 99u + c.tws * 31u + c.sws);
        // Destination rows longer than the pixels written: the extra bytes must survive.
        const std::ptrdiff_t dstStride = static_cast<std::ptrdiff_t>(c.width) * c.channels + 5;
        // The buffer spans the full height and not just the band, so rows before firstRow and from
        // endRow on are watched too. The factor 37 is odd, so the fill repeats only after 256
        // bytes and a stray write is unlikely to match it.
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.height) * dstStride);
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<std::uint8_t>(i * 37u + 11u);

        // Needed for ownTable cases as well: it supplies the size of the own table and the limit
        // for the index check below.
        const auto built = nlmeans::buildWeightTable(c.sigma, c.channels);
        std::vector<double> own(built->size);
        // Entry 0 is 1.0, entries 1 to 6 are zero, entry 7 is 1/8, and so on. The last 39 entries
        // are all non-zero, so a kernel that takes the first zero as the end of the weights gives
        // different bytes.
        for (std::size_t i = 0; i < own.size(); ++i)
            own[i] =
                i % 7 == 0 || i + 40 > own.size() ? 1.0 / (1.0 + static_cast<double>(i % 97)) : 0.0;
        // Value-initialised, so fields that are not assigned below, such as zeroFrom with an own
        // table, hold their defaults and not stack contents.
        BandJob job{};
        job.bordered = bordered.data();
        job.srcStride = stride;
        job.dstStride = dstStride;
        job.firstRow = c.firstRow;
        job.endRow = c.endRow;
        job.width = c.width;
        job.tws = c.tws;
        job.sws = c.sws;
        job.sr = c.sr;
        job.tr = c.tr;
        job.D = c.sws * c.sws;
        job.H = c.H;
        // The cast makes the product and the division floating point. With tws 4 and a scale of
        // 0.25 this is 1/64 = 0.015625; a scale of 0 sends every sum to index 0.
        job.tdiv = c.tdivScale / (static_cast<double>(c.tws) * c.tws);
        job.table = c.ownTable ? own.data() : built->entries.get();
        // The cut-off describes the built table. The own table has weights up to its end, so that
        // value must not be passed along with it.
        if (!c.ownTable)
            job.zeroFrom = static_cast<int>(built->cutoff);
        // The worker refuses jobs whose largest patch sum could index past the table.
        ASSERT_LT(nlmeans::largestPatchSum(c.channels, c.tws) * job.tdiv,
                  static_cast<double>(built->size));

        // The job is shared by both passes and both kernels; nearest and dst are what changes
        // between the calls.
        for (bool nearest : {false, true}) {
            SCOPED_TRACE(nearest ? "rounded to nearest" : "truncated");
            job.nearest = nearest;
            // Both outputs start from the same fill, so bytes that neither kernel should write
            // compare equal only if both left them alone.
            std::vector<std::uint8_t> want = expected;
            job.dst = want.data();
            (c.channels == 3 ? nlmeans::processBandColor : nlmeans::processBandGray)(job);
            std::vector<std::uint8_t> got = expected;
            job.dst = got.data();
            path->kernels.forChannels(c.channels)(job);
            // Compares whole buffers, padding included. A 37x5 colour case has rows of 116 bytes,
            // of which 111 are pixels; with band rows 1-4, rows 0 and 4 must still hold the fill.
            ASSERT_EQ(got, want);
        }
    }
}

// Each allocation a kernel makes may fail in turn; every failure must come before any
// destination byte is written.
TEST_P(DirectJobTest, AllocationFailureLeavesBandUntouched) {
    const nlmeans::KernelPath* path = findPath(GetParam());
    ASSERT_NE(path, nullptr);
    if (!path->supported)
        GTEST_SKIP() << GetParam() << " is not supported by this CPU";
    for (int channels : {3, 1}) {
        // Here ext is 4 + 2 = 6 bordered rows and columns beyond the output.
        const int tws = 3, sws = 5, width = 40, height = 4, ext = sws - 1 + tws - 1;
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width + ext) * channels;
        const std::vector<std::uint8_t> bordered =
            picture(0, static_cast<std::size_t>(height + ext) * stride, 5u);
        const auto table = nlmeans::buildWeightTable(10.0, channels);
        const std::vector<std::uint8_t> before(static_cast<std::size_t>(height) * width * channels,
                                               77);
        std::vector<std::uint8_t> dst = before;
        // makeBandJob derives the window fields from tws and sws, unlike the direct cases, which
        // set them one by one. The buffers, strides and row range are still the caller's to fill
        // in.
        BandJob job =
            nlmeans::makeBandJob(tws, sws, table->entries.get(), static_cast<int>(table->cutoff));
        job.bordered = bordered.data();
        job.srcStride = stride;
        job.dst = dst.data();
        job.dstStride = static_cast<std::ptrdiff_t>(width) * channels;
        job.firstRow = 0;
        job.endRow = height;
        job.width = width;
        const BandKernel kernel = path->kernels.forChannels(channels);
        // Ends up as the number of allocations the kernel makes: with two of them, the runs for 0
        // and 1 throw and the run for 2 completes and leaves the loop.
        int failing = 0;
        for (;; ++failing) {
            // Bounds the loop, which would otherwise not end for a kernel that throws on every
            // run.
            ASSERT_LT(failing, 100) << "a kernel should need only a handful of allocations";
            nlmeans::failAllocationAfter(failing);
            bool threw = false;
            try {
                // An exception of another type is not caught here and fails the test.
                kernel(job);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Disarmed before any assertion, because ASSERT_EQ may leave the test and an armed
            // failure would then hit whichever test allocates next.
            nlmeans::failAllocationAfter(-1);
            if (!threw)
                break;
            // dst is not refilled between runs. This check ensures that each run starts from the
            // untouched contents.
            ASSERT_EQ(dst, before) << "allocation " << failing << " failed after a row was written";
        }
        // Zero would mean that the kernel finished with its first allocation set to fail, so the
        // loop above would have tested nothing.
        EXPECT_GT(failing, 0) << "the kernel obtained no scratch through allocateArray";
        // The completed run must have changed the destination; otherwise the comparisons with
        // before would hold for a kernel that writes nothing at all.
        EXPECT_NE(dst, before);
    }
}

// The lambda makes the path name the test's suffix. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique, which binds the names that kernelPaths
// lists.
INSTANTIATE_TEST_SUITE_P(Paths, KernelPathTest, ::testing::ValuesIn(fastPathNames()),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Paths, DirectJobTest, ::testing::ValuesIn(fastPathNames()),
                         [](const auto& info) { return info.param; });

// --- the dispatcher ---

std::string automaticName() {
    // A null request stands for an unset variable.
    return nlmeans::chooseKernels(nullptr).name;
}

TEST(Dispatch, AutomaticChoiceIsTheWidestSupportedPath) {
    std::size_t n = 0;
    const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
    std::string widest;
    // The last supported entry wins, so this relies on kernelPaths listing paths from narrowest to
    // widest. A path inserted out of order makes the test fail even if the dispatcher chooses
    // well.
    for (std::size_t i = 0; i < n; ++i)
        if (paths[i].supported)
            widest = paths[i].kernels.name;
    EXPECT_EQ(automaticName(), widest);
    EXPECT_NE(automaticName(), "straightforward");
}

TEST(Dispatch, RequestsByName) {
    std::size_t n = 0;
    const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
    struct Request {
        std::string value;
        std::string expected;
        bool complains;
    };
    // Matching is exact: upper case in "AVX2" and the trailing space in "portable " make them
    // unknown names, which fall back to the automatic choice with a complaint.
    std::vector<Request> requests = {
        {"", automaticName(), false},
        {"fastest", automaticName(), true},
        {"AVX2", automaticName(), true},
        {"portable ", automaticName(), true},
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = paths[i].kernels.name;
        // A known name that this CPU cannot run is treated like an unknown one: automatic choice
        // and a complaint. Expectations thus depend on the machine.
        requests.push_back(
            {name, paths[i].supported ? name : automaticName(), !paths[i].supported});
    }
    for (const Request& r : requests) {
        SCOPED_TRACE("NLMEANS_KERNEL=\"" + r.value + "\"");
        ::testing::internal::CaptureStderr();
        // Has to run between the start and the end of the capture, as the complaint goes to stderr
        // during the call.
        const KernelSet& chosen = nlmeans::chooseKernels(r.value.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(chosen.name, r.expected);
        if (r.complains) {
            // One newline means one line of complaint, and that line has to quote the rejected
            // value.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(r.value), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// CI runs this binary once per path with NLMEANS_KERNEL set: the library must then use it.
TEST(Dispatch, SelectedKernelsFollowTheEnvironment) {
    const char* request = std::getenv("NLMEANS_KERNEL");
    ::testing::internal::CaptureStderr();
    // Calls the chooser directly with the same request, so the comparison also holds when the
    // variable is unset or names an unusable path. The capture around it keeps a complaint out of
    // the test output.
    const std::string expected = nlmeans::chooseKernels(request).name;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(nlmeans::selectedKernels().name), expected);
    // The tests are ordered so that neither a null request nor a null path is dereferenced. For an
    // unusable name the fallback differs from the request, so equality is demanded only for a
    // supported path.
    if (request && *request && findPath(request) && findPath(request)->supported)
        EXPECT_EQ(expected, request);
}

// The vector path that every CPU of the architecture has is listed and runs.
TEST(Dispatch, ArchitectureBaselineIsSupported) {
    // Stays null on architectures other than the two below, and the test is then skipped.
    const char* baseline = nullptr;
#if defined(__x86_64__)
    baseline = "sse2";
#elif defined(__aarch64__)
    baseline = "neon";
#endif
    if (baseline == nullptr)
        GTEST_SKIP() << "no vector path is part of this architecture";
    const nlmeans::KernelPath* p = findPath(baseline);
    ASSERT_NE(p, nullptr) << baseline << " is not listed";
    EXPECT_TRUE(p->supported) << baseline;
}

// A wider instruction set must not be reported without the narrower one beneath it. On a CPU with
// none of these flags the implications hold trivially.
TEST(Dispatch, VectorPathsNest) {
    const nlmeans::CpuFeatures f = nlmeans::detectCpuFeatures();
    if (f.avx512)
        EXPECT_TRUE(f.avx2);
    if (f.avx2)
        EXPECT_TRUE(f.sse2);
#if defined(__x86_64__)
    EXPECT_TRUE(f.sse2) << "SSE2 is part of x86-64";
#endif
}

} // namespace
