// window_defaults.cpp - the table behind the default window sizes.
//
// Chosen from PSNR sweeps over real photographs and the generated scene, colour and grey,
// Gaussian noise 5 ... 50, sigma = the noise level. With this library's weights, whose flat
// part reaches 2 sigma^2, a 3x3 template beat 5x5 and 7x7 at every level on the
// photographs, and the best search window shrank as noise grew: at strong noise a wide
// window lets in too many unlike patches.
#include "window_defaults.h"

namespace nlmeans {

WindowSizes defaultWindows(double sigma, int /*channels*/) {
    struct Row {
        double below;
        WindowSizes windows;
    };
    static const Row table[] = {{15.0, {3, 21}}, {25.0, {3, 17}}, {35.0, {3, 13}}, {45.0, {3, 11}}};
    for (const Row& r : table)
        if (sigma < r.below)
            return r.windows;
    return {3, 9};
}

WindowSizes chosenWindows(double sigma, int channels, int templateSize, int searchSize) {
    const WindowSizes d = defaultWindows(sigma, channels);
    WindowSizes w{templateSize ? templateSize : d.templateSize,
                  searchSize ? searchSize : d.searchSize};
    if (!templateSize && w.templateSize > w.searchSize)
        w.templateSize = w.searchSize;
    if (!searchSize && w.searchSize < w.templateSize)
        w.searchSize = w.templateSize;
    return w;
}

} // namespace nlmeans
