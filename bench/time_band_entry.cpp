// time_band_entry.cpp - the public band entry on the benchmarks' 640x480 picture, template 7,
// search 21, sigma 10, one band on one thread: best of 5 calls per channel count.
//
// Needs nothing but the library, so that it also runs where Google Benchmark does not: the
// Windows DLLs under Wine. NLMEANS_KERNEL chooses the path as for any host.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_image.h"
#include "nlmeans.h"

int main() {
    const int height = 480, width = 640, tws = 7, sws = 21, calls = 5;
    for (int channels : {3, 1}) {
        const nlmeans_bench::Picture src = nlmeans_bench::noisyPicture(height, width, channels);
        nlmeans_bench::Picture bordered = nlmeans_bench::borderedCopy(src, tws, sws);
        std::vector<std::uint8_t> dst(src.bytes.size());
        double best = 0.0;
        for (int call = 0; call < calls; ++call) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!applyFastNLMeansAlgorithmOnImage(0, 1, dst.data(), bordered.bytes.data(), tws, sws,
                                                  10.0, channels, height, width, channels,
                                                  bordered.height, bordered.width)) {
                std::fprintf(stderr, "time_band_entry: the band entry refused the job\n");
                return 1;
            }
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best = call == 0 || s < best ? s : best;
        }
        std::printf("%s 640x480 7/21: %.4f s per image, %.3f ns per pixel and position\n",
                    channels == 3 ? "colour" : "grey", best,
                    best * 1e9 / (static_cast<double>(height) * width * sws * sws));
    }
    return 0;
}
