// edge_cases_test.cpp - behaviours whose exact bytes are known in advance.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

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
using nlmeans_test::randomBytes;
using nlmeans_test::workerFor;

// A job over a bordered buffer of exactly the extent the band reads, with destination bytes
// that start out arbitrary.
struct Job {
    EntryArgs args;
    std::vector<std::uint8_t> bordered, dst, initial;

    Job(int channels, int height, int width, int tws, int sws, double sigma, int bands = 1) {
        const int ext = borderedExtent(tws, sws);
        args.channelsSrc = channels;
        args.hSrc = height;
        args.wsrc = width;
        args.templeteWindowSize = tws;
        args.searchWindowSize = sws;
        args.sigma = sigma;
        args.totalThreadCount = bands;
        args.channelBroder = channels;
        args.HBroder = height + ext;
        args.WBorder = width + ext;
        bordered.assign(static_cast<std::size_t>(args.HBroder) * args.WBorder * channels, 0);
        initial = randomBytes(static_cast<std::size_t>(height) * width * channels, 99);
        dst = initial;
        args.borderedArr = bordered.data();
        args.Resultarr = dst.data();
    }
    std::uint8_t& at(int row, int col, int ch) {
        return bordered[(static_cast<std::size_t>(row) * args.WBorder + col) * args.channelsSrc +
                        ch];
    }
    std::uint8_t out(int y, int x, int ch) const {
        return dst[(static_cast<std::size_t>(y) * args.wsrc + x) * args.channelsSrc + ch];
    }
    // Every band through the band entry.
    void filterAll() {
        for (int b = 0; b < args.totalThreadCount; ++b) {
            EntryArgs a = args;
            a.Thcount = b;
            ASSERT_EQ(callEntry(a), dst.data());
        }
    }
    std::vector<std::uint8_t> reference() const {
        std::vector<std::uint8_t> expected = initial;
        nlmeans_reference::filterRows(nlmeans_test::referenceJob(args), 0, args.hSrc,
                                      expected.data());
        return expected;
    }
};

// A flat picture comes back unchanged only when D weights of 1/D add up to exactly 1.
struct FlatCase {
    int channels, tws, sws, value, expected;
};

std::ostream& operator<<(std::ostream& os, const FlatCase& c) {
    return os << c.channels << " channel(s), tws " << c.tws << ", sws " << c.sws << ", flat "
              << c.value;
}

class FlatRegion : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatRegion, SumOfEqualWeightsDecidesTheValue) {
    const FlatCase c = GetParam();
    Job job(c.channels, 3, 4, c.tws, c.sws, 10.0, 2);
    std::fill(job.bordered.begin(), job.bordered.end(), static_cast<std::uint8_t>(c.value));
    job.filterAll();
    for (std::size_t i = 0; i < job.dst.size(); ++i)
        ASSERT_EQ(job.dst[i], c.expected) << "byte " << i;
    EXPECT_EQ(job.dst, job.reference());
}

INSTANTIATE_TEST_SUITE_P(Table, FlatRegion,
                         ::testing::Values(FlatCase{3, 3, 3, 5, 4}, FlatCase{3, 3, 3, 4, 4},
                                           FlatCase{1, 1, 3, 5, 4}, FlatCase{1, 3, 3, 4, 4},
                                           FlatCase{3, 3, 5, 13, 12}, FlatCase{1, 5, 5, 13, 12},
                                           FlatCase{3, 1, 2, 5, 5}, FlatCase{1, 2, 2, 255, 255},
                                           FlatCase{1, 3, 4, 131, 131}, FlatCase{3, 7, 8, 77, 77}));

// The table index is Q * (1 / tws^2) truncated, not Q / tws^2: for tws 7 the reciprocal is
// just below 1/49, so a patch at distance 49 weighs as much as an identical one. With sigma
// 0.1 the table is 1.0 at index 0 and 0.0 from index 1 on, so the output shows the index.
struct QuantisationCase {
    int channels, tws;
    int centreDifference; // added to the centre sample of the copied patch
    int otherDifference;  // added to one other sample of it
    int expectedCentre;   // output channel 0, the reference centre being 100
};

std::ostream& operator<<(std::ostream& os, const QuantisationCase& c) {
    return os << c.channels << " channel(s), tws " << c.tws << ", centre +" << c.centreDifference
              << ", other ^" << c.otherDifference;
}

class DistanceQuantisation : public ::testing::TestWithParam<QuantisationCase> {};

TEST_P(DistanceQuantisation, IndexIsTheTruncatedProductWithTheReciprocal) {
    const QuantisationCase c = GetParam();
    const int sws = 21; // the reference patch at (11, 11) clears candidate (0, 0)
    Job job(c.channels, 1, 1, c.tws, sws, 0.1);
    job.bordered = randomBytes(job.bordered.size(), 7);
    job.args.borderedArr = job.bordered.data();
    const int sr = sws / 2 + 1, tr = c.tws / 2;
    job.at(sr + tr, sr + tr, 0) = 100;
    // Candidate (0, 0) becomes a copy of the reference patch, then is changed by exactly Q.
    for (int i = 0; i < c.tws; ++i)
        for (int j = 0; j < c.tws; ++j)
            for (int ch = 0; ch < c.channels; ++ch)
                job.at(i, j, ch) = job.at(sr + i, sr + j, ch);
    job.at(tr, tr, 0) = static_cast<std::uint8_t>(100 + c.centreDifference);
    job.at(0, 0, c.channels - 1) =
        static_cast<std::uint8_t>(job.at(0, 0, c.channels - 1) ^ c.otherDifference);
    job.filterAll();
    EXPECT_EQ(job.out(0, 0, 0), c.expectedCentre);
    for (int ch = 1; ch < c.channels; ++ch)
        EXPECT_EQ(job.out(0, 0, ch), job.at(sr + tr, sr + tr, ch)) << "channel " << ch;
    EXPECT_EQ(job.dst, job.reference());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DistanceQuantisation,
    ::testing::Values(QuantisationCase{1, 7, 7, 0, 103}, // Q 49 -> index 0: mean of 107, 100
                      QuantisationCase{3, 7, 7, 0, 103},
                      QuantisationCase{1, 7, 7, 1, 100},   // Q 50 -> index 1: weight 0
                      QuantisationCase{3, 5, 5, 0, 100},   // Q 25 -> index 1 for tws 5
                      QuantisationCase{1, 3, 3, 0, 100})); // Q 9 -> index 1 for tws 3

// The last distance before the table's cut-off still weighs (just above 0.001), the next
// one does not. Everything is 0 but the reference patch and candidate (0, 0), both 128, the
// candidate then lowered sample by sample until its distance is exactly Q: every other
// candidate is far off, so the weighted centre drops below 128 (and truncates to 127) only
// when candidate (0, 0) counts.
struct CutOffCase {
    int channels, tws;
    int pastLast; // 0: the largest distance with a non-zero weight; 1: one more
};

std::ostream& operator<<(std::ostream& os, const CutOffCase& c) {
    return os << c.channels << " channel(s), tws " << c.tws
              << (c.pastLast ? ", just past the cut-off" : ", at the cut-off");
}

class CutOff : public ::testing::TestWithParam<CutOffCase> {};

TEST_P(CutOff, LastNonZeroWeightCounts) {
    const CutOffCase c = GetParam();
    const int sws = 21, sr = sws / 2 + 1, tr = c.tws / 2;
    const double sigma = 10.0;
    const std::vector<double> table = nlmeans_reference::weightTable(sigma, c.channels);
    const double tdiv = 1.0 / (c.tws * c.tws);
    int q = 0;
    while (table[static_cast<std::size_t>(static_cast<int>((q + 1) * tdiv))] != 0.0)
        ++q;
    q += c.pastLast;

    Job job(c.channels, 1, 1, c.tws, sws, sigma);
    for (int i = 0; i < c.tws; ++i)
        for (int j = 0; j < c.tws; ++j)
            for (int ch = 0; ch < c.channels; ++ch)
                job.at(sr + i, sr + j, ch) = job.at(i, j, ch) = 128;
    // Q as a sum of squares of at most 128, one per sample, the centre's first channel
    // first (so that it is lowered): the largest squares that still leave a solution.
    const int samples = c.tws * c.tws * c.channels;
    std::vector<int> lowered(samples, 0);
    const std::function<bool(int, int)> split = [&](int n, int left) {
        if (left == 0)
            return true;
        if (n == samples || left > (samples - n) * 128 * 128)
            return false;
        for (int d = 128; d > 0; --d)
            if (d * d <= left && split(n + 1, left - d * d)) {
                lowered[n] = d;
                return true;
            }
        return false;
    };
    ASSERT_TRUE(split(0, q)) << "distance " << q;
    for (int n = 0; n < samples; ++n) {
        const int sample = (n + (tr * c.tws + tr) * c.channels) % samples;
        job.at(sample / c.channels / c.tws, sample / c.channels % c.tws, sample % c.channels) =
            static_cast<std::uint8_t>(128 - lowered[n]);
    }
    job.filterAll();
    EXPECT_EQ(job.out(0, 0, 0), c.pastLast ? 128 : 127) << "distance " << q;
    EXPECT_EQ(job.dst, job.reference());
}

INSTANTIATE_TEST_SUITE_P(Table, CutOff,
                         ::testing::Values(CutOffCase{3, 7, 0}, CutOffCase{3, 7, 1},
                                           CutOffCase{1, 7, 0}, CutOffCase{1, 7, 1},
                                           CutOffCase{3, 1, 0}, CutOffCase{3, 1, 1},
                                           CutOffCase{1, 5, 0}, CutOffCase{1, 5, 1}));

// With sws 2 the reference patch is not a candidate; when all four candidates weigh 0 the
// output copies the fallback position H = 3, bordered pixel (y + 1 + tr, x + 1 + tr).
class SearchWindowTwo : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(SearchWindowTwo, AllZeroWeightsFallBackToPositionH) {
    const auto [channels, tws] = GetParam();
    Job job(channels, 4, 5, tws, 2, 0.1, 3);
    // Steps of 37 per row and 11 per column make every candidate differ from the reference.
    for (int R = 0; R < job.args.HBroder; ++R)
        for (int C = 0; C < job.args.WBorder; ++C)
            for (int ch = 0; ch < channels; ++ch)
                job.at(R, C, ch) = static_cast<std::uint8_t>(5 + 37 * R + 11 * C + 71 * ch);
    job.filterAll();
    const int tr = tws / 2;
    for (int y = 0; y < job.args.hSrc; ++y)
        for (int x = 0; x < job.args.wsrc; ++x)
            for (int ch = 0; ch < channels; ++ch)
                ASSERT_EQ(job.out(y, x, ch), job.at(y + 1 + tr, x + 1 + tr, ch))
                    << "pixel " << y << "," << x << " channel " << ch;
    EXPECT_EQ(job.dst, job.reference());
}

INSTANTIATE_TEST_SUITE_P(Table, SearchWindowTwo,
                         ::testing::Values(std::pair{3, 1}, std::pair{1, 1}, std::pair{3, 2},
                                           std::pair{1, 2}));

// Sigma 0 keeps only identical patches. On noise no two patches match, so every pixel is
// its own reference patch's centre: with the aligning border, the source itself.
struct SigmaZeroCase {
    int channels, tws, sws;
    double sigma;
};

std::ostream& operator<<(std::ostream& os, const SigmaZeroCase& c) {
    return os << c.channels << " channel(s), tws " << c.tws << ", sws " << c.sws << ", sigma "
              << c.sigma;
}

class SigmaZero : public ::testing::TestWithParam<SigmaZeroCase> {};

TEST_P(SigmaZero, NoiseComesBackUnchanged) {
    const SigmaZeroCase c = GetParam();
    Image src;
    src.height = 5;
    src.width = 6;
    src.channels = c.channels;
    src.bytes = randomBytes(static_cast<std::size_t>(5 * 6 * c.channels), 3);
    Image bordered = borderedCopy(src, aligningBorder(c.tws, c.sws));
    std::vector<std::uint8_t> dst(src.bytes.size(), 0);
    EntryArgs a;
    a.Resultarr = dst.data();
    a.borderedArr = bordered.data();
    a.templeteWindowSize = c.tws;
    a.searchWindowSize = c.sws;
    a.sigma = c.sigma;
    a.channelsSrc = a.channelBroder = c.channels;
    a.hSrc = src.height;
    a.wsrc = src.width;
    a.HBroder = bordered.height;
    a.WBorder = bordered.width;
    ASSERT_EQ(callEntry(a), dst.data());
    EXPECT_EQ(dst, src.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, SigmaZero,
                         ::testing::Values(SigmaZeroCase{3, 3, 3, 0.0}, SigmaZeroCase{1, 3, 5, 0.0},
                                           SigmaZeroCase{3, 3, 4, -0.0},
                                           SigmaZeroCase{1, 5, 9, 0.0},
                                           SigmaZeroCase{3, 3, 7, 1e-170}));

// A band whose first row is not above its end writes nothing, through either path.
struct EmptyBand {
    int count, total, height;
};

std::ostream& operator<<(std::ostream& os, const EmptyBand& c) {
    return os << "band " << c.count << " of " << c.total << " over " << c.height << " row(s)";
}

class EmptyBands : public ::testing::TestWithParam<EmptyBand> {};

TEST_P(EmptyBands, WriteNothing) {
    const EmptyBand c = GetParam();
    for (int channels : {3, 1}) {
        Job job(channels, c.height, 3, 3, 5, 10.0, c.total);
        job.bordered = randomBytes(job.bordered.size(), 11);
        job.args.borderedArr = job.bordered.data();
        job.args.Thcount = c.count;
        EXPECT_EQ(callEntry(job.args), job.dst.data());
        EXPECT_EQ(GetResult(), job.dst.data());
        callWorker(workerFor(job.args, c.count));
        EXPECT_EQ(job.dst, job.initial) << "channels " << channels;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyBands,
                         ::testing::Values(EmptyBand{3, 5, 2}, EmptyBand{0, 2, 1},
                                           EmptyBand{1, 3, 1}, EmptyBand{5, 7, 1},
                                           EmptyBand{0, 7, 3}));

// Band index times height overflows 32 bits for large band counts; the split must not.
struct BandOfMany {
    int count, total, height, row; // `row` is the band's only row
};

std::ostream& operator<<(std::ostream& os, const BandOfMany& c) {
    return os << "band " << c.count << " of " << c.total << " over " << c.height << " rows";
}

class LargeBandCounts : public ::testing::TestWithParam<BandOfMany> {};

TEST_P(LargeBandCounts, FilterExactlyTheirOneRow) {
    const BandOfMany c = GetParam();
    for (bool viaWorker : {false, true}) {
        Job job(3, c.height, 4, 3, 5, 10.0, c.total);
        Image src = nlmeans_reference::randomImage(41, c.height, 4, 3);
        job.bordered = borderedCopy(src, aligningBorder(3, 5)).bytes;
        job.args.borderedArr = job.bordered.data();
        job.args.Thcount = viaWorker ? 0 : c.count;
        ASSERT_EQ(callEntry(job.args), job.dst.data());
        if (viaWorker)
            callWorker(workerFor(job.args, c.count));
        std::vector<std::uint8_t> expected = job.initial;
        nlmeans_reference::filterRows(nlmeans_test::referenceJob(job.args), c.row, c.row + 1,
                                      expected.data());
        EXPECT_EQ(job.dst, expected) << (viaWorker ? "worker" : "band entry");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LargeBandCounts,
                         ::testing::Values(BandOfMany{INT_MAX - 1, INT_MAX, 5, 4},
                                           BandOfMany{1 << 20, (1 << 20) + 1, 3, 2},
                                           BandOfMany{1227133512, INT_MAX, 7, 3}));

// Only the band's rows, and in them only step x widthSrc bytes, are written; the rest of a
// wider destination row (or a fourth channel) stays as it was.
struct WideDestination {
    int channels, widthDest, channelsDest, heightDest; // widthSrc is 3, heightSrc 5
};

std::ostream& operator<<(std::ostream& os, const WideDestination& c) {
    return os << c.channels << " channel(s) into " << c.heightDest << " rows of " << c.widthDest
              << " x " << c.channelsDest;
}

class UntouchedBytes : public ::testing::TestWithParam<WideDestination> {};

TEST_P(UntouchedBytes, OutsideTheBandAndPastTheFilteredWidth) {
    const WideDestination c = GetParam();
    const int heightSrc = 5, widthSrc = 3, bands = 3, band = 1;
    Job job(c.channels, heightSrc, widthSrc, 3, 5, 10.0, heightSrc + 1);
    job.bordered = randomBytes(job.bordered.size(), 5);
    job.args.borderedArr = job.bordered.data();
    const std::size_t destRow = static_cast<std::size_t>(c.widthDest) * c.channelsDest;
    const std::vector<std::uint8_t> initial = randomBytes(destRow * c.heightDest, 21);
    std::vector<std::uint8_t> dst = initial;
    // An empty band (0 of heightSrc + 1) stores the job and writes nothing.
    job.args.Resultarr = dst.data();
    ASSERT_EQ(callEntry(job.args), dst.data());
    ASSERT_EQ(dst, initial);

    auto w = workerFor(job.args, band);
    w.totalThreadCount = bands;
    w.widthDest = c.widthDest;
    w.heightDest = c.heightDest;
    w.channelsDest = c.channelsDest;
    callWorker(w);

    std::vector<std::uint8_t> dense(static_cast<std::size_t>(heightSrc) * widthSrc * c.channels);
    nlmeans_reference::filterRows(nlmeans_test::referenceJob(job.args), 0, heightSrc, dense.data());
    int first, end;
    nlmeans_reference::bandRows(band, bands, heightSrc, &first, &end);
    std::vector<std::uint8_t> expected = initial;
    for (int y = first; y < end; ++y)
        std::copy_n(dense.begin() + static_cast<std::ptrdiff_t>(y) * widthSrc * c.channels,
                    widthSrc * c.channels,
                    expected.begin() + static_cast<std::ptrdiff_t>(y * destRow));
    EXPECT_EQ(dst, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, UntouchedBytes,
                         ::testing::Values(WideDestination{3, 5, 3, 5}, WideDestination{3, 3, 4, 5},
                                           WideDestination{1, 6, 1, 5}, WideDestination{1, 2, 2, 5},
                                           WideDestination{3, 3, 3, 7}));
// (Grey rows of 3 x 3 would reach past the 15 bytes the band entry declared: such a call
// is refused, see RefusedWorkerCall.)

// A host that runs the remaining bands itself passes the quantities the band entry derives;
// literal values pin them down: a different sr, H or tdiv inside the entry would change
// band 0 against band 1.
struct Derived {
    int tws, sws, tr, sr, D, H;
    double tdiv;
};

std::ostream& operator<<(std::ostream& os, const Derived& c) {
    return os << "tws " << c.tws << ", sws " << c.sws;
}

class DerivedQuantities : public ::testing::TestWithParam<Derived> {};

TEST_P(DerivedQuantities, WorkerWithLiteralValuesContinuesTheEntryJob) {
    const Derived c = GetParam();
    for (int channels : {3, 1}) {
        Job job(channels, 4, 3, c.tws, c.sws, 6.0, 2);
        Image src = nlmeans_reference::randomImage(17, 4, 3, channels);
        Image b = borderedCopy(src, aligningBorder(c.tws, c.sws));
        ASSERT_EQ(b.bytes.size(), job.bordered.size());
        job.bordered = b.bytes;
        job.args.borderedArr = job.bordered.data();
        ASSERT_EQ(callEntry(job.args), job.dst.data());
        nlmeans_test::WorkerCall w = workerFor(job.args, 1);
        w.tr = c.tr;
        w.sr = c.sr;
        w.D = c.D;
        w.H = c.H;
        w.tdiv = c.tdiv;
        callWorker(w);
        EXPECT_EQ(job.dst, job.reference()) << "channels " << channels;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DerivedQuantities,
                         ::testing::Values(Derived{7, 21, 3, 11, 441, 221, 1.0 / 49},
                                           Derived{2, 4, 1, 3, 16, 9, 1.0 / 4}));

// A host running bands itself may pass offsets, a fallback position and a quantisation
// factor other than those the entry derives, as long as every access stays inside the
// declared buffers. Every path must still give the plain filter's bytes for them.
struct OwnQuantities {
    int channels, tws, sws, sr, tr, H;
    double tdiv, sigma;
};

std::ostream& operator<<(std::ostream& os, const OwnQuantities& c) {
    return os << c.channels << " channel(s), tws " << c.tws << ", sws " << c.sws << ", sr " << c.sr
              << ", tr " << c.tr << ", H " << c.H << ", tdiv " << c.tdiv << ", sigma " << c.sigma;
}

class WorkerQuantities : public ::testing::TestWithParam<OwnQuantities> {};

TEST_P(WorkerQuantities, MatchTheReferenceWithTheSameQuantities) {
    const OwnQuantities c = GetParam();
    const int height = 5, width = 6;
    Job job(c.channels, height, width, c.tws, c.sws, c.sigma, height + 1);
    Image src = nlmeans_reference::randomImage(23, height, width, c.channels);
    job.bordered = borderedCopy(src, aligningBorder(c.tws, c.sws)).bytes;
    job.args.borderedArr = job.bordered.data();
    ASSERT_EQ(callEntry(job.args), job.dst.data()); // an empty band: stores the job only
    nlmeans_test::WorkerCall w = workerFor(job.args, 0);
    w.totalThreadCount = 2;
    w.sr = c.sr;
    w.tr = c.tr;
    w.H = c.H;
    w.tdiv = c.tdiv;
    const std::string err = nlmeans_test::stderrOf([&] { callWorker(w); });
    EXPECT_EQ(err, "");
    w.count = 1;
    callWorker(w);
    std::vector<std::uint8_t> expected = job.initial;
    nlmeans_reference::filterRows(
        nlmeans_test::referenceJob(job.args),
        nlmeans_reference::Windows{c.tr, c.sr, c.sws * c.sws, c.H, c.tdiv},
        nlmeans_reference::weightTable(c.sigma, c.channels), 0, height, expected.data());
    EXPECT_EQ(job.dst, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerQuantities,
                         ::testing::Values(OwnQuantities{3, 3, 5, 0, 0, 0, 1.0 / 9, 12.0},
                                           OwnQuantities{1, 3, 5, 4, 2, 24, 1.0 / 9, 12.0},
                                           OwnQuantities{3, 5, 7, 2, 4, 48, 1.0 / 25, 12.0},
                                           OwnQuantities{1, 1, 2, 0, 0, 0, 1.0, 12.0},
                                           OwnQuantities{3, 3, 5, 3, 1, 13, 0.0, 12.0},
                                           OwnQuantities{1, 3, 5, 3, 1, 13, 0.11, 12.0},
                                           OwnQuantities{3, 2, 2, 2, 1, 0, 0.25, 0.1},
                                           OwnQuantities{1, 4, 6, 1, 3, 7, 1.0 / 20, 30.0}));

// Channel counts without a path build the table and store the job but write nothing.
TEST(OtherChannelCounts, WriteNothingAndReturnTheDestination) {
    for (int channels : {2, 4}) {
        std::vector<std::uint8_t> bordered = randomBytes(12 * 12 * channels, 2);
        const std::vector<std::uint8_t> initial = randomBytes(4 * 4 * channels, 8);
        std::vector<std::uint8_t> dst = initial;
        EntryArgs a;
        a.Resultarr = dst.data();
        a.borderedArr = bordered.data();
        a.channelsSrc = a.channelBroder = channels;
        a.hSrc = a.wsrc = 4;
        a.HBroder = a.WBorder = 12;
        for (bool x64 : {false, true}) {
            EXPECT_EQ(callEntry(a, x64), dst.data());
            EXPECT_EQ(GetResult(), dst.data());
            callWorker(workerFor(a, 0));
            EXPECT_EQ(dst, initial) << "channels " << channels;
        }
    }
}

// Runs in a process of its own: exits 0 when every check passes, else the failing step.
void getResultInAFreshProcess() {
    if (GetResult() != nullptr)
        std::_Exit(2);
    // A worker call before any job has nothing to filter and is refused.
    callWorker(nlmeans_test::WorkerCall{});
    Job first(3, 2, 2, 1, 3, 5.0);
    Job second(1, 2, 2, 1, 3, 5.0);
    if (callEntry(first.args) != first.dst.data() || GetResult() != first.dst.data())
        std::_Exit(3);
    if (callEntry(second.args, true) != second.dst.data() || GetResult() != second.dst.data())
        std::_Exit(4);
    std::_Exit(0);
}

TEST(GetResult, NullBeforeTheFirstCallThenTheLastDestination) {
    // Re-executed, so that no earlier test has stored a job.
#if defined(NLMEANS_TESTS_NO_EXEC_WHY)
    GTEST_SKIP() << "cannot re-execute the test program: " NLMEANS_TESTS_NO_EXEC_WHY;
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(getResultInAFreshProcess(), ::testing::ExitedWithCode(0), "refused: destByteArr");
}

// The two placeholder exports touch nothing: pointers into unreadable pages would fault.
TEST(PlaceholderExports, TouchNothing) {
    nlmeans_test::GuardedBuffer dst(0), bordered(0);
    std::vector<std::uint8_t> d(4 * 4 * 3, 9), b(10 * 10 * 3, 1);
    EntryArgs a;
    a.Resultarr = d.data();
    a.borderedArr = b.data();
    a.hSrc = a.wsrc = 4;
    a.HBroder = a.WBorder = 10;
    ASSERT_EQ(callEntry(a), d.data());
    const std::vector<std::uint8_t> before = d;
    InitializeNLMeansAlgorithmOnImage(dst.data(), bordered.data(), 3, 5, 10.0, 3, 4, 4, 3, 10, 10);
    processFastNLMeans(4, 3, 5, 10, 10, 3, 3, 1);
    EXPECT_EQ(GetResult(), d.data());
    callWorker(workerFor(a, 0));
    EXPECT_EQ(d, before);
}

} // namespace
