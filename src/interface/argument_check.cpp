// argument_check.cpp - the checks behind every refused call.
#include "argument_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "../kernels/band_split.h"
#include "../kernels/geometry.h"

namespace nlmeans {

namespace {

// Returns false so that a check can report and fail in one statement. Callers cast int values to
// long long because a plain int would be ambiguous between this overload and the double one.
bool refuse(const char* name, long long value, const char* why) {
    std::fprintf(stderr, "nlmeans: refused: %s = %lld %s\n", name, value, why);
    return false;
}

bool refuse(const char* name, double value, const char* why) {
    // Seventeen significant digits identify a double exactly, so a value just past a limit does
    // not print as the limit itself.
    std::fprintf(stderr, "nlmeans: refused: %s = %.17g %s\n", name, value, why);
    return false;
}

bool refuseNull(const char* name, const char* why) {
    std::fprintf(stderr, "nlmeans: refused: %s = NULL %s\n", name, why);
    return false;
}

// Pairs a value with its parameter name, so that one loop can check many sizes and still name the
// one it refuses.
struct Size {
    const char* name;
    int value;
};

// Stops at the first size below 1, in array order. Later steps rely on this having passed:
// addressable divides by its third factor and converts all three to unsigned.
template <std::size_t N> bool checkSizes(const Size (&sizes)[N]) {
    for (const Size& s : sizes)
        if (s.value < 1)
            return refuse(s.name, static_cast<long long>(s.value), "is below 1");
    return true;
}

// a * b * c bytes must be addressable with pointer-sized offsets. Each factor is a
// positive int, so a * b cannot overflow 64 bits.
bool addressable(int a, int b, int c) {
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    const std::uint64_t ab = static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b);
    // Dividing the limit avoids forming the full product, which could exceed 64 bits, and rounding
    // down loses nothing for whole numbers. With a 32-bit ptrdiff_t and c = 3 the quotient is
    // 715827882, so 30000 x 30000 is refused.
    return ab <= limit / static_cast<std::uint64_t>(c);
}

// Bytes between one pixel and the next in the bordered source and destination; 0 for
// channel counts that have no path and so read and write nothing.
int pixelStep(int channels) {
    return channels == 3 ? 3 : channels == 1 ? 1 : 0;
}

// The index name is passed in because the band entry calls it Thcount and the worker calls it
// count. The total is checked first, since the index's range depends on it.
bool checkBandSplit(const char* indexName, int index, int total) {
    if (total < 1)
        return refuse("totalThreadCount", static_cast<long long>(total), "is below 1");
    if (index < 0 || index >= total)
        return refuse(indexName, static_cast<long long>(index),
                      "is not a band index from 0 to totalThreadCount - 1");
    return true;
}

bool checkWindows(int tws, int sws) {
    if (tws < 1)
        return refuse("templeteWindowSize", static_cast<long long>(tws), "is below 1");
    if (sws < 2)
        return refuse("searchWindowSize", static_cast<long long>(sws), "is below 2");
    // 46340 squared is 2147395600, which fits a signed 32-bit int; 46341 squared is 2147488281,
    // which does not.
    if (sws > kMaxSearchWindowSize)
        return refuse("searchWindowSize", static_cast<long long>(sws),
                      "is above 46340 (sws * sws must fit in 32 bits)");
    return true;
}

// The bordered source must hold rows [0, heightSrc + ext) of widthSrc + ext pixels.
bool checkBorderedReads(const char* rowsName, int rows, const char* widthName, int width,
                        int channels, int heightSrc, int widthSrc, int step, long long ext) {
    // The sum is formed in long long, so a height near the int limit plus the border cannot
    // overflow. A source of 100 rows with ext = 26 needs 126 bordered rows.
    if (static_cast<long long>(rows) < heightSrc + ext) {
        std::fprintf(
            stderr,
            "nlmeans: refused: %s = %d is fewer than the %lld bordered rows the band reads\n",
            rowsName, rows, heightSrc + ext);
        return false;
    }
    // Widths are compared in bytes because the declared channel count may differ from step. For
    // 100 source pixels, ext = 26 and step = 3, a row must have at least 3 * 126 = 378 bytes.
    const long long rowBytes = static_cast<long long>(width) * channels;
    const long long needBytes = step * (widthSrc + ext);
    if (rowBytes < needBytes) {
        std::fprintf(stderr,
                     "nlmeans: refused: %s = %d gives rows of %lld bytes, fewer than the %lld the "
                     "band reads\n",
                     widthName, width, rowBytes, needBytes);
        return false;
    }
    return true;
}

// The rows a band of the worker call touches, as byte extents from each buffer's start:
// the last destination byte written and the last bordered byte read, plus one. The checks
// before this one keep both within the call's own addressable sizes, so nothing overflows.
bool checkAgainstStoredJob(const WorkerArgs& a, const JobSnapshot& job, int step, long long ext) {
    // The band's rows come from the same arguments the call gives. A band with no rows touches
    // neither buffer, so it passes without comparing any extents.
    int first = 0, end = 0;
    bandRows(a.count, a.totalThreadCount, a.heightSrc, &first, &end);
    if (first >= end)
        return true;
    const std::uint64_t dstStride = static_cast<std::uint64_t>(a.widthDest) * a.channelsDest;
    // The last row counts only up to its last written pixel, not its full stride, so a buffer
    // without trailing padding is accepted. With end = 10, a stride of 300, step = 3 and widthSrc
    // = 90, this is 9 * 300 + 270 = 2970 bytes.
    const std::uint64_t written =
        (end - 1ULL) * dstStride + static_cast<std::uint64_t>(step) * a.widthSrc;
    if (written > job.destBytes) {
        std::fprintf(stderr,
                     "nlmeans: refused: heightDest = %d with widthDest = %d writes %llu bytes into "
                     "the %llu-byte destination the band entry declared\n",
                     a.heightDest, a.widthDest, static_cast<unsigned long long>(written),
                     static_cast<unsigned long long>(job.destBytes));
        return false;
    }
    const std::uint64_t srcStride = static_cast<std::uint64_t>(a.widthIm) * a.channelsIm;
    const std::uint64_t extension = static_cast<std::uint64_t>(ext);
    // The read extent grows by ext both in rows and in pixels. With end = 10, ext = 26, a stride
    // of 400, step = 3 and widthSrc = 90, it is 35 * 400 + 3 * 116 = 14348 bytes.
    const std::uint64_t read = (end - 1ULL + extension) * srcStride +
                               static_cast<std::uint64_t>(step) * (a.widthSrc + extension);
    if (read > job.borderedBytes) {
        std::fprintf(stderr,
                     "nlmeans: refused: heightIm = %d with widthIm = %d reads %llu bytes of the "
                     "%llu-byte bordered source the band entry declared\n",
                     a.heightIm, a.widthIm, static_cast<unsigned long long>(read),
                     static_cast<unsigned long long>(job.borderedBytes));
        return false;
    }
    return true;
}

} // namespace

// The product is exact for arguments that checkBandEntry accepted; before that, negative or huge
// sizes could wrap it.
std::uint64_t borderedBytes(const BandEntryArgs& a) {
    return static_cast<std::uint64_t>(a.HBroder) * static_cast<std::uint64_t>(a.WBorder) *
           static_cast<std::uint64_t>(a.channelBroder);
}

// The order matters: window sizes are bounded before borderedReach uses them, and sizes are known
// to be positive before addressable does. The first failure prints its reason and ends the check.
bool checkBandEntry(const BandEntryArgs& a) {
    if (!checkBandSplit("Thcount", a.Thcount, a.totalThreadCount) ||
        !checkWindows(a.templeteWindowSize, a.searchWindowSize))
        return false;
    if (!a.Resultarr)
        return refuseNull("Resultarr", "is not a destination buffer");
    if (!a.borderedArr)
        return refuseNull("borderedArr", "is not a bordered source buffer");
    const Size sizes[] = {
        {"channelsSrc", a.channelsSrc},     {"hSrc", a.hSrc},       {"wsrc", a.wsrc},
        {"channelBroder", a.channelBroder}, {"HBroder", a.HBroder}, {"WBorder", a.WBorder}};
    if (!checkSizes(sizes))
        return false;
    // NaN is the one strength refused here; negative and infinite values pass this test.
    if (std::isnan(a.sigma))
        return refuse("sigma", a.sigma, "is not a number");
    if (!addressable(a.hSrc, a.wsrc, a.channelsSrc))
        return refuse("hSrc", static_cast<long long>(a.hSrc),
                      "with wsrc and channelsSrc declares a destination beyond the address space");
    if (!addressable(a.HBroder, a.WBorder, a.channelBroder))
        return refuse("HBroder", static_cast<long long>(a.HBroder),
                      "with WBorder and channelBroder declares a source beyond the address space");
    const int step = pixelStep(a.channelsSrc);
    // A channel count without a path is accepted once the general checks pass, since no border is
    // needed when nothing is read.
    if (step == 0)
        return true;
    const long long ext = borderedReach(a.templeteWindowSize, a.searchWindowSize);
    return checkBorderedReads("HBroder", a.HBroder, "WBorder", a.WBorder, a.channelBroder, a.hSrc,
                              a.wsrc, step, ext);
}

// The worker receives D, H, sr, tr and tdiv as separate arguments, so each is checked here rather
// than assumed to agree with the windows. The tdiv conditions are written as negated comparisons
// so that a NaN, or a product that grows to infinity, is refused instead of slipping through.
bool checkWorker(const WorkerArgs& a, const JobSnapshot& job) {
    // Either pointer being null means there is no job to work on, and both cases are reported
    // under destByteArr.
    if (!job.destByteArr || !job.borderedImgByteArr)
        return refuseNull("destByteArr", "(no band-entry call has stored a job)");
    if (!checkBandSplit("count", a.count, a.totalThreadCount) || !checkWindows(a.tws, a.sws))
        return false;
    // A search window of 21 requires D = 441. The product is taken in long long, and checkWindows
    // has already bounded sws, so D is at least 4 when H is compared with it.
    if (static_cast<long long>(a.sws) * a.sws != a.D)
        return refuse("D", static_cast<long long>(a.D),
                      "is not searchWindowSize * searchWindowSize");
    if (a.H < 0 || a.H >= a.D)
        return refuse("H", static_cast<long long>(a.H), "is not a search position from 0 to D - 1");
    const Size sizes[] = {
        {"widthDest", a.widthDest}, {"heightDest", a.heightDest}, {"channelsDest", a.channelsDest},
        {"widthIm", a.widthIm},     {"heightIm", a.heightIm},     {"channelsIm", a.channelsIm},
        {"widthSrc", a.widthSrc},   {"heightSrc", a.heightSrc},   {"channelsSrc", a.channelsSrc}};
    if (!checkSizes(sizes))
        return false;
    // Compared before the step is derived, so even a channel count without a path must agree with
    // the stored job.
    if (a.channelsSrc != job.channelsDest) {
        std::fprintf(stderr,
                     "nlmeans: refused: channelsSrc = %d does not match the %d channels of the "
                     "stored job\n",
                     a.channelsSrc, job.channelsDest);
        return false;
    }
    const int step = pixelStep(a.channelsSrc);
    if (step == 0)
        return true;
    // Both radii enter the border reach below, where a negative value would understate it.
    if (a.sr < 0)
        return refuse("sr", static_cast<long long>(a.sr), "is below 0");
    if (a.tr < 0)
        return refuse("tr", static_cast<long long>(a.tr), "is below 0");
    // index = (int)(Q * tdiv) grows with Q, so the largest patch sum bounds it.
    if (!(a.tdiv >= 0.0) || !std::isfinite(a.tdiv) ||
        !(largestPatchSum(step, a.tws) * a.tdiv < static_cast<double>(job.weight->size)))
        return refuse("tdiv", a.tdiv, "could index past the weight table");
    // Passing both addressable tests is what lets checkAgainstStoredJob multiply strides by rows
    // without overflow.
    if (!addressable(a.heightIm, a.widthIm, a.channelsIm))
        return refuse("heightIm", static_cast<long long>(a.heightIm),
                      "with widthIm and channelsIm declares a source beyond the address space");
    if (!addressable(a.heightDest, a.widthDest, a.channelsDest))
        return refuse(
            "heightDest", static_cast<long long>(a.heightDest),
            "with widthDest and channelsDest declares a destination beyond the address space");
    // The reach is the largest of three spans because sr and tr may not match the windows. For tws
    // = 7, sws = 21, sr = 10 and tr = 3 they are 26, 16 and 23, giving 26; sr = 30 would raise it
    // to 36. The 1LL terms keep the sums in 64 bits.
    const long long ext =
        std::max({a.sws - 1LL + a.tws - 1, a.sr - 1LL + a.tws, a.sws - 1LL + a.tr});
    if (!checkBorderedReads("heightIm", a.heightIm, "widthIm", a.widthIm, a.channelsIm, a.heightSrc,
                            a.widthSrc, step, ext))
        return false;
    if (a.heightDest < a.heightSrc)
        return refuse("heightDest", static_cast<long long>(a.heightDest),
                      "is fewer than the heightSrc rows the band writes");
    // Rows are compared in bytes: 100 source pixels at step 3 need 300, which 75 destination
    // pixels of 4 channels just provide.
    if (static_cast<long long>(a.widthDest) * a.channelsDest <
        static_cast<long long>(step) * a.widthSrc)
        return refuse("widthDest", static_cast<long long>(a.widthDest),
                      "gives destination rows shorter than the widthSrc pixels the band writes");
    // Runs last because the checks above compare the call only with its own declared sizes, while
    // this one compares it with the buffers the stored job describes.
    return checkAgainstStoredJob(a, job, step, ext);
}

} // namespace nlmeans
