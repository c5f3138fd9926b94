// window_defaults.h - template and search sizes chosen from the filter strength.
#ifndef NLMEANS_IMAGE_WINDOW_DEFAULTS_H
#define NLMEANS_IMAGE_WINDOW_DEFAULTS_H

namespace nlmeans {

struct WindowSizes {
    int templateSize;
    int searchSize;
};

// The automatic windows for sigma and `channels` filtered channels (1 or 3).
WindowSizes defaultWindows(double sigma, int channels);

// The windows a job uses: the requested sizes where given (non-zero), the defaults
// otherwise, an automatic size never crossing a requested one (template <= search).
WindowSizes chosenWindows(double sigma, int channels, int templateSize, int searchSize);

} // namespace nlmeans

#endif
