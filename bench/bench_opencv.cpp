// bench_opencv.cpp - this library next to OpenCV's fast non-local means, one thread each,
// on the same 640x480 picture (h 10, template 7, search 21). OpenCV is only a peer to
// measure against; nothing else in the project uses it.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_image.h"
#include "nlmeans.h"

namespace {

constexpr int kHeight = 480, kWidth = 640, kTws = 7, kSws = 21;

// Plain numbers (seconds per picture, nanoseconds per pixel and position) from the time
// the loop measured itself.
template <class Filter> void timeLoop(benchmark::State& state, Filter filter) {
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        filter();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double perImage = seconds / static_cast<double>(state.iterations());
    state.counters["s_per_image"] = perImage;
    state.counters["ns_px_pos"] =
        perImage * 1e9 / (static_cast<double>(kHeight) * kWidth * kSws * kSws);
}

void nlmeansLibrary(benchmark::State& state, int channels) {
    const nlmeans_bench::Picture src = nlmeans_bench::noisyPicture(kHeight, kWidth, channels);
    nlmeans_bench::Picture bordered = nlmeans_bench::borderedCopy(src, kTws, kSws);
    std::vector<std::uint8_t> dst(src.bytes.size());
    timeLoop(state, [&] {
        applyFastNLMeansAlgorithmOnImage(0, 1, dst.data(), bordered.bytes.data(), kTws, kSws, 10.0,
                                         channels, kHeight, kWidth, channels, bordered.height,
                                         bordered.width);
        benchmark::DoNotOptimize(dst.data());
    });
}

void openCv(benchmark::State& state, int channels) {
    cv::setNumThreads(1);
    nlmeans_bench::Picture src = nlmeans_bench::noisyPicture(kHeight, kWidth, channels);
    const cv::Mat in(kHeight, kWidth, channels == 3 ? CV_8UC3 : CV_8UC1, src.bytes.data());
    cv::Mat out;
    timeLoop(state, [&] {
        if (channels == 3)
            cv::fastNlMeansDenoisingColored(in, out, 10.0f, 10.0f, kTws, kSws);
        else
            cv::fastNlMeansDenoising(in, out, 10.0f, kTws, kSws);
        benchmark::DoNotOptimize(out.data);
    });
}

} // namespace

BENCHMARK_CAPTURE(nlmeansLibrary, colour, 3)
    ->Name("bench_opencv/nlmeans/colour/640x480/7_21")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(openCv, colour, 3)
    ->Name("bench_opencv/opencv/colour/640x480/7_21")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(nlmeansLibrary, grey, 1)
    ->Name("bench_opencv/nlmeans/grey/640x480/7_21")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(openCv, grey, 1)
    ->Name("bench_opencv/opencv/grey/640x480/7_21")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
