// sweep.cpp - measures PSNR over noise levels, window sizes and filter strengths, the
// figures behind the command's defaults. Clean images come from files or the scene.
//   nlmeans_sweep [--threads N] [--noise 5,10,...] [--windows 3/21,5/13,...]
//                 [--strength 0.8,1,1.2] [--grey] [CLEAN...]
// --grey turns colour files into grey (luma) before adding the noise.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../denoise.h"
#include "../file_error.h"
#include "../image_file.h"
#include "../psnr.h"
#include "scene.h"

namespace {

// Side lengths in the order of the text form: "3/21" is template 3, search 21.
struct Windows {
    int templateSize, searchSize;
};


// An item that is not a number reads as 0, as atof gives it. An empty list gives an empty vector,
// and the sweep then has nothing to loop over.
std::vector<double> numbers(const std::string& list) {
    std::vector<double> out;
    std::stringstream ss(list);
    for (std::string item; std::getline(ss, item, ',');)
        out.push_back(std::atof(item.c_str()));
    return out;
}

// An item without a slash uses its one number for both sizes: npos + 1 wraps to 0, so both
// substrings are the whole item and "5" becomes 5/5.
std::vector<Windows> windowList(const std::string& list) {
    std::vector<Windows> out;
    std::stringstream ss(list);
    for (std::string item; std::getline(ss, item, ',');) {
        const std::size_t slash = item.find('/');
        out.push_back({std::atoi(item.substr(0, slash).c_str()),
                       std::atoi(item.substr(slash + 1).c_str())});
    }
    return out;
}

// Images with one or two channels come back unchanged, alpha included; colour ones become a single
// channel, without alpha.
nlm::Image toGrey(const nlm::Image& in) {
    if (in.channels < 3)
        return in;
    nlm::Image out(in.width, in.height, 1);
    for (std::size_t i = 0; i < in.pixelCount(); ++i) {
        const std::uint8_t* p = &in.pixels[i * in.channels];
        // The weights add up to 1, so white stays 255, and the 0.5 rounds to nearest: pure red
        // gives 76.245 + 0.5, stored as 76.
        out.pixels[i] = static_cast<std::uint8_t>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] + 0.5);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<double> noise = {5, 10, 15, 20, 25, 35, 50};
    std::vector<Windows> windows = {{3, 13}, {3, 21}, {5, 13}, {5, 21}, {7, 21}};
    std::vector<double> strength = {1.0};
    std::vector<std::string> files;
    bool grey = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The test of i + 1 keeps the read inside argv, and ++i consumes the value so that the
        // next turn does not take it for a file name.
        if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--noise" && i + 1 < argc)
            noise = numbers(argv[++i]);
        else if (a == "--windows" && i + 1 < argc)
            windows = windowList(argv[++i]);
        else if (a == "--strength" && i + 1 < argc)
            strength = numbers(argv[++i]);
        else if (a == "--grey")
            grey = true;
        else
            files.push_back(a);
    }
    std::vector<std::pair<std::string, nlm::Image>> cleans;
    // Every file is read before the table starts, so one that cannot be read ends the run with no
    // rows printed.
    try {
        for (const std::string& f : files)
            cleans.emplace_back(f, grey ? toGrey(nlm::readImage(f)) : nlm::readImage(f));
    } catch (const nlm::FileError& e) {
        std::fprintf(stderr, "nlmeans_sweep: %s\n", e.what());
        return 1;
    }
    // Without files the sweep runs on one colour and one grey scene, whether or not --grey is
    // given. With the default lists that makes 2 x 7 x 5 x 1 = 70 rows.
    if (cleans.empty()) {
        cleans.emplace_back("scene-rgb", nlm::makeScene(480, 320, 3));
        cleans.emplace_back("scene-grey", nlm::makeScene(480, 320, 1));
    }
    std::printf("image noise input-dB estimate windows strength output-dB\n");
    for (const auto& [name, clean] : cleans) {
        for (double n : noise) {
            // Made once per image and noise level, so that all windows and strengths filter the
            // same noisy picture and their output figures can be compared with each other and with
            // `before`.
            const nlm::Image noisy = nlm::addGaussianNoise(clean, n, 1);
            std::string mismatch;
            const double before = nlm::psnr(clean, noisy, mismatch);
            // Only printed, to be held against the true level; the filter below does not use it.
            const double estimate = nlm::estimateNoiseSigma(noisy);
            for (const Windows& w : windows) {
                for (double k : strength) {
                    nlm::FilterSettings s;
                    // The strength scales the noise really added, so errors of the estimate stay
                    // out of the figures: noise 20 at strength 1.2 filters with sigma 24.
                    s.sigma = n * k;
                    s.templateSize = w.templateSize;
                    s.searchSize = w.searchSize;
                    s.threads = threads;
                    const nlm::Image out = nlm::denoise(noisy, s, nullptr);
                    std::printf("%s %g %.2f %.2f %d/%d %.2f %.2f\n", name.c_str(), n, before,
                                estimate, w.templateSize, w.searchSize, k,
                                nlm::psnr(clean, out, mismatch));
                    // Sends each row out as soon as it is measured, so a long run redirected to a
                    // file can be followed and keeps its finished rows if stopped.
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
