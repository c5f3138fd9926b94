// make_scene.cpp - writes the clean test scene and a noisy copy of it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "error.h"
#include "image_file.h"
#include "scene.h"

namespace {

// Returns 2 so that main can return the call directly; a bad command line thus exits differently
// from a failed write, which gives 1.
int usage() {
    std::fputs("Usage: nlmeans_scene [--width W] [--height H] [--grey] [--sigma S] [--seed N]\n"
               "                     CLEAN NOISY\n"
               "Writes the generated scene to CLEAN and the scene with Gaussian noise of\n"
               "standard deviation S (default 15, seed default 1) to NOISY.\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int w = 480, h = 320, channels = 3;
    double sigma = 15.0;
    unsigned long long seed = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, matches no branch and, as it starts with a
        // dash, ends in usage().
        const bool hasValue = i + 1 < argc;
        if (a == "--width" && hasValue)
            w = std::atoi(argv[++i]);
        else if (a == "--height" && hasValue)
            h = std::atoi(argv[++i]);
        else if (a == "--sigma" && hasValue)
            sigma = std::atof(argv[++i]);
        else if (a == "--seed" && hasValue)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--grey")
            channels = 1;
        else if (!a.empty() && a[0] != '-')
            files.push_back(a);
        else
            return usage();
    }
    // atoi gives 0 for text that is no number, so "--width abc" stops here; "--sigma abc" becomes
    // 0 and passes, making NOISY the unchanged scene.
    if (files.size() != 2 || w < 1 || h < 1 || sigma < 0)
        return usage();
    try {
        const nlm::io::Image clean = nlm::makeScene(w, h, channels);
        nlm::io::writeImageFile(files[0], clean, {95});
        // The noise goes onto the samples in memory, not onto CLEAN read back, so any loss in
        // encoding CLEAN stays out of NOISY. If this second write throws, CLEAN has already been
        // written.
        nlm::io::writeImageFile(files[1], nlm::addGaussianNoise(clean, sigma, seed), {95});
    } catch (const nlm::io::Error& e) {
        std::fprintf(stderr, "nlmeans_scene: %s\n", e.what());
        return 1;
    }
    return 0;
}
