// reference_nlmeans.h - the filter written the plain way, for tests to compare against.
//
// Everything here is computed from scratch with the library's visiting orders and nothing
// else in common with it: patch sums in 64 bits for every pixel and position, the weight
// sum from position D - 1 down to 0, the weighted mean with k ascending, truncation (or, when
// asked, rounding to nearest: the mean plus 0.5, truncated). The
// one shared piece is the exponential (nlmeans::weightExp), which the project supplies
// itself so that the table does not depend on the platform's libm.
#ifndef NLMEANS_TESTS_REFERENCE_NLMEANS_H
#define NLMEANS_TESTS_REFERENCE_NLMEANS_H

#include <cstdint>
#include <vector>

namespace nlmeans_reference {

// channels x 65536 weights: 1.0 up to 2 sigma^2, then the decaying exponential, 0.0 from
// the first value under 0.001 on. A vanishing sigma gives its limit: 1.0 at distance 0,
// 0.0 everywhere else.
std::vector<double> weightTable(double sigma, int channels);

// The window quantities a band entry derives from the two window sizes.
struct Windows {
    int tr, sr, D, H;
    double tdiv;
};
Windows deriveWindows(int tws, int sws);

// One band-entry job, argument by argument (destination excluded).
struct Job {
    int tws = 0, sws = 0; // templeteWindowSize, searchWindowSize
    double sigma = 0.0;
    int channels = 0;       // channelsSrc: 3 colour, 1 grey, anything else filters nothing
    int hSrc = 0, wsrc = 0; // source (and destination) size
    const std::uint8_t* bordered = nullptr;
    int channelBroder = 0, HBroder = 0, WBorder = 0; // bordered stride is WBorder * channelBroder
    bool nearest = false; // the mean rounded to nearest; the band entry always truncates
};

// Writes destination rows [firstRow, endRow) of `dst` (hSrc x wsrc x channels bytes, row
// stride wsrc * channels) and nothing else. The table overload lets callers build it once.
void filterRows(const Job& job, int firstRow, int endRow, std::uint8_t* dst);
void filterRows(const Job& job, const std::vector<double>& table, int firstRow, int endRow,
                std::uint8_t* dst);
// With window quantities of the caller's choosing, as a direct worker call may pass them.
void filterRows(const Job& job, const Windows& windows, const std::vector<double>& table,
                int firstRow, int endRow, std::uint8_t* dst);

// Rows [first, end) of band `count` of `total` over `height` rows.
void bandRows(int count, int total, int height, int* first, int* end);

// Extra bordered rows and columns every read needs: max(sws - 1, sr) + tws - 1.
int borderedExtent(int tws, int sws);

// Border that keeps the output in place: source pixel (y, x) is bordered pixel
// (y + top, x + left) with top = left = sr + tr; bottom and right make up the extent.
struct Border {
    int top, left, bottom, right;
};
Border aligningBorder(int tws, int sws);

struct Image {
    int height = 0, width = 0, channels = 0;
    std::vector<std::uint8_t> bytes; // height x width x channels, interleaved
    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
};

// A test picture: smooth shapes, flat areas, texture and noise mixed by the seed, so that
// weights take many values instead of only 1 and 0.
Image randomImage(std::uint32_t seed, int height, int width, int channels);

// The source with reflected edges (edge pixel repeated, as a mirror) to `border` on every
// side, plus `extraRows` / `extraColumns` of unread padding at the bottom and right.
Image borderedCopy(const Image& src, const Border& border, int extraRows = 0, int extraColumns = 0);

} // namespace nlmeans_reference

#endif
