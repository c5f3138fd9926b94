// temporal_band.cpp - candidate after candidate over the whole band, with running patch sums.
#include "temporal_band.h"

#include <vector>

#include "band_job.h"

namespace nlmeans {
namespace {

// The patch sums of one candidate for every pixel of the band: frame f at search position
// (r, c) against the reference in the current frame. The squared differences of the last tws
// rows are kept in a ring, so each is computed once; column sums over the template's height
// move down a row at a time, and each row's patch sums run along it.
template <int C> class CandidateSums {
  public:
    CandidateSums(const TemporalJob& job)
        : job_(job), n_(job.width + job.tws - 1), columns_(static_cast<std::size_t>(n_)),
          ring_(static_cast<std::size_t>(n_) * job.tws),
          sums_(static_cast<std::size_t>(job.width) * (job.endRow - job.firstRow)) {}

    // Fills sums() for candidate (f, r, c).
    void compute(int f, int r, int c) {
        const int tws = job_.tws, width = job_.width, n = n_;
        const std::uint8_t* cand = job_.frames[f] + r * job_.srcStride + c * C;
        const std::uint8_t* ref =
            job_.frames[job_.current] + job_.sr * job_.srcStride + job_.sr * C;
        // Bordered row y + r of the candidate against y + sr of the reference, into `out`.
        auto squares = [&](int y, std::int32_t* out) {
            const std::uint8_t* a = cand + y * job_.srcStride;
            const std::uint8_t* b = ref + y * job_.srcStride;
            for (int x = 0; x < n; ++x) {
                std::int32_t s = 0;
                for (int ch = 0; ch < C; ++ch) {
                    const std::int32_t d = static_cast<std::int32_t>(a[x * C + ch]) - b[x * C + ch];
                    s += d * d;
                }
                out[x] = s;
            }
        };
        auto ringRow = [&](int y) { return ring_.data() + static_cast<std::size_t>(y % tws) * n; };
        const int y0 = job_.firstRow;
        std::int32_t* columns = columns_.data();
        for (int x = 0; x < n; ++x)
            columns[x] = 0;
        for (int i = 0; i < tws; ++i) {
            std::int32_t* row = ringRow(y0 + i);
            squares(y0 + i, row);
            for (int x = 0; x < n; ++x)
                columns[x] += row[x];
        }
        for (int y = y0; y < job_.endRow; ++y) {
            if (y > y0) {
                // The row entering replaces the one leaving in the ring.
                std::int32_t* row = ringRow(y + tws - 1);
                for (int x = 0; x < n; ++x)
                    columns[x] -= row[x];
                squares(y + tws - 1, row);
                for (int x = 0; x < n; ++x)
                    columns[x] += row[x];
            }
            std::int32_t* out = sums_.data() + static_cast<std::size_t>(y - y0) * width;
            std::int32_t q = 0;
            for (int j = 0; j < tws; ++j)
                q += columns[j];
            out[0] = q;
            for (int x = 1; x < width; ++x) {
                q += columns[x + tws - 1] - columns[x - 1];
                out[x] = q;
            }
        }
    }
    const std::int32_t* sums() const { return sums_.data(); }

  private:
    const TemporalJob& job_;
    int n_;
    std::vector<std::int32_t> columns_, ring_, sums_;
};

template <int C> void temporalBand(const TemporalJob& job) {
    const int rows = job.endRow - job.firstRow, width = job.width, D = job.D;
    const std::size_t pixels = static_cast<std::size_t>(rows) * width;
    const int candidates = job.count * D;
    CandidateSums<C> patch(job);
    std::vector<double> sum(pixels, 0.0), inv(pixels), acc(pixels * C, 0.0);
    auto indexOf = [&](std::int32_t q) {
        return static_cast<int>(static_cast<double>(q) * job.tdiv);
    };
    for (int k = candidates - 1; k >= 0; --k) {
        patch.compute(k / D, (k % D) / job.sws, k % job.sws);
        const std::int32_t* q = patch.sums();
        for (std::size_t p = 0; p < pixels; ++p)
            sum[p] = job.table[indexOf(q[p])] + sum[p];
    }
    for (std::size_t p = 0; p < pixels; ++p)
        inv[p] = sum[p] == 0.0 ? 0.0 : 1.0 / sum[p];
    for (int k = 0; k < candidates; ++k) {
        const int f = k / D, r = (k % D) / job.sws, c = k % job.sws;
        patch.compute(f, r, c);
        const std::int32_t* q = patch.sums();
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* src =
                job.frames[f] + (job.firstRow + y + r + job.tr) * job.srcStride + (c + job.tr) * C;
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
        std::uint8_t* out = job.dst + (job.firstRow + y) * job.dstStride;
        const std::uint8_t* centre = job.frames[job.current] +
                                     (job.firstRow + y + fr + job.tr) * job.srcStride +
                                     (fc + job.tr) * C;
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            for (int ch = 0; ch < C; ++ch) {
                const double m =
                    sum[p] == 0.0 ? static_cast<double>(centre[x * C + ch]) : acc[p * C + ch];
                out[x * job.dstPixelBytes + ch] = outputSample(m, job.nearest);
            }
        }
    }
}

} // namespace

void processTemporalBand(const TemporalJob& job) {
    if (job.channels == 3)
        temporalBand<3>(job);
    else
        temporalBand<1>(job);
}

} // namespace nlmeans
