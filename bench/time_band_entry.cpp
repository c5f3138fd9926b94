// time_band_entry.cpp - the public band entry on the benchmarks' noisy picture, one band on one
// thread: best of 5 calls per channel count. By default 640x480, template 7, search 21,
// sigma 10; `time_band_entry WIDTH HEIGHT TEMPLATE SEARCH SIGMA` takes others (the plane of a
// video frame, say).
//
// Needs nothing but the library, so that it also runs where Google Benchmark does not: the
// Windows DLLs under Wine. NLMEANS_KERNEL chooses the path as for any host.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_image.h"
#include "nlmeans.h"

int main(int argc, char** argv) {
    if (argc != 1 && argc != 6) {
        std::fprintf(stderr, "usage: time_band_entry [WIDTH HEIGHT TEMPLATE SEARCH SIGMA]\n");
        return 2;
    }
    const bool given = argc == 6;
    const int width = given ? std::atoi(argv[1]) : 640, height = given ? std::atoi(argv[2]) : 480;
    const int tws = given ? std::atoi(argv[3]) : 7, sws = given ? std::atoi(argv[4]) : 21;
    const double sigma = given ? std::atof(argv[5]) : 10.0;
    const int calls = 5;
    if (width < 1 || height < 1 || width > 16384 || height > 16384 || tws < 1 || sws < 1 ||
        tws > 51 || sws > 101 || !(sigma > 0.0)) {
        std::fprintf(stderr, "time_band_entry: sizes from 1 to 16384, template to 51, search to "
                             "101, sigma above 0\n");
        return 2;
    }
    for (int channels : {3, 1}) {
        const nlmeans_bench::Picture src = nlmeans_bench::noisyPicture(height, width, channels);
        nlmeans_bench::Picture bordered = nlmeans_bench::borderedCopy(src, tws, sws);
        std::vector<std::uint8_t> dst(src.bytes.size());
        double best = 0.0;
        for (int call = 0; call < calls; ++call) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!applyFastNLMeansAlgorithmOnImage(0, 1, dst.data(), bordered.bytes.data(), tws, sws,
                                                  sigma, channels, height, width, channels,
                                                  bordered.height, bordered.width)) {
                std::fprintf(stderr, "time_band_entry: the band entry refused the job\n");
                return 1;
            }
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best = call == 0 || s < best ? s : best;
        }
        std::printf("%s %dx%d %d/%d: %.4f s per image, %.3f ns per pixel and position\n",
                    channels == 3 ? "colour" : "grey", width, height, tws, sws, best,
                    best * 1e9 / (static_cast<double>(height) * width * sws * sws));
    }
    return 0;
}
