// reference_nlmeans.cpp - the plain filter the library is compared with.
#include "reference_nlmeans.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "kernels/weight_exp.h"

namespace nlmeans_reference {

// Computes non-local means the direct way: each pixel's patch is compared with every patch of a
// search window, the squared distances become weights through a table, and the weighted mean is
// written. The shorter filterRows overloads derive the table and the windows and hand them to the
// longest one, which does the work. randomImage and borderedCopy make the input, with
// aligningBorder giving the border that keeps the window reads inside the bordered picture.
std::vector<double> weightTable(double sigma, int channels) {
    // The largest index for 3 channels is 3 * 255 * 255 = 195075, which fits in the 196608
    // entries.
    const std::size_t n = static_cast<std::size_t>(channels) * 65536u;
    std::vector<double> table(n, 0.0);
    const double scale = -((1.0 / (sigma * sigma)) * (1.0 / static_cast<double>(channels)));
    // Sigma enters only as a square, so its sign does not matter. For sigma 10 and 3 channels,
    // distances up to 200 count as 0, and index 500 gives d * scale = -300 / 300 = -1.
    const double offset = (sigma * 2.0) * sigma;
    std::size_t cutoff = n;
    for (std::size_t i = 0; i < n; ++i) {
        double d = static_cast<double>(i) - offset;
        if (d < 0.0)
            d = 0.0;
        double v;
        // Handled apart because 0 times an infinite scale would be NaN.
        if (std::isinf(scale))
            v = d == 0.0 ? 1.0 : 0.0; // sigma -> 0: only identical patches keep weight
        else
            v = nlmeans::weightExp(d * scale);
        table[i] = v;
        if (v < 0.001) {
            cutoff = i;
            break;
        }
    }
    // From the first weight below 0.001 on, the table is exactly zero. If no weight falls that
    // low, cutoff is still n and nothing is cleared.
    for (std::size_t i = cutoff; i < n; ++i)
        table[i] = 0.0;
    return table;
}

// For tws 3 and sws 7: tr 1, sr 4, D 49, H 25 and tdiv 1/9. tdiv averages over patch positions but
// not over channels. H is a valid window index from sws 2 up.
Windows deriveWindows(int tws, int sws) {
    Windows w;
    w.tr = tws >> 1;
    w.sr = (sws >> 1) + 1;
    w.D = sws * sws;
    w.H = w.D / 2 + 1;
    w.tdiv = 1.0 / static_cast<double>(tws * tws);
    return w;
}

// Each band ends where the next begins, so rows are neither skipped nor shared: 10 rows in 3 bands
// give 0-3, 3-6 and 6-10. The product is widened first so that it cannot overflow int.
void bandRows(int count, int total, int height, int* first, int* end) {
    *first = static_cast<int>(static_cast<long long>(count) * height / total);
    *end = static_cast<int>((static_cast<long long>(count) + 1) * height / total);
}

// The second operand of max matters only for sws 1 and 2, where the patch at offset sr reaches
// further than the window does. For tws 3 and sws 7 the extent is 6 + 2 = 8.
int borderedExtent(int tws, int sws) {
    return std::max(sws - 1, (sws >> 1) + 1) + tws - 1;
}

// The lead equals sr + tr, which puts the centre of the compared patch on the source pixel being
// filtered. For tws 3 and sws 7 it is 5, leaving 3 of the extent of 8 to trail.
Border aligningBorder(int tws, int sws) {
    const int lead = (sws >> 1) + 1 + (tws >> 1);
    const int trail = borderedExtent(tws, sws) - lead;
    return Border{lead, lead, trail, trail};
}

void filterRows(const Job& job, int firstRow, int endRow, std::uint8_t* dst) {
    filterRows(job, weightTable(job.sigma, job.channels), firstRow, endRow, dst);
}

void filterRows(const Job& job, const std::vector<double>& table, int firstRow, int endRow,
                std::uint8_t* dst) {
    filterRows(job, deriveWindows(job.tws, job.sws), table, firstRow, endRow, dst);
}

// dst is the start of the whole destination, not of the band, and only rows firstRow ... endRow -
// 1 are written, so separate bands can share one buffer.
void filterRows(const Job& job, const Windows& win, const std::vector<double>& table, int firstRow,
                int endRow, std::uint8_t* dst) {
    const int C = job.channels;
    if (C != 1 && C != 3)
        return;
    const int tws = job.tws, sws = job.sws, D = win.D;
    const long long stride = static_cast<long long>(job.WBorder) * job.channelBroder;
    const long long dstStride = static_cast<long long>(job.wsrc) * C;
    // Sample ch of bordered pixel (R, Col); the pixel step is C bytes whatever the stride.
    auto at = [&](long long R, long long Col, int ch) -> int {
        return job.bordered[R * stride + Col * C + ch];
    };
    std::vector<int> index(static_cast<std::size_t>(D));
    std::vector<double> weight(static_cast<std::size_t>(D));

    for (int y = firstRow; y < endRow; ++y) {
        for (int x = 0; x < job.wsrc; ++x) {
            double S = 0.0;
            // The weights are added from the last window position to the first. Floating-point
            // sums depend on order, so another order could change S slightly and with it a
            // truncated byte.
            for (int r = sws - 1; r >= 0; --r) {
                for (int c = sws - 1; c >= 0; --c) {
                    std::int64_t Q = 0;
                    for (int i = 0; i < tws; ++i)
                        for (int j = 0; j < tws; ++j)
                            for (int ch = 0; ch < C; ++ch) {
                                const std::int64_t a = at(y + r + i, x + c + j, ch);
                                const std::int64_t b = at(y + win.sr + i, x + win.sr + j, ch);
                                Q += (a - b) * (a - b);
                            }
                    const int k = r * sws + c;
                    // The mean is truncated to an index: Q = 100 with tws 3 gives 11.
                    index[k] = static_cast<int>(static_cast<double>(Q) * win.tdiv);
                    if (index[k] < 0 || static_cast<std::size_t>(index[k]) >= table.size())
                        throw std::logic_error("reference: table index out of range");
                    S = table[index[k]] + S;
                }
            }
            // Avoids dividing by zero by giving position H the full weight. This can happen at sws
            // 2, where sr is 2 and the pixel's own patch lies outside the window, so no position
            // is certain to match.
            if (S == 0.0) {
                std::fill(weight.begin(), weight.end(), 0.0);
                weight[win.H] = 1.0;
            } else {
                const double inv = 1.0 / S;
                for (int k = 0; k < D; ++k)
                    weight[k] = table[index[k]] * inv;
            }
            double A[3] = {0.0, 0.0, 0.0};
            for (int r = 0; r < sws; ++r)
                for (int c = 0; c < sws; ++c)
                    for (int ch = 0; ch < C; ++ch)
                        A[ch] = static_cast<double>(at(y + r + win.tr, x + c + win.tr, ch)) *
                                    weight[r * sws + c] +
                                A[ch];
            for (int ch = 0; ch < C; ++ch) {
                // The cast below truncates, so a mean of 99.6 is stored as 99, or as 100 once 0.5
                // is added.
                const double m = job.nearest ? A[ch] + 0.5 : A[ch];
                dst[y * dstStride + static_cast<long long>(x) * C + ch] =
                    static_cast<std::uint8_t>(static_cast<std::uint32_t>(m) & 0xFFu);
            }
        }
    }
}

Image randomImage(std::uint32_t seed, int height, int width, int channels) {
    std::mt19937 rng(seed);
    Image img;
    img.height = height;
    img.width = width;
    img.channels = channels;
    img.bytes.resize(static_cast<std::size_t>(height) * width * channels);
    std::uniform_int_distribution<int> pick(0, 255);
    const int noise = std::uniform_int_distribution<int>(0, 40)(rng);
    const int base[3] = {pick(rng), pick(rng), pick(rng)};
    const int gx = std::uniform_int_distribution<int>(-12, 12)(rng);
    const int gy = std::uniform_int_distribution<int>(-12, 12)(rng);
    // A flat rectangle and a disc on a gradient, then noise.
    const int rx0 = std::uniform_int_distribution<int>(0, width)(rng);
    const int ry0 = std::uniform_int_distribution<int>(0, height)(rng);
    // Drawn from the first corner up, so the rectangle may be empty but never inverted.
    const int rx1 = std::uniform_int_distribution<int>(rx0, width)(rng);
    const int ry1 = std::uniform_int_distribution<int>(ry0, height)(rng);
    const int flat = pick(rng);
    const double cx = std::uniform_real_distribution<double>(0, width)(rng);
    const double cy = std::uniform_real_distribution<double>(0, height)(rng);
    const double radius = std::uniform_real_distribution<double>(0, 0.5 * (width + height))(rng);
    const int disc = pick(rng);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                int v;
                // The rectangle wins over the disc and takes no noise, so patches wholly inside it
                // are identical.
                if (y >= ry0 && y < ry1 && x >= rx0 && x < rx1)
                    v = flat;
                else if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius)
                    v = disc + jitter(rng);
                else
                    v = base[ch % 3] + gx * x + gy * y + jitter(rng);
                img.bytes[(static_cast<std::size_t>(y) * width + x) * channels + ch] =
                    static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
    return img;
}

namespace {

// Mirror with the edge repeated: ... 2 1 0 | 0 1 2 ... n-1 | n-1 n-2 ... for any offset.
int reflect(int i, int n) {
    // For n = 3 the period is 6: -1 becomes 5 and maps to 0, 4 maps to 1, and -4 becomes 2. The
    // remainder of a negative offset is negative in C++, hence the correction.
    const int period = 2 * n;
    int m = i % period;
    if (m < 0)
        m += period;
    return m < n ? m : period - 1 - m;
}

} // namespace

// Extra rows and columns go after the bottom and right borders, so they change the stride and size
// but not where the picture starts.
Image borderedCopy(const Image& src, const Border& b, int extraRows, int extraColumns) {
    Image out;
    out.channels = src.channels;
    out.height = src.height + b.top + b.bottom + extraRows;
    out.width = src.width + b.left + b.right + extraColumns;
    out.bytes.assign(static_cast<std::size_t>(out.height) * out.width * out.channels, 0);
    // Seeded from the size alone, so the same dimensions always get the same padding bytes.
    std::mt19937 rng(static_cast<std::uint32_t>(out.height * 7919 + out.width));
    for (int R = 0; R < out.height; ++R)
        for (int Col = 0; Col < out.width; ++Col) {
            const bool padding =
                R >= src.height + b.top + b.bottom || Col >= src.width + b.left + b.right;
            const int sy = reflect(R - b.top, src.height);
            const int sx = reflect(Col - b.left, src.width);
            for (int ch = 0; ch < out.channels; ++ch) {
                // Padding nobody reads gets arbitrary bytes, so reading it would show.
                const std::uint8_t v =
                    padding
                        ? static_cast<std::uint8_t>(rng())
                        : src.bytes[(static_cast<std::size_t>(sy) * src.width + sx) * src.channels +
                                    ch];
                out.bytes[(static_cast<std::size_t>(R) * out.width + Col) * out.channels + ch] = v;
            }
        }
    return out;
}

} // namespace nlmeans_reference
