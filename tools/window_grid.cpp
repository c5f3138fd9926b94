// window_grid.cpp - PSNR of the command's filter over a grid of windows and sigma factors,
// for one noisy file against its clean original: the inner loop of tools/defaults_sweep.py.
//   nlmeans_window_grid CLEAN NOISY TEMPLATES SEARCHES FACTORS [--crops]
// (each list comma-separated). Prints "estimate E" and then one line per grid point,
// "T S F PSNR RESIDUAL DIVERGENCE SAMPLES", sigma = F x E (rounded to 0.01 as the automatic
// choice rounds it), the last three the risk sums of the automatic choice's sample crops for
// that setting. Filters on one thread: the sweep runs many of these at once.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "denoise.h"
#include "image/calibration.h"
#include "image/jpeg_coding.h"
#include "image_file.h"
#include "psnr.h"

namespace {

std::vector<double> numbers(const std::string& list) {
    std::vector<double> out;
    std::stringstream ss(list);
    for (std::string item; std::getline(ss, item, ',');)
        out.push_back(std::atof(item.c_str()));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const bool cropsOnly = argc == 7 && std::string(argv[6]) == "--crops";
    if (argc != 6 && !cropsOnly) {
        std::fprintf(stderr, "usage: %s CLEAN NOISY TEMPLATES SEARCHES FACTORS [--crops]\n",
                     argv[0]);
        return 2;
    }
    try {
        const nlm::io::Image clean = nlm::io::readImage(argv[1]);
        const nlm::io::Image noisy = nlm::io::readImage(argv[2]);
        const double estimate = nlm::estimateNoiseSigma(noisy);
        std::printf("estimate %.4f\njpeg-quality %d\n", estimate, noisy.jpegQuality);
        if (noisy.jpegQuality > 0) {
            // The file's own tables, as the command passes them.
            const nlmeans_jpeg_tables tables = nlm::libraryTables(noisy.jpegTables);
            nlmeans_settings settings = NLMEANS_SETTINGS_INIT;
            settings.options.jpeg_quality = noisy.jpegQuality;
            settings.jpeg_tables = noisy.jpegTables.known() ? &tables : nullptr;
            std::printf("before-compression %.4f\n",
                        nlmeans::noiseBeforeCompression(estimate, noisy.channels,
                                                        *nlmeans::jpegCodingOf(settings)));
        }
        auto view = [](const nlm::io::Image& im) {
            return nlmeans::ImageView{im.pixels.data(),
                                      static_cast<std::ptrdiff_t>(im.width) * im.channels, im.width,
                                      im.height, im.channels};
        };
        const nlmeans::ImageView cleanView = view(clean);
        const nlmeans::RiskSample sample(view(noisy), true, &cleanView);
        for (double t : numbers(argv[3]))
            for (double s : numbers(argv[4]))
                for (double f : numbers(argv[5])) {
                    nlm::FilterSettings settings;
                    settings.sigma = std::round(f * estimate * 100.0) / 100.0;
                    settings.templateSize = static_cast<int>(t);
                    settings.searchSize = static_cast<int>(s);
                    settings.threads = 1;
                    std::string mismatch;
                    const nlmeans::RiskSums r =
                        sample
                            .sums({nlmeans::Setting{settings.sigma,
                                                    {settings.templateSize, settings.searchSize}}},
                                  1)
                            .front();
                    // The whole image's PSNR, or with --crops the sample crops' own.
                    const double db =
                        cropsOnly
                            ? 10.0 * std::log10(65025.0 * static_cast<double>(r.samples) /
                                                static_cast<double>(std::max(1LL, r.error)))
                            : nlm::psnr(clean, nlm::denoise(noisy, settings, nullptr), mismatch);
                    std::printf("%d %d %.3f %.4f %lld %lld %lld\n", settings.templateSize,
                                settings.searchSize, f, db, r.residual, r.divergence, r.samples);
                    std::fflush(stdout);
                }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
