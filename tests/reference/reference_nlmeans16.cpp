// reference_nlmeans16.cpp - the plain 16-bit filter the library is compared with.
#include "reference_nlmeans16.h"

#include <cmath>
#include <stdexcept>

#include "kernels/weight_exp.h"

namespace nlmeans_reference {

// Builds a weight table over patch distances, then filters a bordered 16-bit image with it by
// brute force. The table stores the shift that turns a patch sum into an index, so the filter must
// be given the table built for its own tws and channel count. For each output pixel the filter
// first finds every candidate's index and the weight total, then normalises the weights, then
// averages the candidates' centre samples.
Table16 weightTable16(double sigma, int channels, int tws) {
    const std::size_t largest = static_cast<std::size_t>(channels) << 16;
    // The exponential drops under 0.001 about 6.91 * channels * sigma^2 past the 2 sigma^2
    // plateau, so a factor of 7 covers it.
    const double wanted = (2.0 + 7.0 * channels) * (sigma * sigma);
    const double area = static_cast<double>(tws * tws);
    Table16 t;
    double power = 1.0; // 2^shift
    // Finds the smallest shift whose table reaches that distance: sigma 1000, one channel and tws
    // 7 want 9000000, shift 12 reaches about 5.48 million and shift 13 about 10.96 million, so 13
    // is taken.
    while (t.shift < 62 && static_cast<double>(largest - 1) * power / area < wanted) {
        ++t.shift;
        power *= 2.0;
    }
    const double step = power / area;
    const double scale = -((1.0 / (sigma * sigma)) * (1.0 / static_cast<double>(channels)));
    const double offset = (sigma * 2.0) * sigma;
    for (std::size_t i = 0; i < largest; ++i) {
        double d = static_cast<double>(i) * step - offset;
        if (d < 0.0)
            d = 0.0;
        double v;
        // Tested before the infinite scale, since 0 times infinity would be NaN.
        if (d == 0.0)
            v = 1.0;
        else if (std::isinf(scale))
            v = 0.0; // sigma -> 0: only identical patches keep weight
        else
            v = nlmeans::weightExp(d * scale);
        // The closing 0.0 is what filterRows16 clamps larger indices to.
        if (v < 0.001 || i + 1 == largest) {
            t.weights.push_back(0.0);
            break;
        }
        t.weights.push_back(v);
    }
    return t;
}

void filterRows16(const Image16& img, int width, int tws, int sws, const Table16& table,
                  bool nearest, int firstRow, int endRow, std::uint16_t* dst) {
    const int C = img.channels;
    const int sr = sws / 2 + 1, tr = tws / 2, D = sws * sws, H = D / 2 + 1;
    std::vector<std::size_t> index(static_cast<std::size_t>(D));
    std::vector<double> weight(static_cast<std::size_t>(D));
    for (int y = firstRow; y < endRow; ++y) {
        for (int x = 0; x < width; ++x) {
            double S = 0.0;
            // Descending order matters: floating-point sums depend on the order of addition.
            for (int r = sws - 1; r >= 0; --r) {
                for (int c = sws - 1; c >= 0; --c) {
                    std::uint64_t Q = 0;
                    for (int i = 0; i < tws; ++i)
                        for (int j = 0; j < tws; ++j)
                            for (int ch = 0; ch < C; ++ch) {
                                const std::int64_t a = img.at(y + r + i, x + c + j, ch);
                                const std::int64_t b = img.at(y + sr + i, x + sr + j, ch);
                                Q += static_cast<std::uint64_t>((a - b) * (a - b));
                            }
                    std::size_t idx = static_cast<std::size_t>(Q >> table.shift);
                    if (idx >= table.weights.size())
                        idx = table.weights.size() - 1;
                    index[static_cast<std::size_t>(r * sws + c)] = idx;
                    S = table.weights[idx] + S;
                }
            }
            for (int k = 0; k < D; ++k)
                weight[k] = S == 0.0 ? (k == H ? 1.0 : 0.0) : table.weights[index[k]] * (1.0 / S);
            double A[3] = {0.0, 0.0, 0.0};
            for (int r = 0; r < sws; ++r)
                for (int c = 0; c < sws; ++c)
                    for (int ch = 0; ch < C; ++ch)
                        A[ch] = static_cast<double>(img.at(y + r + tr, x + c + tr, ch)) *
                                    weight[static_cast<std::size_t>(r * sws + c)] +
                                A[ch];
            for (int ch = 0; ch < C; ++ch) {
                const double m = nearest ? A[ch] + 0.5 : A[ch];
                // Written negated so that NaN throws too; converting an out-of-range double would
                // be undefined.
                if (!(m >= 0.0 && m < 65536.0))
                    throw std::logic_error("reference: a mean outside the 16-bit range");
                // Rows are absolute: dst points at output row 0, not at firstRow.
                dst[(static_cast<std::size_t>(y) * width + x) * C + ch] =
                    static_cast<std::uint16_t>(m);
            }
        }
    }
}

} // namespace nlmeans_reference
