// bench_threads.cpp - the public band entry from N host threads.
//
// The threads belong to the benchmark (the library starts none); each iteration starts N
// threads that filter one 1920x1080 colour job, template 7, search 21: either one band
// each (bands 0 ... N - 1), or 4 N bands pulled from a shared counter, as the command
// does, so that a thread on a slower core simply takes fewer of them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bench_image.h"
#include "nlmeans.h"

namespace {

void runThreads(benchmark::State& state, int threads, int bandsPerThread) {
    const int height = 1080, width = 1920, channels = 3, tws = 7, sws = 21;
    const nlmeans_bench::Picture src = nlmeans_bench::noisyPicture(height, width, channels);
    nlmeans_bench::Picture bordered = nlmeans_bench::borderedCopy(src, tws, sws);
    std::vector<std::uint8_t> dst(src.bytes.size());
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int bands = threads * bandsPerThread;
        auto filter = [&](int band) {
            applyFastNLMeansAlgorithmOnImage(band, bands, dst.data(), bordered.bytes.data(), tws,
                                             sws, 10.0, channels, height, width, channels,
                                             bordered.height, bordered.width);
        };
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                if (bandsPerThread == 1)
                    filter(t);
                else
                    for (int band; (band = next.fetch_add(1)) < bands;)
                        filter(band);
            });
        for (auto& t : pool)
            t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    state.counters["bands"] = threads * bandsPerThread;
    state.counters["s_per_image"] = seconds / static_cast<double>(state.iterations());
}

void registerAll() {
    std::vector<int> counts = {1, 2, 4, 8};
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    if (all > 0 && all != 1 && all != 2 && all != 4 && all != 8)
        counts.push_back(all);
    for (int perThread : {1, 4})
        for (int n : counts) {
            std::string name = "bench_threads/colour/1920x1080/7_21/threads:" + std::to_string(n);
            if (perThread > 1)
                name += "/pulled_bands:" + std::to_string(n * perThread);
            benchmark::RegisterBenchmark(name.c_str(), runThreads, n, perThread)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
