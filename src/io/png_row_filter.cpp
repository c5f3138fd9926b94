// png_row_filter.cpp - the filters of the PNG format and the choice among them per row.
#include "png_row_filter.h"

#include <cstdlib>

namespace nlm::io {
namespace {

// Turns one image row into a PNG scanline: a filter type byte, then each byte minus a prediction
// from its unfiltered neighbours, modulo 256. A fixed filter goes straight to applyType, while
// minimumSum first measures the row under all five types and then filters it again with the
// winner. The type is a template argument of the inner loops, so applyType maps the run-time
// number to an instantiation. The enumerators are the numbers written to the stream and also index
// the sums in smallestSumType.
enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline std::uint8_t paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Ties go to a, then b, then c; a decoder repeats this choice, so the order is fixed by the
    // format. With a=10, b=20, c=12, p is 18 and the distances are 8, 2 and 6, so b is taken.
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The predictor of byte i from its left (a), upper (b) and upper-left (c) neighbours.
template <int Type>
inline std::uint8_t predicted(const std::uint8_t* row, const std::uint8_t* prev, std::size_t i,
                              int bpp) {
    // The first bpp bytes have no pixel to their left, so a and c count as 0 there.
    const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
    const int b = prev[i];
    const int c = i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0;
    if (Type == kNone)
        return 0;
    if (Type == kSub)
        return static_cast<std::uint8_t>(a);
    if (Type == kUp)
        return static_cast<std::uint8_t>(b);
    // The sum is an int, so it keeps its ninth bit: 200 and 101 give 301, then 150.
    if (Type == kAverage)
        return static_cast<std::uint8_t>((a + b) >> 1);
    return paethPredictor(a, b, c);
}

template <int Type>
void apply(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, int bpp,
           std::uint8_t* out) {
    // `out` takes bytes + 1 bytes and must not overlap `row` or `prev`, whose original values
    // later predictions still read.
    out[0] = Type;
    for (std::size_t i = 0; i < bytes; ++i)
        out[1 + i] = static_cast<std::uint8_t>(row[i] - predicted<Type>(row, prev, i, bpp));
}

// libpng's measure: each filtered byte as a signed value, summed in magnitude.
template <int Type>
std::uint64_t magnitudeSum(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes,
                           int bpp) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // The cast wraps the difference to 0 ... 255: 3 minus a prediction of 5 becomes 254, which
        // counts as 2.
        const int v = static_cast<std::uint8_t>(row[i] - predicted<Type>(row, prev, i, bpp));
        sum += static_cast<unsigned>(v < 128 ? v : 256 - v);
    }
    return sum;
}

void applyType(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes,
               int bpp, std::uint8_t* out) {
    switch (type) {
    case kNone:
        return apply<kNone>(row, prev, bytes, bpp, out);
    case kSub:
        return apply<kSub>(row, prev, bytes, bpp, out);
    case kUp:
        return apply<kUp>(row, prev, bytes, bpp, out);
    case kAverage:
        return apply<kAverage>(row, prev, bytes, bpp, out);
    default:
        return apply<kPaeth>(row, prev, bytes, bpp, out);
    }
}

// The first type with the smallest sum wins a tie, in the order of the type numbers.
int smallestSumType(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, int bpp) {
    const std::uint64_t sums[] = {
        magnitudeSum<kNone>(row, prev, bytes, bpp), magnitudeSum<kSub>(row, prev, bytes, bpp),
        magnitudeSum<kUp>(row, prev, bytes, bpp), magnitudeSum<kAverage>(row, prev, bytes, bpp),
        magnitudeSum<kPaeth>(row, prev, bytes, bpp)};
    int best = 0;
    for (int t = 1; t < 5; ++t)
        if (sums[t] < sums[best])
            best = t;
    return best;
}

} // namespace

void filterPngRow(PngRowFilter filter, const std::uint8_t* row, const std::uint8_t* previous,
                  std::size_t bytes, int bpp, std::uint8_t* out) {
    switch (filter) {
    case PngRowFilter::sub:
        return applyType(kSub, row, previous, bytes, bpp, out);
    case PngRowFilter::up:
        return applyType(kUp, row, previous, bytes, bpp, out);
    case PngRowFilter::paeth:
        return applyType(kPaeth, row, previous, bytes, bpp, out);
    case PngRowFilter::minimumSum:
        return applyType(smallestSumType(row, previous, bytes, bpp), row, previous, bytes, bpp,
                         out);
    }
}

} // namespace nlm::io
