// window_grid.cpp - PSNR of the command's filter over a grid of windows and sigma factors,
// for one noisy file against its clean original: the inner loop of tools/defaults_sweep.py.
//   nlmeans_window_grid CLEAN NOISY TEMPLATES SEARCHES FACTORS
// (each list comma-separated). Prints "estimate E" and then one line per grid point,
// "T S F PSNR", sigma = F x E. Filters on one thread: the sweep runs many of these at once.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "denoise.h"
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
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s CLEAN NOISY TEMPLATES SEARCHES FACTORS\n", argv[0]);
        return 2;
    }
    try {
        const nlm::io::Image clean = nlm::io::readImage(argv[1]);
        const nlm::io::Image noisy = nlm::io::readImage(argv[2]);
        const double estimate = nlm::estimateNoiseSigma(noisy);
        std::printf("estimate %.4f\njpeg-quality %d\n", estimate, noisy.jpegQuality);
        for (double t : numbers(argv[3]))
            for (double s : numbers(argv[4]))
                for (double f : numbers(argv[5])) {
                    nlm::FilterSettings settings;
                    settings.sigma = f * estimate;
                    settings.templateSize = static_cast<int>(t);
                    settings.searchSize = static_cast<int>(s);
                    settings.threads = 1;
                    const nlm::io::Image out = nlm::denoise(noisy, settings, nullptr);
                    std::string mismatch;
                    std::printf("%d %d %.3f %.4f\n", settings.templateSize, settings.searchSize, f,
                                nlm::psnr(clean, out, mismatch));
                    std::fflush(stdout);
                }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
