// temporal_denoise.cpp - the frames bordered once per call, the rows cut into bands.
#include "temporal_denoise.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "band_runner.h"
#include "bordered_rows.h"
#include "kernels/band_job.h"
#include "kernels/dispatch.h"
#include "kernels/geometry.h"
#include "kernels/temporal_band.h"
#include "kernels/weight_table16.h"
#include "weight_cache.h"

namespace nlmeans {
namespace {

// The filtered channels of a frame with the aligning border of the windows, mirrored; the
// rows *stride bytes apart. Two-byte samples keep their two-byte alignment (the vector's
// storage is suitably aligned for any scalar).
std::vector<std::uint8_t> borderedFrame(const ImageView& f, int channels, int tws, int sws,
                                        int* stride) {
    const int before = borderBefore(tws, sws), reach = static_cast<int>(borderedReach(tws, sws));
    const int w = f.width + reach, h = f.height + reach;
    const int pixel = channels * f.sampleBytes;
    // In 64 bits: a 32-bit process may not have the addresses for a wide frame's border,
    // which is a failure to allocate, not a size that wraps around to a smaller one.
    const std::uint64_t bytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) *
                                static_cast<std::uint64_t>(pixel);
    if (bytes > std::numeric_limits<std::size_t>::max() ||
        static_cast<std::uint64_t>(w) * pixel > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    *stride = w * pixel;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
    std::vector<int> column(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        column[x] = reflectIndex(x - before, f.width);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = f.row(reflectIndex(y - before, f.height));
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * *stride;
        for (int x = 0; x < w; ++x)
            std::memcpy(dst + x * pixel, src + column[x] * f.pixelBytes(),
                        static_cast<std::size_t>(pixel));
    }
    return out;
}

// Rows per band: enough that a band's fixed costs (a row of column sums per candidate) stay
// small, few enough that every thread gets several bands.
int bandRowsFor(int height, int threads) {
    return std::max(4, std::min(64, height / (threads * 4) + 1));
}

} // namespace

bool denoiseFrames(const std::vector<ImageView>& frames, int current, std::uint8_t* dst,
                   std::ptrdiff_t dstStride, const FilterJob& job, int* bands,
                   const std::function<bool(int)>& rowsDone) {
    const ImageView& centre = frames[current];
    const int channels = filteredChannels(centre.channels);
    const int tws = job.templateSize, sws = job.searchSize;
    std::vector<std::vector<std::uint8_t>> bordered;
    std::vector<const std::uint8_t*> pointers;
    int stride = 0;
    for (const ImageView& f : frames) {
        bordered.push_back(borderedFrame(f, channels, tws, sws, &stride));
        pointers.push_back(bordered.back().data());
    }
    const int bytes = centre.sampleBytes;
    // One-byte samples take the single-image table (shared between calls), two-byte ones the
    // 16-bit filter's.
    std::shared_ptr<const WeightTable> table;
    std::unique_ptr<const WeightTable16> table16;
    BandJob geometry{};
    if (bytes == 2) {
        table16 = buildWeightTable16(job.sigma, channels, tws);
        geometry = makeBandJob(tws, sws, table16->entries.get(), 0);
    } else {
        table = cachedWeightTable(job.sigma, channels);
        geometry = makeBandJob(tws, sws, table->entries.get(), static_cast<int>(table->cutoff));
    }
    TemporalJob t{};
    t.frames = pointers.data();
    t.count = static_cast<int>(frames.size());
    t.current = current;
    t.srcStride = stride;
    t.channels = channels;
    t.dst = dst;
    t.dstStride = dstStride;
    t.dstPixelSamples = centre.channels;
    t.width = centre.width;
    t.tws = tws;
    t.sws = sws;
    t.sr = geometry.sr;
    t.tr = geometry.tr;
    t.D = geometry.D;
    t.H = geometry.H;
    t.tdiv = geometry.tdiv;
    t.table = geometry.table;
    t.zeroFrom = geometry.zeroFrom;
    t.nearest = job.nearest;
    t.sampleBytes = bytes;
    t.shift = table16 ? table16->shift : 0;
    t.tableSize = table16 ? static_cast<int>(table16->size) : 0;
    const KernelSet& kernels = selectedKernels();
    const int rows = bandRowsFor(centre.height, job.threads);
    const int count = (centre.height + rows - 1) / rows;
    *bands = count;
    // Each band copies its own rows' alpha, so that the rows reported final are whole.
    const bool alpha = centre.channels == 2 || centre.channels == 4;
    return runTasks(
        count, job.threads,
        [&](int band, int) {
            TemporalJob part = t;
            part.firstRow = band * rows;
            part.endRow = std::min(centre.height, part.firstRow + rows);
            kernels.temporal(part);
            if (alpha)
                for (int y = part.firstRow; y < part.endRow; ++y)
                    for (int x = 0; x < centre.width; ++x) {
                        const std::ptrdiff_t at = (x * centre.channels + channels) * bytes;
                        std::memcpy(dst + y * dstStride + at, centre.row(y) + at,
                                    static_cast<std::size_t>(bytes));
                    }
        },
        rowsDone ? std::function<bool(int)>([&](int finished) {
            return rowsDone(std::min(centre.height, finished * rows));
        })
                 : nullptr);
}

} // namespace nlmeans
