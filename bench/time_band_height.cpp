// time_band_height.cpp - what a band's start costs: one image filtered on one thread as
// bands of 8 ... 256 rows and as a single band, the heights interleaved over rounds.
//
//   time_band_height [width height rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_image.h"
#include "nlmeans.h"

namespace {

// Filters the same picture through the public band entry with different band counts, so that the
// extra time at small heights shows what starting a band costs. main reuses one picture per
// channel count and one bordered copy per window, and calls secondsFor for each height in each
// round; the output buffer is allocated before the clock starts. The medians are printed with
// their difference from the single-band run.
double secondsFor(const nlmeans_bench::Picture& src, nlmeans_bench::Picture& bordered, int tws,
                  int sws, int rows) {
    std::vector<std::uint8_t> dst(src.bytes.size());
    // Rounds up, so bands average at most the asked height: 1080 rows at 256 give 5 bands, about
    // 216 rows each. A height of 0 means one band.
    const int bands = rows ? (src.height + rows - 1) / rows : 1;
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < bands; ++b)
        applyFastNLMeansAlgorithmOnImage(b, bands, dst.data(), bordered.bytes.data(), tws, sws,
                                         10.0, src.channels, src.height, src.width, src.channels,
                                         bordered.height, bordered.width);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 1920;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1080;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // The 0 has to stay last, because medians.back() is the baseline of the percentages.
    const int heights[] = {8, 16, 32, 64, 128, 256, 0};
    struct Windows {
        int tws, sws;
    };
    for (int channels : {3, 1}) {
        const nlmeans_bench::Picture src = nlmeans_bench::noisyPicture(height, width, channels);
        for (const Windows w : {Windows{3, 21}, Windows{7, 21}}) {
            nlmeans_bench::Picture bordered = nlmeans_bench::borderedCopy(src, w.tws, w.sws);
            std::vector<std::vector<double>> times(std::size(heights));
            // Heights alternate within a round so that a slow drift in the machine's speed touches
            // them alike.
            for (int r = 0; r < rounds; ++r)
                for (std::size_t i = 0; i < std::size(heights); ++i)
                    times[i].push_back(secondsFor(src, bordered, w.tws, w.sws, heights[i]));
            std::printf("%dx%d %s %d/%d, median of %d:", width, height,
                        channels == 3 ? "colour" : "grey", w.tws, w.sws, rounds);
            std::vector<double> medians;
            for (auto& t : times) {
                std::sort(t.begin(), t.end());
                medians.push_back(t[t.size() / 2]);
            }
            for (std::size_t i = 0; i < std::size(heights); ++i)
                std::printf("  %d rows %.3f s (%+.1f%%)", heights[i] ? heights[i] : height,
                            medians[i], 100.0 * (medians[i] / medians.back() - 1.0));
            std::printf("\n");
        }
    }
    return 0;
}
