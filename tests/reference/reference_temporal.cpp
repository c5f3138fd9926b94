// reference_temporal.cpp - loops over pixels, frames, search positions and patch pixels.
#include "reference_temporal.h"

#include <cstdint>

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

} // namespace

Image temporalResult(const std::vector<Image>& frames, int current, int tws, int sws, double sigma,
                     bool nearest) {
    const Image& centre = frames[current];
    const int h = centre.height, w = centre.width, n = centre.channels;
    const int C = n >= 3 ? 3 : 1;
    const Windows win = deriveWindows(tws, sws);
    const std::vector<double> table = weightTable(sigma, C);
    const int F = static_cast<int>(frames.size()), K = F * win.D;
    auto at = [&](int f, int y, int x, int ch) {
        const Image& img = frames[f];
        return static_cast<int>(
            img.bytes[(static_cast<std::size_t>(mirrored(y, h)) * w + mirrored(x, w)) * n + ch]);
    };
    Image out = centre;
    std::vector<int> index(K);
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
                            const int d = at(f, y + r - win.sr + i - win.tr,
                                             x + c - win.sr + j - win.tr, ch) -
                                          at(current, y + i - win.tr, x + j - win.tr, ch);
                            q += d * d;
                        }
                index[k] = static_cast<int>(static_cast<double>(q) * win.tdiv);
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
                out.bytes[(static_cast<std::size_t>(y) * w + x) * n + ch] =
                    static_cast<std::uint8_t>(
                        static_cast<std::uint32_t>(nearest ? acc + 0.5 : acc));
            }
        }
    return out;
}

} // namespace nlmeans_reference
