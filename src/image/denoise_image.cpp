// denoise_image.cpp - bands of bordered rows through the selected kernels.
//
// Each band copies the bordered rows it reads into its worker's scratch, so a job holds
// no bordered copy of the whole image; the bytes are those of one band over the whole
// bordered image, since every output pixel depends only on the bordered pixels it reads.
#include "denoise_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "band_plan.h"
#include "band_runner.h"
#include "bordered_rows.h"
#include "kernels/allocation.h"
#include "kernels/band_job.h"
#include "kernels/band_job16.h"
#include "kernels/band_split.h"
#include "kernels/dispatch.h"
#include "kernels/geometry.h"
#include "kernels/weight_table16.h"
#include "luma_chroma.h"
#include "weight_cache.h"

namespace nlmeans {
namespace {

// A worker's scratch of `bytes`, counted in 64 bits: a very wide image's band can need more
// than a 32-bit process's address space, which is a failure to allocate, not a size that
// wraps around to a smaller one.
std::size_t scratchBytes(std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max())
        throw std::bad_alloc();
    return static_cast<std::size_t>(bytes);
}

// The filtered channels of an image, packed, for jobs that write over their own source.
std::unique_ptr<std::uint8_t[]> packedCopy(const ImageView& source, int channels) {
    const std::size_t pixel = static_cast<std::size_t>(channels) * source.sampleBytes;
    const std::size_t row = static_cast<std::size_t>(source.width) * pixel;
    auto copy = allocateArray<std::uint8_t>(row * static_cast<std::size_t>(source.height));
    for (int y = 0; y < source.height; ++y) {
        const std::uint8_t* s = source.row(y);
        std::uint8_t* d = copy.get() + row * static_cast<std::size_t>(y);
        if (channels == source.channels) {
            std::memcpy(d, s, row);
        } else {
            for (int x = 0; x < source.width; ++x)
                std::memcpy(d + static_cast<std::size_t>(x) * pixel,
                            s + static_cast<std::ptrdiff_t>(x) * source.pixelBytes(), pixel);
        }
    }
    return copy;
}

// Rows of the source the bordered rows of a band ending at row `end` read: the reflection never
// reaches past the band's last row plus the border after it, nor past the border before the image.
int sourceRowsRead(int end, int height, int tws, int sws) {
    const long long after = static_cast<long long>(end) + borderAfter(tws, sws);
    const long long before = borderBefore(tws, sws) + 1LL;
    return static_cast<int>(std::min<long long>(height, std::max(after, before)));
}

// The alpha samples (of `bytes` each) of `rows` rows from `alpha` (a row's first alpha sample
// in the source) into dst's rows, the last sample of each pixel of `step` bytes, byte for byte
// (already there when in place).
void copyAlpha(const std::uint8_t* alpha, std::ptrdiff_t srcStride, std::ptrdiff_t step, int bytes,
               int width, int rows, std::uint8_t* dst, std::ptrdiff_t dstStride) {
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* a = alpha + y * srcStride;
        std::uint8_t* d = dst + y * dstStride + (step - bytes);
        for (int x = 0; x < width; ++x, a += step, d += step)
            std::memcpy(d, a, static_cast<std::size_t>(bytes));
    }
}

struct WorkerScratch {
    std::unique_ptr<std::uint8_t[]> bordered; // the band's bordered rows
    std::unique_ptr<std::uint8_t[]> filtered; // packed results, for images with alpha
    std::unique_ptr<std::uint8_t[]> planes;   // luma/chroma: the bordered Y plane, the results
};

// A band in luma and chroma: its bordered rows converted to Y, Cb, Cr (in place), the Y plane
// filtered alone as grey, the chroma with weights from whole Y, Cb, Cr patches (the colour
// kernel on the converted rows, its Y discarded), and both converted back into rows of dst
// (pixels `step` samples apart). The conversion is per pixel, so converting the bordered rows
// is bordering the converted image. Samples S of 8 bits (BandJob) or 16 bits (Band16Job).
template <class S, class Job, class Kernel> struct PlaneBand {
    Job luma, chroma; // everything but the pointers
    Kernel grey, colour;

    static std::uint64_t bytes(std::uint64_t borderedPixels, std::uint64_t filteredPixels) {
        return (borderedPixels + 4 * filteredPixels) * sizeof(S);
    }

    void run(std::uint8_t* rowBytes, std::size_t borderedPixels, int count, std::uint8_t* planes,
             std::uint8_t* dst, std::ptrdiff_t dstStride, int step) const {
        const int w = luma.width;
        const std::size_t filteredPixels = static_cast<std::size_t>(count) * w;
        S* rows = reinterpret_cast<S*>(rowBytes);
        S* y = reinterpret_cast<S*>(planes);
        S* yOut = y + borderedPixels;
        S* yccOut = yOut + filteredPixels;
        splitLumaChroma(rows, borderedPixels, rows, y);
        Job job = luma;
        job.bordered = y;
        job.firstRow = 0;
        job.endRow = count;
        job.dst = yOut;
        job.dstStride = static_cast<std::ptrdiff_t>(w) * sizeof(S);
        grey(job);
        job = chroma;
        job.bordered = rows;
        job.firstRow = 0;
        job.endRow = count;
        job.dst = yccOut;
        job.dstStride = static_cast<std::ptrdiff_t>(w) * 3 * sizeof(S);
        colour(job);
        for (int r = 0; r < count; ++r) {
            const std::size_t at = static_cast<std::size_t>(r) * w;
            // A truncated mean stands for the interval above it and is taken at its middle.
            joinLumaChroma(yOut + at, yccOut + 3 * at, static_cast<std::size_t>(w), !luma.nearest,
                           reinterpret_cast<S*>(dst + r * dstStride), step);
        }
    }
};

using PlaneBand8 = PlaneBand<std::uint8_t, BandJob, BandKernel>;
using PlaneBand16 = PlaneBand<std::uint16_t, Band16Job, Band16Kernel>;

// The 16-bit job of `table` for windows tws x sws over bordered rows srcStride bytes apart.
Band16Job band16Job(const WeightTable16& table, int tws, int sws, std::ptrdiff_t srcStride,
                    int width, bool nearest) {
    const BandJob geometry = makeBandJob(tws, sws, nullptr, 0);
    Band16Job job{};
    copyWindows(job, geometry);
    job.shift = table.shift;
    job.table = table.entries.get();
    job.tableSize = static_cast<int>(table.size);
    job.srcStride = srcStride;
    job.width = width;
    job.nearest = nearest;
    return job;
}

} // namespace

bool denoiseImage(const ImageView& source, std::uint8_t* dst, std::ptrdiff_t dstStride,
                  const FilterJob& fj, const std::function<bool(int)>& rowsDone, int* bandsOut) {
    const ImageRegion& region = fj.region;
    const int w = region.width, h = region.height, c = filteredChannels(source.channels);
    const bool hasAlpha = c != source.channels;
    const bool inPlace = dst == source.data;
    const bool tile = w != region.imageWidth || h != region.imageHeight;
    // The region's first pixel in the source buffer.
    const std::uint8_t* regionStart =
        source.row(region.y - region.sourceY) +
        static_cast<std::ptrdiff_t>(region.x - region.sourceX) * source.pixelBytes();
    const int bytes = source.sampleBytes;

    std::unique_ptr<std::uint8_t[]> packed;
    ImageView from = source;
    std::atomic<bool> sourceFailed{false};
    if (inPlace) {
        if (!waitForSourceRows(fj.sourceRows, h))
            return false;
        packed = packedCopy(source, c);
        from = ImageView{packed.get(), static_cast<std::ptrdiff_t>(w) * c * bytes, w, h, c, bytes};
    }
    const BorderedSource bordered(from, region, c, fj.templateSize, fj.searchSize);
    const bool planar = c == 3 && fj.lumaChroma;
    const KernelSet& kernels = selectedKernels();
    const BandKernel kernel = kernels.forChannels(c);

    // The joint job's table, or the luma plane's grey table and the chroma pass's colour table.
    std::shared_ptr<const WeightTable> table, chromaTable;
    std::unique_ptr<const WeightTable16> table16, chromaTable16;
    BandJob base{};
    Band16Job base16{};
    PlaneBand8 planeBand{};
    PlaneBand16 planeBand16{};
    // Bordered rows of the Y plane, and of Y, Cb, Cr.
    const std::ptrdiff_t planeStrides[2] = {bordered.rowBytes() / 3, bordered.rowBytes()};
    if (planar && bytes == 2) {
        table16 = buildWeightTable16(fj.sigma, 1, fj.templateSize);
        chromaTable16 = buildWeightTable16(fj.chromaSigma, 3, fj.templateSize);
        planeBand16.luma =
            band16Job(*table16, fj.templateSize, fj.searchSize, planeStrides[0], w, fj.nearest);
        planeBand16.chroma = band16Job(*chromaTable16, fj.templateSize, fj.searchSize,
                                       planeStrides[1], w, fj.nearest);
        planeBand16.grey = kernels.forChannels16(1);
        planeBand16.colour = kernels.forChannels16(3);
    } else if (planar) {
        table = cachedWeightTable(fj.sigma, 1);
        chromaTable = cachedWeightTable(fj.chromaSigma, 3);
        BandJob* jobs[2] = {&planeBand.luma, &planeBand.chroma};
        const WeightTable* tables[2] = {table.get(), chromaTable.get()};
        for (int p = 0; p < 2; ++p) {
            BandJob& g = *jobs[p];
            g = makeBandJob(fj.templateSize, fj.searchSize, tables[p]->entries.get(),
                            static_cast<int>(tables[p]->cutoff));
            g.srcStride = planeStrides[p];
            g.width = w;
            g.nearest = fj.nearest;
        }
        planeBand.grey = kernels.grey;
        planeBand.colour = kernels.colour;
    } else if (bytes == 2) {
        table16 = buildWeightTable16(fj.sigma, c, fj.templateSize);
        base16 =
            band16Job(*table16, fj.templateSize, fj.searchSize, bordered.rowBytes(), w, fj.nearest);
    } else {
        table = cachedWeightTable(fj.sigma, c);
        base = makeBandJob(fj.templateSize, fj.searchSize, table->entries.get(),
                           static_cast<int>(table->cutoff));
        base.srcStride = bordered.rowBytes();
        base.width = w;
        base.nearest = fj.nearest;
    }

    // A job sharing the CPUs is cut for the share it may expect (at least two workers, so
    // that it can grow at the end): a band more per thread costs its start-up rows.
    const bool shared = fj.sharedCpus > 0 && !rowsDone;
    const int planned =
        shared ? std::min(fj.threads, std::max(2, sharedCpusEach(fj.sharedCpus))) : fj.threads;
    const int bands = bandCountFor(w, h, fj.templateSize, fj.searchSize, planned);
    *bandsOut = bands;
    const int tallest = (h + bands - 1) / bands;
    const std::uint64_t rowsHeld = static_cast<std::uint64_t>(tallest) + bordered.reach();
    const std::size_t borderedBytes =
        scratchBytes(rowsHeld * static_cast<std::uint64_t>(bordered.rowBytes()));
    const std::size_t filteredBytes = static_cast<std::size_t>(tallest) * w * c * bytes;
    const std::size_t borderedPixels = static_cast<std::size_t>(rowsHeld * bordered.width());
    const std::size_t filteredPixels = static_cast<std::size_t>(tallest) * w;
    const std::size_t planeBytes =
        !planar      ? 0
        : bytes == 2 ? scratchBytes(PlaneBand16::bytes(borderedPixels, filteredPixels))
                     : scratchBytes(PlaneBand8::bytes(borderedPixels, filteredPixels));
    std::vector<WorkerScratch> scratch(
        static_cast<std::size_t>(std::max(1, std::min(fj.threads, bands))));

    auto filterBand = [&](int band, int worker) {
        int first, end;
        bandRows(band, bands, h, &first, &end);
        if (first >= end)
            return;
        const int rowsRead =
            tile ? source.height : sourceRowsRead(end, h, fj.templateSize, fj.searchSize);
        if (sourceFailed || !waitForSourceRows(fj.sourceRows, rowsRead)) {
            sourceFailed = true;
            return;
        }
        WorkerScratch& s = scratch[static_cast<std::size_t>(worker)];
        if (!s.bordered)
            s.bordered = allocateArray<std::uint8_t>(borderedBytes);
        if (hasAlpha && !planar && !s.filtered)
            s.filtered = allocateArray<std::uint8_t>(filteredBytes);
        if (planar && !s.planes)
            s.planes = allocateArray<std::uint8_t>(planeBytes);
        const int rows = end - first;
        bordered.copyRows(first, rows + bordered.reach(), s.bordered.get());
        const std::uint8_t* alpha = regionStart + first * source.stride + c * bytes;
        std::uint8_t* rowsOut = dst + first * dstStride;
        if (planar) {
            const std::size_t pixels =
                static_cast<std::size_t>(rows + bordered.reach()) * bordered.width();
            if (bytes == 2)
                planeBand16.run(s.bordered.get(), pixels, rows, s.planes.get(), rowsOut, dstStride,
                                source.channels);
            else
                planeBand.run(s.bordered.get(), pixels, rows, s.planes.get(), rowsOut, dstStride,
                              source.channels);
            if (hasAlpha)
                copyAlpha(alpha, source.stride, source.pixelBytes(), bytes, w, rows, rowsOut,
                          dstStride);
            return;
        }

        // Without alpha the kernel writes the destination's rows; with it, packed rows first.
        std::uint8_t* out = hasAlpha ? s.filtered.get() : rowsOut;
        const std::ptrdiff_t outStride =
            hasAlpha ? static_cast<std::ptrdiff_t>(w) * c * bytes : dstStride;
        if (bytes == 2) {
            Band16Job job = base16;
            job.bordered = reinterpret_cast<const std::uint16_t*>(s.bordered.get());
            job.firstRow = 0;
            job.endRow = rows;
            job.dst = reinterpret_cast<std::uint16_t*>(out);
            job.dstStride = outStride;
            kernels.forChannels16(c)(job);
        } else {
            BandJob job = base;
            job.bordered = s.bordered.get();
            job.firstRow = 0;
            job.endRow = rows;
            job.dst = out;
            job.dstStride = outStride;
            kernel(job);
        }
        if (!hasAlpha)
            return;
        const std::ptrdiff_t step = source.pixelBytes();
        const std::size_t pixel = static_cast<std::size_t>(c) * bytes;
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* f = s.filtered.get() + y * outStride;
            std::uint8_t* d = rowsOut + y * dstStride;
            for (int x = 0; x < w; ++x, d += step, f += pixel)
                std::memcpy(d, f, pixel);
        }
        copyAlpha(alpha, source.stride, step, bytes, w, rows, rowsOut, dstStride);
    };
    auto poll = [&](int bandsFinished) {
        int first = h, end;
        if (bandsFinished < bands)
            bandRows(bandsFinished, bands, h, &first, &end);
        return !sourceFailed && (!rowsDone || rowsDone(first));
    };
    if (shared) {
        runSharedTasks(bands, fj.threads, fj.sharedCpus, filterBand);
        return !sourceFailed;
    }
    const bool finished = runTasks(bands, fj.threads, filterBand,
                                   rowsDone ? std::function<bool(int)>(poll) : nullptr);
    return finished && !sourceFailed;
}

} // namespace nlmeans
