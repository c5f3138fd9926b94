// temporal_band.cpp - candidate after candidate over the whole band, with running patch sums.
#include "temporal_band.h"

#include <type_traits>
#include <vector>

#include "band_job.h"
#include "band_job16.h"

namespace nlmeans {
namespace {

// One-byte samples sum in 32 bits (the single-image kernels' bound), two-byte ones in 64.
template <class Sample>
using PatchSum = std::conditional_t<sizeof(Sample) == 1, std::int32_t, std::int64_t>;

template <class Sample> const Sample* sampleRow(const std::uint8_t* base, std::ptrdiff_t offset) {
    return reinterpret_cast<const Sample*>(base + offset);
}

// The patch sums of one candidate for every pixel of the band: frame f at search position
// (r, c) against the reference in the current frame. The squared differences of the last tws
// rows are kept in a ring, so each is computed once; column sums over the template's height
// move down a row at a time, and each row's patch sums run along it.
template <class Sample, int C> class CandidateSums {
    using Sum = PatchSum<Sample>;

  public:
    CandidateSums(const TemporalJob& job)
        : job_(job), n_(job.width + job.tws - 1), columns_(static_cast<std::size_t>(n_)),
          ring_(static_cast<std::size_t>(n_) * job.tws),
          sums_(static_cast<std::size_t>(job.width) * (job.endRow - job.firstRow)) {}

    // Fills sums() for candidate (f, r, c).
    void compute(int f, int r, int c) {
        const int tws = job_.tws, width = job_.width, n = n_;
        const std::ptrdiff_t cand = r * job_.srcStride;
        const std::ptrdiff_t ref = job_.sr * job_.srcStride;
        // Bordered row y + r of the candidate against y + sr of the reference, into `out`.
        auto squares = [&](int y, Sum* out) {
            const Sample* a = sampleRow<Sample>(job_.frames[f], cand + y * job_.srcStride) + c * C;
            const Sample* b =
                sampleRow<Sample>(job_.frames[job_.current], ref + y * job_.srcStride) +
                job_.sr * C;
            for (int x = 0; x < n; ++x) {
                Sum s = 0;
                for (int ch = 0; ch < C; ++ch) {
                    const Sum d = static_cast<Sum>(a[x * C + ch]) - static_cast<Sum>(b[x * C + ch]);
                    s += d * d;
                }
                out[x] = s;
            }
        };
        auto ringRow = [&](int y) { return ring_.data() + static_cast<std::size_t>(y % tws) * n; };
        const int y0 = job_.firstRow;
        Sum* columns = columns_.data();
        for (int x = 0; x < n; ++x)
            columns[x] = 0;
        for (int i = 0; i < tws; ++i) {
            Sum* row = ringRow(y0 + i);
            squares(y0 + i, row);
            for (int x = 0; x < n; ++x)
                columns[x] += row[x];
        }
        for (int y = y0; y < job_.endRow; ++y) {
            if (y > y0) {
                // The row entering replaces the one leaving in the ring.
                Sum* row = ringRow(y + tws - 1);
                for (int x = 0; x < n; ++x)
                    columns[x] -= row[x];
                squares(y + tws - 1, row);
                for (int x = 0; x < n; ++x)
                    columns[x] += row[x];
            }
            Sum* out = sums_.data() + static_cast<std::size_t>(y - y0) * width;
            Sum q = 0;
            for (int j = 0; j < tws; ++j)
                q += columns[j];
            out[0] = q;
            for (int x = 1; x < width; ++x) {
                q += columns[x + tws - 1] - columns[x - 1];
                out[x] = q;
            }
        }
    }
    const Sum* sums() const { return sums_.data(); }

  private:
    const TemporalJob& job_;
    int n_;
    std::vector<Sum> columns_, ring_, sums_;
};

template <class Sample, int C> void temporalBand(const TemporalJob& job) {
    using Sum = PatchSum<Sample>;
    const int rows = job.endRow - job.firstRow, width = job.width, D = job.D;
    const std::size_t pixels = static_cast<std::size_t>(rows) * width;
    const int candidates = job.count * D;
    CandidateSums<Sample, C> patch(job);
    std::vector<double> sum(pixels, 0.0), inv(pixels), acc(pixels * C, 0.0);
    // The table index of the single-image filter of this sample size.
    auto indexOf = [&](Sum q) {
        if constexpr (sizeof(Sample) == 1)
            return static_cast<int>(static_cast<double>(q) * job.tdiv);
        else
            return tableIndex16(static_cast<std::uint64_t>(q), job.shift, job.tableSize);
    };
    for (int k = candidates - 1; k >= 0; --k) {
        patch.compute(k / D, (k % D) / job.sws, k % job.sws);
        const Sum* q = patch.sums();
        for (std::size_t p = 0; p < pixels; ++p)
            sum[p] = job.table[indexOf(q[p])] + sum[p];
    }
    for (std::size_t p = 0; p < pixels; ++p)
        inv[p] = sum[p] == 0.0 ? 0.0 : 1.0 / sum[p];
    for (int k = 0; k < candidates; ++k) {
        const int f = k / D, r = (k % D) / job.sws, c = k % job.sws;
        patch.compute(f, r, c);
        const Sum* q = patch.sums();
        for (int y = 0; y < rows; ++y) {
            const Sample* src =
                sampleRow<Sample>(job.frames[f], (job.firstRow + y + r + job.tr) * job.srcStride) +
                (c + job.tr) * C;
            for (int x = 0; x < width; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * width + x;
                if (sum[p] == 0.0)
                    continue;
                const double w = job.table[indexOf(q[p])] * inv[p];
                for (int ch = 0; ch < C; ++ch)
                    acc[p * C + ch] = static_cast<double>(src[x * C + ch]) * w + acc[p * C + ch];
            }
        }
    }
    // Where every weight is 0 the pixel keeps its value: the fallback position of the current
    // frame, weight 1 (its bordered pixel, as every mean's samples are).
    const int fr = job.H / job.sws, fc = job.H % job.sws;
    for (int y = 0; y < rows; ++y) {
        Sample* out = reinterpret_cast<Sample*>(job.dst + (job.firstRow + y) * job.dstStride);
        const Sample* centre = sampleRow<Sample>(job.frames[job.current],
                                                 (job.firstRow + y + fr + job.tr) * job.srcStride) +
                               (fc + job.tr) * C;
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            for (int ch = 0; ch < C; ++ch) {
                const double m =
                    sum[p] == 0.0 ? static_cast<double>(centre[x * C + ch]) : acc[p * C + ch];
                if constexpr (sizeof(Sample) == 1)
                    out[x * job.dstPixelSamples + ch] = outputSample(m, job.nearest);
                else
                    out[x * job.dstPixelSamples + ch] = outputSample16(m, job.nearest);
            }
        }
    }
}

} // namespace

void processTemporalBand(const TemporalJob& job) {
    if (job.sampleBytes == 2) {
        if (job.channels == 3)
            temporalBand<std::uint16_t, 3>(job);
        else
            temporalBand<std::uint16_t, 1>(job);
    } else if (job.channels == 3) {
        temporalBand<std::uint8_t, 3>(job);
    } else {
        temporalBand<std::uint8_t, 1>(job);
    }
}

} // namespace nlmeans
