// straightforward_band.cpp - the plain band paths: every patch distance from scratch.
//
// This is the definition the fast kernels must match byte for byte (docs/definition.md); it
// follows the filter's visiting orders literally and favours clarity over speed. The 8-bit
// and 16-bit filters differ only in their samples, the rule from a patch sum to a table
// index and the output sample.
#include <cstdint>

#include "allocation.h"
#include "band_job.h"
#include "band_job16.h"

namespace nlmeans {

namespace {

// C is the channel count; pixels are C samples apart, rows srcStride (dstStride) bytes.
// indexOf maps a patch sum (exact, in 64 bits) to its table index, outputOf a mean to its
// output sample.
template <int C, class Sample, class Job, class IndexOf, class OutputOf>
void straightforwardBand(const Job& job, IndexOf indexOf, OutputOf outputOf) {
    const int sws = job.sws, tws = job.tws, D = job.D;
    auto index = allocateArray<int>(static_cast<std::size_t>(D));
    auto weight = allocateArray<double>(static_cast<std::size_t>(D));
    const double* table = job.table;
    auto row = [&](int y) {
        return reinterpret_cast<const Sample*>(
            reinterpret_cast<const unsigned char*>(job.bordered) + y * job.srcStride);
    };

    for (int y = job.firstRow; y < job.endRow; ++y) {
        Sample* out = reinterpret_cast<Sample*>(reinterpret_cast<unsigned char*>(job.dst) +
                                                y * job.dstStride);
        for (int x = 0; x < job.width; ++x) {
            // Weight sum from position D - 1 down to 0: the order fixes its rounding.
            double sum = 0.0;
            for (int r = sws - 1; r >= 0; --r) {
                for (int c = sws - 1; c >= 0; --c) {
                    std::uint64_t q = 0;
                    for (int i = 0; i < tws; ++i) {
                        const Sample* a = row(y + r + i) + static_cast<std::ptrdiff_t>(x + c) * C;
                        const Sample* b =
                            row(y + job.sr + i) + static_cast<std::ptrdiff_t>(x + job.sr) * C;
                        for (int j = 0; j < tws * C; ++j) {
                            const std::int64_t d = static_cast<std::int64_t>(a[j]) - b[j];
                            q += static_cast<std::uint64_t>(d * d);
                        }
                    }
                    const int k = r * sws + c;
                    index[k] = indexOf(q);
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
                const Sample* p = row(y + r + job.tr) + static_cast<std::ptrdiff_t>(x + job.tr) * C;
                for (int c = 0; c < sws; ++c) {
                    const double w = weight[r * sws + c];
                    for (int ch = 0; ch < C; ++ch)
                        acc[ch] = static_cast<double>(p[c * C + ch]) * w + acc[ch];
                }
            }
            for (int ch = 0; ch < C; ++ch)
                out[static_cast<std::ptrdiff_t>(x) * C + ch] = outputOf(acc[ch]);
        }
    }
}

template <int C> void band8(const BandJob& job) {
    straightforwardBand<C, std::uint8_t>(
        job,
        [&](std::uint64_t q) {
            // Through a signed integer: 32-bit x86 converts an unsigned 64-bit one with x87
            // arithmetic, which the 32-bit builds must not contain (q < 2^63 either way).
            return static_cast<int>(static_cast<double>(static_cast<std::int64_t>(q)) * job.tdiv);
        },
        [&](double m) { return outputSample(m, job.nearest); });
}

template <int C> void band16(const Band16Job& job) {
    straightforwardBand<C, std::uint16_t>(
        job, [&](std::uint64_t q) { return tableIndex16(q, job.shift, job.tableSize); },
        [&](double m) { return outputSample16(m, job.nearest); });
}

} // namespace

void processBandColor(const BandJob& job) {
    band8<3>(job);
}
void processBandGray(const BandJob& job) {
    band8<1>(job);
}
void processBand16Colour(const Band16Job& job) {
    band16<3>(job);
}
void processBand16Grey(const Band16Job& job) {
    band16<1>(job);
}

} // namespace nlmeans
