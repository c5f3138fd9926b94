// straightforward_band.cpp - the plain band paths: every patch distance from scratch.
//
// This is the definition the fast kernels must match byte for byte; it follows the
// filter's visiting orders literally and favours clarity over speed.
#include <cstdint>

#include "allocation.h"
#include "band_job.h"

namespace nlmeans {

namespace {

// C is both the channel count and the pixel step in bytes (3 or 1).
template <int C> void straightforwardBand(const BandJob& job) {
    const int sws = job.sws, tws = job.tws, D = job.D;
    const std::ptrdiff_t stride = job.srcStride;
    auto index = allocateArray<int>(static_cast<std::size_t>(D));
    auto weight = allocateArray<double>(static_cast<std::size_t>(D));
    const double* table = job.table;

    for (int y = job.firstRow; y < job.endRow; ++y) {
        std::uint8_t* out = job.dst + y * job.dstStride;
        for (int x = 0; x < job.width; ++x) {
            const std::uint8_t* origin =
                job.bordered + y * stride + static_cast<std::ptrdiff_t>(x) * C;
            const std::uint8_t* ref =
                origin + job.sr * stride + static_cast<std::ptrdiff_t>(job.sr) * C;

            // Weight sum from position D - 1 down to 0: the order fixes its rounding.
            double sum = 0.0;
            for (int r = sws - 1; r >= 0; --r) {
                for (int c = sws - 1; c >= 0; --c) {
                    const std::uint8_t* cand =
                        origin + r * stride + static_cast<std::ptrdiff_t>(c) * C;
                    std::int64_t q = 0;
                    for (int i = 0; i < tws; ++i) {
                        const std::uint8_t* a = cand + i * stride;
                        const std::uint8_t* b = ref + i * stride;
                        for (int j = 0; j < tws * C; ++j) {
                            const int d = a[j] - b[j];
                            q += d * d;
                        }
                    }
                    const int k = r * sws + c;
                    index[k] = static_cast<int>(static_cast<double>(q) * job.tdiv);
                    sum = table[index[k]] + sum;
                }
            }

            if (sum == 0.0) {
                for (int k = 0; k < D; ++k)
                    weight[k] = 0.0;
                weight[job.H] = 1.0;
            } else {
                const double inv = 1.0 / sum;
                for (int k = 0; k < D; ++k)
                    weight[k] = table[index[k]] * inv;
            }

            double acc[C] = {};
            for (int r = 0; r < sws; ++r) {
                const std::uint8_t* p =
                    origin + (r + job.tr) * stride + static_cast<std::ptrdiff_t>(job.tr) * C;
                for (int c = 0; c < sws; ++c) {
                    const double w = weight[r * sws + c];
                    for (int ch = 0; ch < C; ++ch)
                        acc[ch] = static_cast<double>(p[c * C + ch]) * w + acc[ch];
                }
            }
            for (int ch = 0; ch < C; ++ch)
                out[static_cast<std::ptrdiff_t>(x) * C + ch] = outputSample(acc[ch], job.nearest);
        }
    }
}

} // namespace

void processBandColor(const BandJob& job) {
    straightforwardBand<3>(job);
}
void processBandGray(const BandJob& job) {
    straightforwardBand<1>(job);
}

} // namespace nlmeans
