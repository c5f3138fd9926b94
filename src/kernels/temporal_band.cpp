// temporal_band.cpp - candidate after candidate over the whole band, with running patch sums.
#include "temporal_band.h"

#include <vector>

#include "band_job.h"

namespace nlmeans {
namespace {

// The patch sums of one candidate for every pixel of the band: frame f at search position
// (r, c) against the reference in the current frame. Column sums of the squared differences
// over the template's height move down a row at a time; each row's patch sums run along it.
template <int C> class CandidateSums {
  public:
    CandidateSums(const TemporalJob& job)
        : job_(job), columns_(static_cast<std::size_t>(job.width + job.tws - 1)),
          sums_(static_cast<std::size_t>(job.width) * (job.endRow - job.firstRow)) {}

    // Fills sums() for candidate (f, r, c).
    void compute(int f, int r, int c) {
        const int tws = job_.tws, width = job_.width, n = job_.width + tws - 1;
        const std::uint8_t* cand = job_.frames[f];
        const std::uint8_t* ref = job_.frames[job_.current];
        auto squared = [&](int y, int x) {
            // Bordered row y + r (candidate) against y + sr (reference), column x.
            const std::uint8_t* a = cand + (y + r) * job_.srcStride + (x + c) * C;
            const std::uint8_t* b = ref + (y + job_.sr) * job_.srcStride + (x + job_.sr) * C;
            std::int32_t s = 0;
            for (int ch = 0; ch < C; ++ch) {
                const std::int32_t d = static_cast<std::int32_t>(a[ch]) - b[ch];
                s += d * d;
            }
            return s;
        };
        const int y0 = job_.firstRow;
        for (int x = 0; x < n; ++x) {
            std::int32_t s = 0;
            for (int i = 0; i < tws; ++i)
                s += squared(y0 + i, x);
            columns_[x] = s;
        }
        for (int y = y0; y < job_.endRow; ++y) {
            if (y > y0)
                for (int x = 0; x < n; ++x)
                    columns_[x] += squared(y + tws - 1, x) - squared(y - 1, x);
            std::int32_t* out = sums_.data() + static_cast<std::size_t>(y - y0) * width;
            std::int32_t q = 0;
            for (int j = 0; j < tws; ++j)
                q += columns_[j];
            out[0] = q;
            for (int x = 1; x < width; ++x) {
                q += columns_[x + tws - 1] - columns_[x - 1];
                out[x] = q;
            }
        }
    }
    const std::int32_t* sums() const { return sums_.data(); }

  private:
    const TemporalJob& job_;
    std::vector<std::int32_t> columns_;
    std::vector<std::int32_t> sums_;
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
