// reference_temporal.cpp - loops over pixels, frames, search positions and patch pixels.
#include "reference_temporal.h"

#include <cstdint>
#include <stdexcept>

namespace nlmeans_reference {
namespace {

// The mirror at the image's edges: the edge pixel is not repeated (c b | a b c ... x y z | y x).
int mirrored(int i, int n) {
    if (n == 1)
        return 0;
    while (i < 0 || i >= n)
        i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// The filter over frames of height h, width w and n samples a pixel: sample(f, y, x, ch) reads
// frame f inside its bounds, indexOf(Q) is a patch sum's table entry, store(y, x, ch, m) takes
// each filtered channel's mean.
template <class Sample, class IndexOf, class Store>
void filterFrames(int count, int current, int h, int w, int n, int tws, int sws,
                  const std::vector<double>& table, Sample sample, IndexOf indexOf, Store store) {
    const int C = n >= 3 ? 3 : 1;
    const Windows win = deriveWindows(tws, sws);
    const int K = count * win.D;
    auto at = [&](int f, int y, int x, int ch) {
        return static_cast<long long>(sample(f, mirrored(y, h), mirrored(x, w), ch));
    };
    std::vector<std::size_t> index(K);
    std::vector<double> weight(K);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Candidate k = f * D + r * sws + c: frame f, centred at (y + r - sr, x + c - sr).
            double sum = 0.0;
            for (int k = K - 1; k >= 0; --k) {
                const int f = k / win.D, r = (k % win.D) / sws, c = k % sws;
                long long q = 0;
                for (int i = 0; i < tws; ++i)
                    for (int j = 0; j < tws; ++j)
                        for (int ch = 0; ch < C; ++ch) {
                            const long long d = at(f, y + r - win.sr + i - win.tr,
                                                   x + c - win.sr + j - win.tr, ch) -
                                                at(current, y + i - win.tr, x + j - win.tr, ch);
                            q += d * d;
                        }
                index[k] = indexOf(q);
                sum = table[index[k]] + sum;
            }
            for (int k = 0; k < K; ++k)
                weight[k] = sum == 0.0 ? 0.0 : table[index[k]] * (1.0 / sum);
            if (sum == 0.0)
                weight[current * win.D + win.H] = 1.0;
            for (int ch = 0; ch < C; ++ch) {
                double acc = 0.0;
                for (int k = 0; k < K; ++k) {
                    const int f = k / win.D, r = (k % win.D) / sws, c = k % sws;
                    acc =
                        static_cast<double>(at(f, y + r - win.sr, x + c - win.sr, ch)) * weight[k] +
                        acc;
                }
                store(y, x, ch, acc);
            }
        }
}

} // namespace

Image temporalResult(const std::vector<Image>& frames, int current, int tws, int sws, double sigma,
                     bool nearest) {
    const Image& centre = frames[current];
    const int h = centre.height, w = centre.width, n = centre.channels;
    const double tdiv = deriveWindows(tws, sws).tdiv;
    Image out = centre;
    filterFrames(
        static_cast<int>(frames.size()), current, h, w, n, tws, sws,
        weightTable(sigma, n >= 3 ? 3 : 1),
        [&](int f, int y, int x, int ch) {
            return frames[f].bytes[(static_cast<std::size_t>(y) * w + x) * n + ch];
        },
        [&](long long q) { return static_cast<std::size_t>(static_cast<double>(q) * tdiv); },
        [&](int y, int x, int ch, double m) {
            out.bytes[(static_cast<std::size_t>(y) * w + x) * n + ch] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(nearest ? m + 0.5 : m));
        });
    return out;
}

Image16 temporalResult16(const std::vector<Image16>& frames, int current, int tws, int sws,
                         double sigma, bool nearest) {
    const Image16& centre = frames[current];
    const int h = centre.height, w = centre.width, n = centre.channels;
    const Table16 table = weightTable16(sigma, n >= 3 ? 3 : 1, tws);
    Image16 out = centre;
    filterFrames(
        static_cast<int>(frames.size()), current, h, w, n, tws, sws, table.weights,
        [&](int f, int y, int x, int ch) { return frames[f].at(y, x, ch); },
        [&](long long q) {
            const std::size_t i =
                static_cast<std::size_t>(static_cast<std::uint64_t>(q) >> table.shift);
            return i < table.weights.size() ? i : table.weights.size() - 1;
        },
        [&](int y, int x, int ch, double m) {
            const double v = nearest ? m + 0.5 : m;
            if (!(v >= 0.0 && v < 65536.0))
                throw std::logic_error("reference: a mean outside the 16-bit range");
            out.samples[(static_cast<std::size_t>(y) * w + x) * n + ch] =
                static_cast<std::uint16_t>(v);
        });
    return out;
}

} // namespace nlmeans_reference
