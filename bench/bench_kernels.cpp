// bench_kernels.cpp - each band kernel path on one band, one thread.
//
// Counters: s_per_image (seconds for the whole picture) and ns_px_pos (nanoseconds per
// pixel and search position). The straightforward path is too slow for whole pictures:
// it filters a band of `rows` rows and both counters are scaled from that, as labelled.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "bench_image.h"
#include "kernels/band_job.h"
#include "kernels/dispatch.h"
#include "kernels/weight_table.h"

namespace {

using nlmeans_bench::Picture;

// Times the band kernels directly instead of through the public entry. registerAll crosses a fixed
// list of scenes with the kernel paths this CPU supports and registers runKernel for each pair, so
// nothing is measured until main hands control to the benchmark library. runKernel then builds its
// own picture, bordered copy, weight table and job, and its counters come from a clock read around
// the kernel call alone.
struct Scene {
    int height, width, channels, tws, sws;
};

void runKernel(benchmark::State& state, nlmeans::KernelSet kernels, Scene s, int rows) {
    const Picture src = nlmeans_bench::noisyPicture(s.height, s.width, s.channels);
    const Picture bordered = nlmeans_bench::borderedCopy(src, s.tws, s.sws);
    std::vector<std::uint8_t> dst(src.bytes.size());
    // makeBandJob gets a raw pointer into this table, so the table stays alive here until the last
    // kernel call.
    const auto table = nlmeans::buildWeightTable(10.0, s.channels);
    nlmeans::BandJob job =
        nlmeans::makeBandJob(s.tws, s.sws, table->entries.get(), static_cast<int>(table->cutoff));
    job.bordered = bordered.bytes.data();
    job.srcStride = static_cast<std::ptrdiff_t>(bordered.width) * s.channels;
    job.dst = dst.data();
    job.dstStride = static_cast<std::ptrdiff_t>(s.width) * s.channels;
    // A partial band sits in the middle of the picture: 8 of 480 rows gives rows 236 to 243, with
    // endRow 244 exclusive.
    job.firstRow = (s.height - rows) / 2;
    job.endRow = job.firstRow + rows;
    job.width = s.width;
    const nlmeans::BandKernel kernel = kernels.forChannels(s.channels);

    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        kernel(job);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    const double perBand = seconds / static_cast<double>(state.iterations());
    // Scales the band to the full height: 8 of 480 rows multiplies by 60, 2 of 1080 by 540. With
    // all rows the factor is 1.
    state.counters["s_per_image"] = perBand * s.height / rows;
    state.counters["ns_px_pos"] = perBand * 1e9 / (static_cast<double>(rows) * s.width * job.D);
    if (rows < s.height)
        state.SetLabel(std::to_string(rows) + " rows, scaled");
}

void registerAll() {
    const Scene scenes[] = {
        {480, 640, 3, 7, 21}, {480, 640, 1, 7, 21}, {480, 640, 3, 3, 21},   {480, 640, 1, 3, 21},
        {480, 640, 3, 5, 13}, {480, 640, 1, 5, 13}, {1080, 1920, 3, 7, 21}, {1080, 1920, 1, 7, 21},
    };
    std::size_t n = 0;
    const nlmeans::KernelPath* paths = nlmeans::kernelPaths(&n);
    for (const Scene& s : scenes) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!paths[i].supported)
                continue;
            const nlmeans::KernelSet k = paths[i].kernels;
            const bool slow = std::string(k.name) == "straightforward";
            // A few rows of the straightforward path take about a second.
            const int rows = slow ? (s.width > 1000 ? 2 : 8) : s.height;
            const std::string name = std::string("bench_kernels/") + k.name + "/" +
                                     (s.channels == 3 ? "colour/" : "grey/") +
                                     std::to_string(s.width) + "x" + std::to_string(s.height) +
                                     "/" + std::to_string(s.tws) + "_" + std::to_string(s.sws);
            // k, s and rows are copied into the registered benchmark, which runs after this loop
            // has ended.
            auto* b = benchmark::RegisterBenchmark(name.c_str(), runKernel, k, s, rows);
            b->Unit(benchmark::kMillisecond)->UseRealTime();
            // A fixed count of 1 keeps the library from repeating the slow path to fill its
            // minimum time; the others repeat for at least about half a second.
            if (slow)
                b->Iterations(1);
            else
                b->MinTime(0.5);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before RunSpecifiedBenchmarks, which runs only what is registered by then.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
