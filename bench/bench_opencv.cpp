// bench_opencv.cpp - this library next to OpenCV's fast non-local means, one thread each,
// on the same 640x480 picture (h 10, template 7, search 21). OpenCV is only a peer to
// measure against; nothing else in the project uses it.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <cstdint>
#include <vector>

#include "bench_image.h"
#include "nlmeans.h"

namespace {

constexpr int kHeight = 480, kWidth = 640, kTws = 7, kSws = 21;

void setCounters(benchmark::State& state) {
    state.counters["s_per_image"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_px_pos"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kHeight * kWidth * kSws * kSws * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void nlmeansLibrary(benchmark::State& state, int channels) {
    const nlmeans_bench::Picture src = nlmeans_bench::noisyPicture(kHeight, kWidth, channels);
    nlmeans_bench::Picture bordered = nlmeans_bench::borderedCopy(src, kTws, kSws);
    std::vector<std::uint8_t> dst(src.bytes.size());
    for (auto _ : state) {
        applyFastNLMeansAlgorithmOnImage(0, 1, dst.data(), bordered.bytes.data(), kTws, kSws, 10.0,
                                         channels, kHeight, kWidth, channels, bordered.height,
                                         bordered.width);
        benchmark::DoNotOptimize(dst.data());
    }
    setCounters(state);
}

void openCv(benchmark::State& state, int channels) {
    cv::setNumThreads(1);
    nlmeans_bench::Picture src = nlmeans_bench::noisyPicture(kHeight, kWidth, channels);
    const cv::Mat in(kHeight, kWidth, channels == 3 ? CV_8UC3 : CV_8UC1, src.bytes.data());
    cv::Mat out;
    for (auto _ : state) {
        if (channels == 3)
            cv::fastNlMeansDenoisingColored(in, out, 10.0f, 10.0f, kTws, kSws);
        else
            cv::fastNlMeansDenoising(in, out, 10.0f, kTws, kSws);
        benchmark::DoNotOptimize(out.data);
    }
    setCounters(state);
}

} // namespace

BENCHMARK_CAPTURE(nlmeansLibrary, colour, 3)->Name("bench_opencv/nlmeans/colour/640x480/7_21")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openCv, colour, 3)->Name("bench_opencv/opencv/colour/640x480/7_21")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(nlmeansLibrary, grey, 1)->Name("bench_opencv/nlmeans/grey/640x480/7_21")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openCv, grey, 1)->Name("bench_opencv/opencv/grey/640x480/7_21")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
